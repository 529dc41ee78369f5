// SPDX-License-Identifier: MIT
#pragma once

#include "delta/BlockMatcher.h"
#include "delta/ControlFile.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Bytes first to last of the file, both included, as a Range header has them.
struct ByteRange {
    std::int64_t first = 0;
    std::int64_t last = 0;

    std::int64_t Length() const { return last - first + 1; }
    bool operator==(const ByteRange&) const = default;
};

// What a delta update fetches: the blocks the local file lacks, as ranges in
// ascending order, and what that leaves to copy from the local file.
struct RangePlan {
    // Two runs of missing blocks become one range when at most this many
    // bytes lie between them: fetching them again costs less than the
    // headers of one more part (about 100 bytes) and one more range in the
    // request only up to a point, but a line of 20 Mbit/s moves 16 KiB in
    // about 7 ms, less than one request's round trip when the ranges are
    // split into several requests.
    static constexpr std::int64_t kDefaultMergeGap = 16 * 1024;

    std::vector<ByteRange> ranges;
    std::int64_t bytesToFetch = 0;
    std::int64_t bytesReused = 0;  // copied from the local file
};

// The last range ends at the file's last byte, the short last block's
// included; a file of no bytes needs no range.
RangePlan PlanRanges(const BlockTable& table, const BlockMatches& matches,
                     std::int64_t mergeGap = RangePlan::kDefaultMergeGap);

// The ranges in requests of at most maxRanges ranges each, in order.
std::vector<std::span<const ByteRange>> SplitIntoRequests(std::span<const ByteRange> ranges,
                                                          std::size_t maxRanges);

// What of ranges lies at or after from, the range from falls in cut to
// start there: what is left to fetch after a cut, once the new file holds
// from bytes.
std::vector<ByteRange> RangesFrom(std::span<const ByteRange> ranges, std::int64_t from);

// The Range header's value for one request: "bytes=0-4095,8192-9999".
std::string RangeHeaderValue(std::span<const ByteRange> ranges);
