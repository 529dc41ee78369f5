// SPDX-License-Identifier: MIT
// The body of an answer to ranges of a file of 1000 bytes. Input: a byte
// that picks the ranges asked and whether the answer is multipart (boundary
// "B") or the single range 0-999, then the body. The pieces handed on come
// in order, lie in what was asked (or in the single range) and never exceed
// it; a body that is read to its end gave exactly the bytes asked.
#include "delta/DeltaRefused.h"
#include "delta/RangeAnswerReader.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const unsigned choice = data[0];
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    std::vector<ByteRange> asked{{0, 9}};
    if ((choice & 2) != 0)
        asked.push_back({20, 20});
    if ((choice & 4) != 0)
        asked.push_back({500, 999});
    const bool multipart = (choice & 1) != 0;
    std::int64_t asBytes = 0;
    for (const ByteRange& range : asked)
        asBytes += range.Length();

    std::int64_t end = 0;
    std::int64_t given = 0;
    try {
        RangeAnswerReader reader(
            asked, 1000, multipart ? "multipart/byteranges; boundary=B" : "application/octet-stream",
            multipart ? "" : "bytes 0-999/1000", [&](std::int64_t offset, std::span<const char> bytes) {
                Require(offset >= end && !bytes.empty());
                end = offset + static_cast<std::int64_t>(bytes.size());
                given += static_cast<std::int64_t>(bytes.size());
                bool inside = !multipart && end <= 1000;
                for (const ByteRange& range : asked)
                    inside = inside || (offset >= range.first && end - 1 <= range.last);
                Require(inside);
            });
        // In two pieces, cut where the choice says.
        const std::size_t cut = std::min<std::size_t>(choice >> 3, body.size());
        reader.Feed(body.substr(0, cut));
        reader.Feed(body.substr(cut));
        reader.Finish();
        Require(given == (multipart ? asBytes : 1000));
    } catch (const DeltaRefused&) {
        Require(given <= (multipart ? asBytes : 1000));
    }
    return 0;
}
