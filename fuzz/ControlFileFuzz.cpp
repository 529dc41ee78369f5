// SPDX-License-Identifier: MIT
// A control file. Input: the file's bytes. One that is read has a table of
// exactly its blocks, in blocks of a power of two, and reads the same when
// fed in two pieces cut where the first byte says; the plan for a local file
// that holds none of it is one range over the whole file.
#include "delta/ControlFile.h"
#include "delta/DeltaRefused.h"
#include "delta/RangePlan.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

std::optional<ControlFile> Read(std::string_view bytes, std::size_t cut) {
    try {
        ControlFileReader reader;
        reader.Feed(bytes.substr(0, cut));
        reader.Feed(bytes.substr(cut));
        return reader.Finish();
    } catch (const DeltaRefused&) {
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto whole = Read(bytes, size);
    const auto pieces = Read(bytes, size == 0 ? 0 : data[0] % size);
    Require(whole.has_value() == pieces.has_value());
    if (!whole)
        return 0;
    const BlockTable& table = whole->table;
    const std::uint32_t blockSize = table.BlockSize();
    Require(blockSize >= ControlFileReader::kMinBlockSize && (blockSize & (blockSize - 1)) == 0);
    Require(table.BlockCount() == (table.FileLength() + blockSize - 1) / blockSize);
    Require(table.MissingRecordBytes() == 0 &&
            table.MemoryBytes() >= table.RecordSize() * table.BlockCount());
    Require(pieces->Length() == whole->Length() && pieces->sha1 == whole->sha1 &&
            pieces->table.BlockCount() == table.BlockCount());
    for (std::uint32_t block = 0; block < table.BlockCount(); ++block)
        Require(table.WeakChecksum(block) == pieces->table.WeakChecksum(block) &&
                (table.WeakChecksum(block) & ~table.WeakMask()) == 0);

    const BlockMatches none(table.BlockCount(), table.BlockSize());
    const RangePlan plan = PlanRanges(table, none);
    Require(plan.bytesToFetch == table.FileLength() && plan.bytesReused == 0);
    Require(table.FileLength() == 0 ? plan.ranges.empty()
                                    : plan.ranges.size() == 1 && plan.ranges[0].first == 0 &&
                                          plan.ranges[0].last == table.FileLength() - 1);
    return 0;
}
