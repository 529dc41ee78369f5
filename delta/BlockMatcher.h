// SPDX-License-Identifier: MIT
#pragma once

#include "delta/BlockIndex.h"
#include "delta/BlockMatches.h"
#include "delta/ControlFile.h"

#include <cstddef>
#include <cstdint>
#include <functional>

// What bounds the matcher's memory: the index's filter, the entries it
// places per pass on file, and the runs of matches remembered.
struct MatchLimits {
    std::size_t maxFilterBytes = BlockIndex::kDefaultMaxFilterBytes;
    std::size_t placeEntries = BlockIndex::kDefaultPlaceEntries;
    std::size_t maxRuns = BlockMatches::kDefaultMaxRuns;
};

// Finds the blocks of a control file's table in a local file, wherever they
// lie in it: the weak checksum rolled over every byte picks candidates, the
// strong checksum confirms them. With seqMatches 2 a block counts only with
// its neighbour: blocks i and i + 1 must both match, one after the other in
// the local file, so the index is of both their weak checksums together
// (with zsyncmake's 2 bytes each, 16 bits alone would pick a candidate at
// most bytes of a changed region); once a run has begun, each next block
// needs to match only where the run continues. Past its end the local file
// reads as zeros, as the last block is padded in the table; the short last
// block is also tried as its own bytes where a run reaches it.
class BlockMatcher {
public:
    // Local bytes are read this much at a time (more for blocks over 256 KiB).
    static constexpr std::size_t kReadSize = 1024 * 1024;
    // Records of a spilled table read at a time where a run goes on.
    static constexpr std::uint32_t kRunRecords = 1024;

    // Builds the index over the table (BlockIndex); one matcher at a time
    // for a spilled table, whose file holds the index. Throws DeltaRefused
    // when the spill file fails.
    explicit BlockMatcher(const BlockTable& table, MatchLimits limits = {});

    // Reads the local file from its start to its end (pread: fd's offset
    // stays), once, through a fixed buffer. progress, when given, is told the
    // bytes read so far after each read; it may throw to stop the scan. A
    // failed read throws DeltaRefused.
    BlockMatches Scan(int fd, const std::function<void(std::int64_t)>& progress = {}) const;

    // Heap bytes the index holds.
    std::size_t MemoryBytes() const { return m_index.MemoryBytes(); }

private:
    friend class LocalScan;

    const BlockTable& m_table;
    MatchLimits m_limits;
    bool m_pair = false;
    BlockIndex m_index;
};
