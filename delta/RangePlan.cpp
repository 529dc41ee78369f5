// SPDX-License-Identifier: MIT
#include "delta/RangePlan.h"

#include <algorithm>

// Turns the blocks not found locally into ascending byte ranges, and cuts, trims or prints such
// ranges for the requests. The spans from SplitIntoRequests point into the caller's ranges, which
// must outlive them unchanged.
RangePlan PlanRanges(const BlockTable& table, const BlockMatches& matches, std::int64_t mergeGap) {
    RangePlan plan;
    for (std::uint32_t block = 0; block < table.BlockCount(); ++block) {
        if (matches.Found(block))
            continue;
        const std::int64_t first = table.BlockOffset(block);
        const std::int64_t last = first + table.BlockLength(block) - 1;
        // With blocks of 4096 bytes and blocks 0 and 2 missing, the gap is 8192 - 4095 - 1 = 4096,
        // so one range 0-12287 covers block 1 too.
        if (!plan.ranges.empty() && first - plan.ranges.back().last - 1 <= mergeGap)
            plan.ranges.back().last = last;
        else
            plan.ranges.push_back({first, last});
    }
    for (const ByteRange& range : plan.ranges)
        plan.bytesToFetch += range.Length();
    // Found blocks swallowed by a merge count as fetched, not reused.
    plan.bytesReused = table.FileLength() - plan.bytesToFetch;
    return plan;
}

std::vector<std::span<const ByteRange>> SplitIntoRequests(std::span<const ByteRange> ranges,
                                                          std::size_t maxRanges) {
    std::vector<std::span<const ByteRange>> requests;
    // A maxRanges of 0 counts as 1; a zero step would never end the loop.
    const std::size_t step = std::max<std::size_t>(maxRanges, 1);
    for (std::size_t at = 0; at < ranges.size(); at += step)
        requests.push_back(ranges.subspan(at, std::min(step, ranges.size() - at)));
    return requests;
}

std::vector<ByteRange> RangesFrom(std::span<const ByteRange> ranges, std::int64_t from) {
    std::vector<ByteRange> left;
    for (const ByteRange& range : ranges) {
        if (range.last >= from)
            left.push_back({std::max(range.first, from), range.last});
    }
    return left;
}

std::string RangeHeaderValue(std::span<const ByteRange> ranges) {
    std::string value = "bytes=";
    for (const ByteRange& range : ranges) {
        // "bytes=" has 6 characters, so the first range gets no comma.
        if (value.size() > 6)
            value += ',';
        value += std::to_string(range.first) + '-' + std::to_string(range.last);
    }
    return value;
}
