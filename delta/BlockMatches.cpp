// SPDX-License-Identifier: MIT
#include "delta/BlockMatches.h"

#include <algorithm>

// Keeps a bit for each block found and a list of runs that say where, so a long matching stretch
// costs one entry. Record sets a bit only together with a run that covers the block, so
// LocalOffset can count on finding a run once the bit is set, provided Finish has sorted the runs.
BlockMatches::BlockMatches(std::uint32_t blockCount, std::uint32_t blockSize, std::size_t maxRuns)
    : m_blockCount(blockCount), m_blockSize(blockSize), m_maxRuns(maxRuns),
      m_found((std::size_t{blockCount} + 63) / 64, 0) {}

std::int64_t BlockMatches::LocalOffset(std::uint32_t block) const {
    if (!Found(block))
        return kNotFound;
    const auto after =
        std::upper_bound(m_runs.begin(), m_runs.end(), block,
                         [](std::uint32_t b, const MatchRun& run) { return b < run.firstBlock; });
    // Block 12 with runs from 0 and 10: upper_bound gives the end, and the one before it is the
    // run from 10.
    const MatchRun& run = *(after - 1);
    return run.localOffset + static_cast<std::int64_t>(block - run.firstBlock) * m_blockSize;
}

void BlockMatches::Record(std::uint32_t block, std::int64_t position) {
    if (Found(block))
        return;
    if (!m_runs.empty()) {
        MatchRun& last = m_runs.back();
        if (last.firstBlock + last.count == block &&
            last.localOffset + static_cast<std::int64_t>(last.count) * m_blockSize == position) {
            ++last.count;
            m_found[block >> 6] |= std::uint64_t{1} << (block & 63);
            ++m_foundCount;
            return;
        }
    }
    if (m_runs.size() >= m_maxRuns)
        return;
    m_runs.push_back({block, 1, position});
    m_found[block >> 6] |= std::uint64_t{1} << (block & 63);
    ++m_foundCount;
}

void BlockMatches::Finish() {
    std::sort(m_runs.begin(), m_runs.end(),
              [](const MatchRun& a, const MatchRun& b) { return a.firstBlock < b.firstBlock; });
}
