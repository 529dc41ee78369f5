// SPDX-License-Identifier: MIT
#include "delta/BlockIndex.h"

#include <algorithm>

namespace {

// Records read at a time while the index is built.
constexpr std::uint32_t kBuildRecords = 4096;

int BitsFor(std::uint64_t count) {
    int bits = 0;
    while (bits < 40 && (std::uint64_t{1} << bits) < count)
        ++bits;
    return bits;
}

}  // namespace

// Each indexed block's hash, in block order, from records read a stretch at
// a time (one more than the stretch: in pairs, a block's hash needs the
// next block's weak checksum).
template <typename Visit>
void BlockIndex::ForEachHash(Visit&& visit) const {
    const std::size_t recordSize = m_table.RecordSize();
    std::vector<std::uint8_t> buffer;
    if (m_table.HeldRecords() == nullptr)
        buffer.resize((kBuildRecords + 1) * recordSize);
    for (std::uint32_t first = 0; first < m_count; first += std::min(kBuildRecords, m_count - first)) {
        const std::uint32_t count = std::min(kBuildRecords, m_count - first);
        const std::uint32_t needed = std::min(count + (m_pair ? 1U : 0U), m_table.BlockCount() - first);
        const std::uint8_t* records = m_table.HeldRecords();
        if (records == nullptr) {
            m_table.ReadRecords(first, needed, buffer.data());
            records = buffer.data();
        } else {
            records += static_cast<std::size_t>(first) * recordSize;
        }
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* record = records + static_cast<std::size_t>(i) * recordSize;
            const std::uint32_t next = m_pair ? m_table.WeakOf(record + recordSize) : 0;
            visit(first + i, Hash(m_table.WeakOf(record), next));
        }
    }
}

BlockIndex::BlockIndex(const BlockTable& table, std::uint32_t count, bool pair, std::size_t maxFilterBytes,
                       std::size_t placeEntries)
    : m_table(table), m_count(count), m_pair(pair), m_spill(table.Spill()),
      m_entriesOffset(table.SpilledBytes()) {
    // About 32 entries a bucket; a filter of 32 bits an entry, or what its
    // limit leaves.
    m_bucketBits = std::min(32, BitsFor((std::uint64_t{count} + 31) / 32));
    const int filterWordBits =
        std::max(1, std::min(BitsFor((std::uint64_t{count} + 1) / 2),
                             BitsFor(std::max<std::size_t>(maxFilterBytes / 8, 1) + 1) - 1));
    m_filterShift = 64 - filterWordBits;
    m_filter.assign(std::size_t{1} << filterWordBits, 0);

    // A counting sort: each bucket's size, then the entries put in place.
    m_starts.assign((std::size_t{1} << m_bucketBits) + 1, 0);
    ForEachHash([&](std::uint32_t, std::uint64_t hash) {
        ++m_starts[Bucket(hash) + 1];
        m_filter[hash >> m_filterShift] |= FilterBits(hash);
    });
    for (std::size_t at = 1; at < m_starts.size(); ++at)
        m_starts[at] += m_starts[at - 1];

    std::vector<std::uint32_t> fill;
    if (m_spill == nullptr) {
        m_entries.resize(count);
        fill.assign(m_starts.begin(), m_starts.end() - 1);
        ForEachHash([&](std::uint32_t block, std::uint64_t hash) {
            m_entries[fill[Bucket(hash)]++] = {static_cast<std::uint32_t>(hash), block};
        });
        return;
    }
    // On file: a pass over the table for each buffer's worth of entries,
    // each pass keeping only those that fall in the buffer.
    const std::uint32_t step = static_cast<std::uint32_t>(
        std::clamp<std::size_t>(placeEntries, 1, std::max<std::uint32_t>(count, 1)));
    std::vector<Entry> buffer(std::min(step, count));
    for (std::uint32_t first = 0; first < count; first += std::min(step, count - first)) {
        const std::uint32_t size = std::min(step, count - first);
        fill.assign(m_starts.begin(), m_starts.end() - 1);
        ForEachHash([&](std::uint32_t block, std::uint64_t hash) {
            const std::uint32_t at = fill[Bucket(hash)]++;
            if (at >= first && at - first < size)
                buffer[at - first] = {static_cast<std::uint32_t>(hash), block};
        });
        m_spill->Write(m_entriesOffset + std::int64_t{first} * static_cast<std::int64_t>(sizeof(Entry)),
                       {reinterpret_cast<const std::uint8_t*>(buffer.data()), size * sizeof(Entry)});
    }
}

void BlockIndex::ReadEntries(std::uint32_t first, std::uint32_t count, Entry* out) const {
    m_spill->Read(m_entriesOffset + std::int64_t{first} * static_cast<std::int64_t>(sizeof(Entry)),
                  {reinterpret_cast<std::uint8_t*>(out), count * sizeof(Entry)});
}
