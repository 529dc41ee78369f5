// SPDX-License-Identifier: MIT
#pragma once

#include "delta/RangePlan.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// "bytes FIRST-LAST/COMPLETE" with first <= last < complete, or nothing.
struct PartRange {
    ByteRange range;
    std::int64_t complete = 0;
};
std::optional<PartRange> ParsePartRange(std::string_view value);

// The boundary of a "multipart/byteranges; boundary=..." Content-Type, or
// nothing when the type is another or the boundary is missing or malformed.
std::optional<std::string> ByteRangesBoundary(std::string_view contentType);

// Reads the body of a 206 answer to a request for ranges, as it arrives, and
// hands on each piece of the file with its offset, in the file's order.
// Either a multipart/byteranges body, whose parts must be the ranges asked,
// each in its turn, or a single range (the answer's own Content-Range) that
// is the one range asked or spans all of them. Every range must be of a file
// of completeLength bytes. Anything else throws DeltaRefused: the caller
// falls back to the whole download.
class RangeAnswerReader {
public:
    using PieceSink = std::function<void(std::int64_t offset, std::span<const char> bytes)>;

    static constexpr std::size_t kMaxPartHeader = 8 * 1024;

    // contentRange is empty when the answer has none. Throws DeltaRefused.
    RangeAnswerReader(std::vector<ByteRange> asked, std::int64_t completeLength, std::string_view contentType,
                      std::string_view contentRange, PieceSink sink);

    void Feed(std::span<const char> bytes);
    // At the end of the body: throws DeltaRefused when it ended short.
    void Finish() const;

private:
    enum class State { opening, afterDelimiter, partHeader, data, afterData, epilogue, single };

    void TakeDelimiterByte(char c);
    void TakeAfterDelimiterByte(char c);
    void TakePartHeaderByte(char c);
    void StartPart(const PartRange& part);

    std::vector<ByteRange> m_asked;
    std::int64_t m_complete;
    PieceSink m_sink;
    std::string m_boundary;
    State m_state = State::single;
    std::string m_pending;
    std::size_t m_nextPart = 0;
    std::int64_t m_offset = 0;
    std::int64_t m_remaining = 0;
};
