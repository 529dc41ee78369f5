// SPDX-License-Identifier: MIT
#include "delta/BlockMatcher.h"

#include "delta/DeltaRefused.h"
#include "delta/ReadAt.h"
#include "delta/RollingChecksum.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

BlockMatcher::BlockMatcher(const BlockTable& table, MatchLimits limits)
    : m_table(table), m_limits(limits), m_pair(table.Lengths().seqMatches == 2 && table.BlockCount() >= 2),
      // In pairs, the last block is found as the second of the pair before it.
      m_index(table, m_pair ? table.BlockCount() - 1 : table.BlockCount(), m_pair, limits.maxFilterBytes,
              limits.placeEntries) {}

// One pass over the local file: a window of the bytes around the position,
// refilled from the file as the position moves on, zeros past its end.
class LocalScan {
public:
    LocalScan(const BlockMatcher& matcher, int fd, const std::function<void(std::int64_t)>& progress)
        : m_matcher(matcher), m_table(matcher.m_table), m_fd(fd), m_progress(progress),
          m_blockSize(m_table.BlockSize()), m_pair(matcher.m_pair),
          m_reach(static_cast<std::size_t>(m_blockSize) * (m_pair ? 2 : 1) + 1),
          m_capacity(std::max(BlockMatcher::kReadSize, 4 * m_reach)), m_buffer(m_capacity + m_reach),
          m_matches(m_table.BlockCount(), m_blockSize, matcher.m_limits.maxRuns) {
        if (m_table.HeldRecords() == nullptr) {
            m_candidate.resize(2 * m_table.RecordSize());
            m_run.resize(BlockMatcher::kRunRecords * m_table.RecordSize());
        }
    }

    BlockMatches Run();

private:
    const std::uint8_t* At(std::int64_t position) const { return m_buffer.data() + (position - m_base); }
    // Makes [position, position + m_reach) readable.
    void Make(std::int64_t position) {
        if (position + static_cast<std::int64_t>(m_reach) <= m_base + static_cast<std::int64_t>(m_held))
            return;
        Refill(position);
    }
    void Refill(std::int64_t position);
    bool AtEnd(std::int64_t position) const { return m_eof && position >= m_fileEnd; }
    bool BlockAt(std::uint32_t block, std::int64_t position);
    std::int64_t MatchAt(std::int64_t position, std::uint32_t weak, std::uint32_t nextWeak,
                         std::uint64_t hash);
    const Md4Digest& StrongAt(std::optional<Md4Digest>& cache, std::int64_t position) {
        if (!cache)
            cache = Md4Of({At(position), m_blockSize});
        return *cache;
    }
    void Record(std::uint32_t block, std::int64_t position) { m_matches.Record(block, position); }
    // A candidate's record and, in pairs, the next one's.
    const std::uint8_t* CandidateRecords(std::uint32_t block) {
        if (const std::uint8_t* held = m_table.HeldRecords())
            return held + static_cast<std::size_t>(block) * m_table.RecordSize();
        m_table.ReadRecords(block, m_pair ? 2 : 1, m_candidate.data());
        return m_candidate.data();
    }
    // The record of a block where a run goes on: they are asked for in
    // block order, so a stretch of them is read at once.
    const std::uint8_t* RunRecord(std::uint32_t block) {
        if (const std::uint8_t* held = m_table.HeldRecords())
            return held + static_cast<std::size_t>(block) * m_table.RecordSize();
        if (block < m_runFirst || block >= m_runFirst + m_runCount) {
            m_runFirst = block;
            m_runCount = std::min(BlockMatcher::kRunRecords, m_table.BlockCount() - block);
            m_table.ReadRecords(block, m_runCount, m_run.data());
        }
        return m_run.data() + static_cast<std::size_t>(block - m_runFirst) * m_table.RecordSize();
    }

    const BlockMatcher& m_matcher;
    const BlockTable& m_table;
    int m_fd;
    const std::function<void(std::int64_t)>& m_progress;
    std::uint32_t m_blockSize;
    bool m_pair;
    std::size_t m_reach;
    std::size_t m_capacity;
    std::vector<std::uint8_t> m_buffer;
    std::int64_t m_base = 0;     // file offset of m_buffer[0]
    std::size_t m_held = 0;      // bytes of the buffer that stand for the file (zeros past its end)
    std::int64_t m_fileEnd = 0;  // bytes read from the file
    bool m_eof = false;
    BlockMatches m_matches;
    // Records read from a spilled table.
    std::vector<std::uint8_t> m_candidate;
    std::vector<std::uint8_t> m_run;
    std::uint32_t m_runFirst = 0;
    std::uint32_t m_runCount = 0;
};

void LocalScan::Refill(std::int64_t position) {
    const std::size_t keep = static_cast<std::size_t>(std::max<std::int64_t>(0, m_base + m_held - position));
    std::memmove(m_buffer.data(), m_buffer.data() + (m_held - keep), keep);
    m_base = position;
    m_held = keep;
    if (!m_eof) {
        // The bytes held so far are all the file's: zeros only follow its end.
        const std::size_t wanted = m_capacity - m_held;
        const std::size_t got = ReadAt(m_fd, m_buffer.data() + m_held, wanted, m_fileEnd, "the local file");
        m_held += got;
        m_fileEnd += static_cast<std::int64_t>(got);
        m_eof = got < wanted;
        if (m_progress)
            m_progress(m_fileEnd);
    }
    if (m_eof) {
        std::fill(m_buffer.begin() + static_cast<std::ptrdiff_t>(m_held), m_buffer.end(), 0);
        m_held = m_buffer.size();
    }
}

// Whether block is the local bytes at position: its own length of them,
// padded with zeros as the table has it. For the run's next block, where
// one candidate is tried at one place. The caller has made the block's
// bytes readable.
bool LocalScan::BlockAt(std::uint32_t block, std::int64_t position) {
    const std::uint32_t length = m_table.BlockLength(block);
    const std::uint8_t* bytes = At(position);
    std::vector<std::uint8_t> padded;
    if (length < m_blockSize) {
        padded.assign(bytes, bytes + length);
        padded.resize(m_blockSize, 0);
        bytes = padded.data();
    }
    const RollingChecksum weak(bytes, m_blockSize);
    const std::uint8_t* record = RunRecord(block);
    if ((weak.Value() & m_table.WeakMask()) != m_table.WeakOf(record))
        return false;
    return m_table.SameStrong(record, Md4Of({bytes, m_blockSize}));
}

// The blocks whose weak checksums (of this window and, in pairs, the next)
// are weak and nextWeak and whose strong ones match here, recorded; then the
// run they begin followed as far as it goes. Returns where the run ends, or
// -1 when no block matched.
std::int64_t LocalScan::MatchAt(std::int64_t position, std::uint32_t weak, std::uint32_t nextWeak,
                                std::uint64_t hash) {
    std::optional<Md4Digest> strongHere;
    std::optional<Md4Digest> strongNext;
    std::int64_t runEnd = -1;
    std::uint32_t runNext = 0;
    const std::size_t recordSize = m_table.RecordSize();
    m_matcher.m_index.ForEachCandidate(hash, [&](std::uint32_t block) {
        const std::uint8_t* records = CandidateRecords(block);
        if (m_table.WeakOf(records) != weak || (m_pair && m_table.WeakOf(records + recordSize) != nextWeak))
            return;
        if (!m_table.SameStrong(records, StrongAt(strongHere, position)))
            return;
        const std::int64_t next = position + m_blockSize;
        if (m_pair && !m_table.SameStrong(records + recordSize, StrongAt(strongNext, next)))
            return;
        Record(block, position);
        if (m_pair)
            Record(block + 1, next);
        runEnd = next + (m_pair ? m_blockSize : 0);
        runNext = block + (m_pair ? 2 : 1);
    });
    if (runEnd < 0)
        return -1;
    // The run goes on where it is likely to: each next block tried at the
    // one place it would follow.
    while (runNext < m_table.BlockCount()) {
        Make(runEnd);
        if (AtEnd(runEnd) || !BlockAt(runNext, runEnd))
            break;
        Record(runNext, runEnd);
        ++runNext;
        runEnd += m_blockSize;
    }
    return runEnd;
}

BlockMatches LocalScan::Run() {
    if (m_table.BlockCount() == 0)
        return std::move(m_matches);
    const BlockIndex& index = m_matcher.m_index;
    const std::uint32_t mask = m_table.WeakMask();
    const std::size_t blockSize = m_blockSize;
    std::int64_t position = 0;
    RollingChecksum first;
    RollingChecksum second;
    bool fresh = true;
    for (;;) {
        Make(position);
        if (AtEnd(position))
            break;
        const std::uint8_t* window = At(position);
        if (fresh) {
            first.Reset(window, blockSize);
            if (m_pair)
                second.Reset(window + blockSize, blockSize);
            fresh = false;
        }
        const std::uint32_t weak = first.Value() & mask;
        const std::uint32_t nextWeak = m_pair ? second.Value() & mask : 0;
        const std::uint64_t hash = BlockIndex::Hash(weak, nextWeak);
        if (index.MayHold(hash)) {
            const std::int64_t runEnd = MatchAt(position, weak, nextWeak, hash);
            if (runEnd >= 0) {
                position = runEnd;
                fresh = true;
                continue;
            }
        }
        first.Roll(window[0], window[blockSize]);
        if (m_pair)
            second.Roll(window[blockSize], window[2 * blockSize]);
        ++position;
    }
    m_matches.Finish();
    return std::move(m_matches);
}

BlockMatches BlockMatcher::Scan(int fd, const std::function<void(std::int64_t)>& progress) const {
    LocalScan scan(*this, fd, progress);
    return scan.Run();
}
