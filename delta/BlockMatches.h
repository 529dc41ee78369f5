// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Blocks of the local file that lie one after the other there as in the new
// file: count blocks from firstBlock, the first at localOffset.
struct MatchRun {
    std::uint32_t firstBlock = 0;
    std::uint32_t count = 0;
    std::int64_t localOffset = 0;
};

// Which blocks of the file the control file describes the local file holds,
// and where: a bit a block, and the runs they form. A run is remembered as
// long as fewer than maxRuns are; a match past that is not recorded at all,
// so its block is fetched like one not found: a local file that holds the
// blocks in a great many pieces costs more bytes fetched, not more memory.
class BlockMatches {
public:
    static constexpr std::int64_t kNotFound = -1;
    static constexpr std::size_t kDefaultMaxRuns = 256 * 1024;

    BlockMatches() = default;
    BlockMatches(std::uint32_t blockCount, std::uint32_t blockSize, std::size_t maxRuns = kDefaultMaxRuns);

    std::uint32_t BlockCount() const { return m_blockCount; }
    bool Found(std::uint32_t block) const { return ((m_found[block >> 6] >> (block & 63)) & 1U) != 0; }
    std::uint32_t FoundCount() const { return m_foundCount; }
    // Where the local file holds block, or kNotFound.
    std::int64_t LocalOffset(std::uint32_t block) const;

    // block at position in the local file, unless it was found before: the
    // first place found stays. Ignored when it would take one run too many.
    void Record(std::uint32_t block, std::int64_t position);
    // Sorts the runs by block once all are recorded; LocalOffset and Runs
    // need it.
    void Finish();
    // In block order after Finish.
    const std::vector<MatchRun>& Runs() const { return m_runs; }
    std::size_t MemoryBytes() const {
        return m_found.capacity() * sizeof(std::uint64_t) + m_runs.capacity() * sizeof(MatchRun);
    }

private:
    std::uint32_t m_blockCount = 0;
    std::int64_t m_blockSize = 0;
    std::uint32_t m_foundCount = 0;
    std::size_t m_maxRuns = kDefaultMaxRuns;
    std::vector<std::uint64_t> m_found;
    std::vector<MatchRun> m_runs;
};
