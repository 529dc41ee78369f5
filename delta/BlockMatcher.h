// SPDX-License-Identifier: MIT
#pragma once

#include "delta/ControlFile.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// For each block of the file the control file describes, where the local
// file holds it, or kNotFound. 8 bytes a block.
struct BlockMatches {
    static constexpr std::int64_t kNotFound = -1;
    std::vector<std::int64_t> localOffset;

    bool Found(std::uint32_t block) const { return localOffset[block] != kNotFound; }
    std::uint32_t FoundCount() const;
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

    // The index over the table: 4 bytes a block, a power of two of buckets
    // of 4 bytes, at least as many as blocks, fewer than twice, and a filter
    // of 16 bits for each bucket. Most windows of bytes the table does not
    // hold miss in the filter, which stays in the processor's cache where
    // the buckets and the table would not.
    explicit BlockMatcher(const BlockTable& table);

    // Reads the local file from its start to its end (pread: fd's offset
    // stays), once, through a fixed buffer. progress, when given, is told the bytes read so far after
    // each read; it may throw to stop the scan. A failed read throws
    // DeltaRefused.
    BlockMatches Scan(int fd, const std::function<void(std::int64_t)>& progress = {}) const;

    // Heap bytes the index holds.
    std::size_t MemoryBytes() const {
        return (m_buckets.capacity() + m_next.capacity()) * sizeof(std::uint32_t) +
               m_filter.capacity() * sizeof(std::uint64_t);
    }

private:
    friend class LocalScan;
    // The bucket of a window's weak checksum and, with seqMatches 2, the
    // next window's, both cut to what the table keeps.
    static std::uint64_t Hash(std::uint32_t weak, std::uint32_t nextWeak) {
        return ((std::uint64_t{weak} << 32) | nextWeak) * 0x9e3779b97f4a7c15ULL;
    }
    std::uint32_t Bucket(std::uint64_t hash) const { return static_cast<std::uint32_t>(hash >> m_shift); }
    bool MayHold(std::uint64_t hash) const {
        const std::uint64_t bit = hash >> m_filterShift;
        return ((m_filter[bit >> 6] >> (bit & 63)) & 1U) != 0;
    }

    const BlockTable& m_table;
    bool m_pair = false;
    int m_shift = 0;
    int m_filterShift = 0;
    // Block + 1 of the first block in each bucket, and of the next in the
    // same bucket; 0 ends a chain.
    std::vector<std::uint32_t> m_buckets;
    std::vector<std::uint32_t> m_next;
    std::vector<std::uint64_t> m_filter;
};
