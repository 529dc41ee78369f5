// SPDX-License-Identifier: MIT
#pragma once

#include "delta/ControlFile.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// The blocks of a table by their weak checksum (with seqMatches 2, that of
// the block and of the next together), for a window of local bytes to find
// its candidates. Entries of 8 bytes (a tag from the hash, the block) are
// grouped by bucket, about 32 a bucket, in block order within each; where
// the table was spilled, the entries go to its spill file too, so that what
// stays in memory is the bucket starts (1 bit a block) and a filter of at
// most maxFilterBytes. Most windows of bytes the table does not hold miss
// in the filter and cost no read.
class BlockIndex {
public:
    static constexpr std::size_t kDefaultMaxFilterBytes = 4 * 1024 * 1024;
    // Entries placed per pass over the table when they go to the file.
    static constexpr std::size_t kDefaultPlaceEntries = 128 * 1024;

    // Indexes the first count blocks. Throws DeltaRefused when the spill
    // file fails.
    BlockIndex(const BlockTable& table, std::uint32_t count, bool pair,
               std::size_t maxFilterBytes = kDefaultMaxFilterBytes,
               std::size_t placeEntries = kDefaultPlaceEntries);

    static std::uint64_t Hash(std::uint32_t weak, std::uint32_t nextWeak) {
        std::uint64_t h = (std::uint64_t{weak} << 32) | nextWeak;
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        h *= 0xc4ceb9fe1a85ec53ULL;
        h ^= h >> 33;
        return h;
    }

    bool MayHold(std::uint64_t hash) const {
        const std::uint64_t word = m_filter[hash >> m_filterShift];
        const std::uint64_t bits = FilterBits(hash);
        return (word & bits) == bits;
    }

    // Calls candidate(block) for each block of the hash's bucket with its
    // tag, in block order. Throws DeltaRefused when the spill file fails.
    template <typename Candidate>
    void ForEachCandidate(std::uint64_t hash, Candidate&& candidate) const {
        const auto tag = static_cast<std::uint32_t>(hash);
        const std::uint32_t bucket = Bucket(hash);
        std::uint32_t at = m_starts[bucket];
        const std::uint32_t end = m_starts[bucket + 1];
        if (m_spill == nullptr) {
            for (; at < end; ++at) {
                if (m_entries[at].tag == tag)
                    candidate(m_entries[at].block);
            }
            return;
        }
        std::array<Entry, kReadEntries> read{};
        while (at < end) {
            const std::uint32_t count = std::min<std::uint32_t>(end - at, kReadEntries);
            ReadEntries(at, count, read.data());
            for (std::uint32_t i = 0; i < count; ++i) {
                if (read[i].tag == tag)
                    candidate(read[i].block);
            }
            at += count;
        }
    }

    // Heap bytes the index holds.
    std::size_t MemoryBytes() const {
        return m_starts.capacity() * sizeof(std::uint32_t) + m_entries.capacity() * sizeof(Entry) +
               m_filter.capacity() * sizeof(std::uint64_t);
    }

private:
    struct Entry {
        std::uint32_t tag;
        std::uint32_t block;
    };
    static constexpr std::uint32_t kReadEntries = 256;

    // Four bits of a 64-bit word, from bits of the hash the bucket, the tag
    // and the word do not use alone.
    static std::uint64_t FilterBits(std::uint64_t hash) {
        const std::uint64_t mixed = hash * 0x9e3779b97f4a7c15ULL;
        return (std::uint64_t{1} << ((mixed >> 40) & 63)) | (std::uint64_t{1} << ((mixed >> 46) & 63)) |
               (std::uint64_t{1} << ((mixed >> 52) & 63)) | (std::uint64_t{1} << (mixed >> 58));
    }
    std::uint32_t Bucket(std::uint64_t hash) const {
        return m_bucketBits == 0 ? 0 : static_cast<std::uint32_t>(hash >> (64 - m_bucketBits));
    }
    template <typename Visit>
    void ForEachHash(Visit&& visit) const;
    void ReadEntries(std::uint32_t first, std::uint32_t count, Entry* out) const;

    const BlockTable& m_table;
    std::uint32_t m_count;
    bool m_pair;
    int m_bucketBits = 0;
    int m_filterShift = 0;
    const SpillFile* m_spill = nullptr;
    std::int64_t m_entriesOffset = 0;
    // Where each bucket's entries start, and one past the last's end.
    std::vector<std::uint32_t> m_starts;
    std::vector<Entry> m_entries;  // when not spilled
    std::vector<std::uint64_t> m_filter;
};
