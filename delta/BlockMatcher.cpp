// SPDX-License-Identifier: MIT
#include "delta/BlockMatcher.h"

#include "delta/DeltaRefused.h"
#include "delta/RollingChecksum.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

std::uint32_t BlockMatches::FoundCount() const {
    return static_cast<std::uint32_t>(std::count_if(localOffset.begin(), localOffset.end(),
                                                    [](std::int64_t at) { return at != kNotFound; }));
}

BlockMatcher::BlockMatcher(const BlockTable& table)
    : m_table(table), m_pair(table.Lengths().seqMatches == 2 && table.BlockCount() >= 2) {
    int bits = 4;
    while (bits < 32 && (1U << bits) < table.BlockCount())
        ++bits;
    m_shift = 64 - bits;
    m_filterShift = 64 - (bits + 4);
    m_buckets.assign(std::size_t{1} << bits, 0);
    m_filter.assign((std::size_t{1} << (bits + 4)) / 64, 0);
    m_next.assign(table.BlockCount(), 0);
    // Chains run in block order: the last block goes in first. In pairs, the
    // last block is found as the second of the pair before it.
    const std::uint32_t indexed = m_pair ? table.BlockCount() - 1 : table.BlockCount();
    for (std::uint32_t block = indexed; block-- > 0;) {
        const std::uint32_t next = m_pair ? table.WeakChecksum(block + 1) : 0;
        const std::uint64_t hash = Hash(table.WeakChecksum(block), next);
        const std::uint64_t bit = hash >> m_filterShift;
        m_filter[bit >> 6] |= std::uint64_t{1} << (bit & 63);
        std::uint32_t& head = m_buckets[Bucket(hash)];
        m_next[block] = head;
        head = block + 1;
    }
}

// One pass over the local file: a window of the bytes around the position,
// refilled from the file as the position moves on, zeros past its end.
class LocalScan {
public:
    LocalScan(const BlockMatcher& matcher, int fd, const std::function<void(std::int64_t)>& progress)
        : m_matcher(matcher), m_table(matcher.m_table), m_fd(fd), m_progress(progress),
          m_blockSize(m_table.BlockSize()), m_pair(matcher.m_pair),
          m_reach(static_cast<std::size_t>(m_blockSize) * (m_pair ? 2 : 1) + 1),
          m_capacity(std::max(BlockMatcher::kReadSize, 4 * m_reach)), m_buffer(m_capacity + m_reach) {
        m_matches.localOffset.assign(m_table.BlockCount(), BlockMatches::kNotFound);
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
    bool SameStrong(std::uint32_t block, const Md4Digest& digest) const {
        const auto stored = m_table.StrongChecksum(block);
        return std::equal(stored.begin(), stored.end(), digest.begin());
    }
    void Record(std::uint32_t block, std::int64_t position) {
        if (m_matches.localOffset[block] == BlockMatches::kNotFound)
            m_matches.localOffset[block] = position;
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
};

void LocalScan::Refill(std::int64_t position) {
    const std::size_t keep = static_cast<std::size_t>(std::max<std::int64_t>(0, m_base + m_held - position));
    std::memmove(m_buffer.data(), m_buffer.data() + (m_held - keep), keep);
    m_base = position;
    m_held = keep;
    if (!m_eof) {
        // The bytes held so far are all the file's: zeros only follow its end.
        while (m_held < m_capacity) {
            const ssize_t got = ::pread(m_fd, m_buffer.data() + m_held, m_capacity - m_held, m_fileEnd);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                throw DeltaRefused(std::string("reading the local file failed: ") + std::strerror(errno));
            if (got == 0) {
                m_eof = true;
                break;
            }
            m_held += static_cast<std::size_t>(got);
            m_fileEnd += got;
        }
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
    if ((weak.Value() & m_table.WeakMask()) != m_table.WeakChecksum(block))
        return false;
    return SameStrong(block, Md4Of({bytes, m_blockSize}));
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
    for (std::uint32_t link = m_matcher.m_buckets[m_matcher.Bucket(hash)]; link != 0;
         link = m_matcher.m_next[link - 1]) {
        const std::uint32_t block = link - 1;
        if (m_table.WeakChecksum(block) != weak || (m_pair && m_table.WeakChecksum(block + 1) != nextWeak))
            continue;
        if (!SameStrong(block, StrongAt(strongHere, position)))
            continue;
        const std::int64_t next = position + m_blockSize;
        if (m_pair && !SameStrong(block + 1, StrongAt(strongNext, next)))
            continue;
        Record(block, position);
        if (m_pair)
            Record(block + 1, next);
        runEnd = next + (m_pair ? m_blockSize : 0);
        runNext = block + (m_pair ? 2 : 1);
    }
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
        const std::uint64_t hash = BlockMatcher::Hash(weak, nextWeak);
        if (m_matcher.MayHold(hash)) {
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
    return std::move(m_matches);
}

BlockMatches BlockMatcher::Scan(int fd, const std::function<void(std::int64_t)>& progress) const {
    LocalScan scan(*this, fd, progress);
    return scan.Run();
}
