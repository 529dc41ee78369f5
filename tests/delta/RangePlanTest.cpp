// SPDX-License-Identifier: MIT
#include "delta/RangePlan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A table of 10 blocks of 100 bytes, the last one 50, and the blocks not
// found.
RangePlan Plan(const std::vector<std::uint32_t>& missing, std::int64_t mergeGap) {
    // 950 bytes in blocks of 100 make ten blocks, the last at offset 900. No hashes are filled in,
    // since the matches are recorded by hand instead of by a scan.
    const BlockTable table(950, 100, HashLengths{});
    BlockMatches matches(table.BlockCount(), table.BlockSize());
    for (std::uint32_t block = 0; block < table.BlockCount(); ++block) {
        // A block not listed as missing is recorded at its own offset, as if the local file held
        // it in the same place as the target.
        if (std::find(missing.begin(), missing.end(), block) == missing.end())
            matches.Record(block, table.BlockOffset(block));
    }
    matches.Finish();
    return PlanRanges(table, matches, mergeGap);
}

TEST(RangePlan, MergesRunsUpToTheGapAndEndsAtTheShortLastBlock) {
    struct Case {
        std::vector<std::uint32_t> missing;
        std::int64_t mergeGap;
        std::vector<ByteRange> ranges;
    };
    // The gap is counted in bytes between missing blocks. With 0, 3 and 9 missing, blocks 1 and 2
    // make a gap of 200 and blocks 4 to 8 one of 500, so a limit of 200 joins only the first two
    // and 500 joins all three.
    const std::vector<Case> cases{
        {{}, 100, {}},
        {{0, 1, 2}, 0, {{0, 299}}},
        {{9}, 0, {{900, 949}}},
        // A gap of one block: merged at 100, kept apart at 99.
        {{2, 4}, 100, {{200, 499}}},
        {{2, 4}, 99, {{200, 299}, {400, 499}}},
        {{0, 3, 9}, 200, {{0, 399}, {900, 949}}},
        {{0, 3, 9}, 500, {{0, 949}}},
    };
    for (const Case& c : cases) {
        const RangePlan plan = Plan(c.missing, c.mergeGap);
        EXPECT_EQ(plan.ranges, c.ranges) << "missing " << c.missing.size() << ", gap " << c.mergeGap;
        // Bytes in a merged gap count as fetched although the local file has them: for blocks 2
        // and 4 at a gap of 100, 300 are fetched and 650 reused.
        std::int64_t fetch = 0;
        for (const ByteRange& range : c.ranges)
            fetch += range.Length();
        EXPECT_EQ(plan.bytesToFetch, fetch);
        EXPECT_EQ(plan.bytesReused, 950 - fetch);
    }
}

TEST(RangePlan, SplitsIntoRequestsOfAtMostNRanges) {
    const std::vector<ByteRange> ranges{{0, 9}, {20, 29}, {40, 49}, {60, 69}, {80, 89}};
    const auto requests = SplitIntoRequests(ranges, 2);
    ASSERT_EQ(requests.size(), 3U);
    EXPECT_EQ(RangeHeaderValue(requests[0]), "bytes=0-9,20-29");
    EXPECT_EQ(RangeHeaderValue(requests[1]), "bytes=40-49,60-69");
    EXPECT_EQ(RangeHeaderValue(requests[2]), "bytes=80-89");
    EXPECT_EQ(SplitIntoRequests(ranges, 5).size(), 1U);
    // With nothing to fetch there is no request at all, rather than one with an empty list of
    // ranges.
    EXPECT_TRUE(SplitIntoRequests({}, 5).empty());
}

TEST(RangePlan, LeavesWhatIsLeftToFetchAfterACut) {
    const std::vector<ByteRange> ranges{{0, 9}, {20, 29}, {40, 49}};
    EXPECT_EQ(RangesFrom(ranges, 0), ranges);
    // The offset is the first byte still needed. 25 falls inside 20-29 and trims it to 25-29; 29
    // still leaves one byte, as ends are inclusive; 30 lies in a gap, so 40-49 stays whole.
    EXPECT_EQ(RangesFrom(ranges, 25), (std::vector<ByteRange>{{25, 29}, {40, 49}}));
    EXPECT_EQ(RangesFrom(ranges, 29), (std::vector<ByteRange>{{29, 29}, {40, 49}}));
    EXPECT_EQ(RangesFrom(ranges, 30), (std::vector<ByteRange>{{40, 49}}));
    EXPECT_TRUE(RangesFrom(ranges, 50).empty());
}

}  // namespace
