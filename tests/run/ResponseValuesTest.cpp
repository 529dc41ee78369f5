// SPDX-License-Identifier: MIT
#include "update/ResponseValues.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace {

// 1994-11-06 08:49:37 UTC
constexpr std::int64_t kExample = 784111777;

// Each row goes through ParseHttpDate. In the long form the two-digit year 94 is read as 1994 and
// 30 as 2030. The weekday is not held against the date: 16 Nov 1994 was a Wednesday, yet the row
// that calls it Sun is accepted as ten days after the example. Second 60 is accepted too and
// counts on into the next minute, so 29 Feb 2028 23:59:60 gives 1835481600, which is 1 March
// 00:00:00.
TEST(HttpDateTest, TheThreeFormsAreReadAndEverythingElseIsNot) {
    const struct {
        std::string text;
        // The optional keeps the epoch apart from a refusal: 1 Jan 1970 is a readable date whose
        // value is 0.
        std::optional<std::int64_t> seconds;
    } rows[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", kExample},
        {"Sunday, 06-Nov-94 08:49:37 GMT", kExample},
        {"Sun Nov  6 08:49:37 1994", kExample},
        {"Sun Nov 16 08:49:37 1994", kExample + 10 * 86400},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Tue, 01 Jan 2030 00:00:00 GMT", 1893456000},
        {"Thursday, 01-Jan-30 00:00:00 GMT", 1893456000},
        {"Thu, 29 Feb 2024 12:00:00 GMT", 1709208000},
        {"Tue, 29 Feb 2028 23:59:60 GMT", 1835481600},
        {"", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
        {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 8:49:37 GMT", std::nullopt},
        {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Wed, 29 Feb 2023 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Sun Nov 6 08:49:37 1994", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ParseHttpDate(row.text), row.seconds) << row.text;
}

// The two dates are compared as moments, but the result is one of the given texts unchanged, so a
// Date in the asctime form is stored in that form. One second ahead (08:30:01 against 08:30:00) is
// enough to store the Date. When either text is no readable date there is nothing to compare, and
// the Last-Modified stays, even "some day". A control character is stricter: in the Last-Modified
// it gives an empty result, in the Date it makes the Date count as absent.
TEST(DateTextToStoreTest, ALastModifiedAheadOfTheAnswersDateGivesThatDate) {
    const std::string past = "Mon, 10 Jul 2006 19:00:00 GMT";
    const std::string now = "Tue, 11 Jul 2006 08:30:00 GMT";
    const std::string ahead = "Tue, 01 Jan 2030 00:00:00 GMT";
    const struct {
        std::string lastModified;
        std::string date;
        std::string stored;
    } rows[] = {
        {past, now, past},
        {now, now, now},
        {ahead, now, now},
        {"Tuesday, 01-Jan-30 00:00:00 GMT", now, now},
        {ahead, "Tue Jul 11 08:30:00 2006", "Tue Jul 11 08:30:00 2006"},
        {"Tue, 11 Jul 2006 08:30:01 GMT", now, now},
        {ahead, "", ahead},
        {ahead, "soon", ahead},
        {"some day", now, "some day"},
        {"", now, ""},
        {ahead + "\x01", now, ""},
        {ahead, now + "\x01", ahead},
    };
    for (const auto& row : rows)
        EXPECT_EQ(DateTextToStore(row.lastModified, row.date), row.stored)
            << row.lastModified << " / " << row.date;
}

// Positions count from 0 and the last one is included, so it must be below the complete length:
// 0-0/1 is a one-byte file, while 100-199/199 is refused. The twenty-digit number does not fit
// into 64 bits and must be refused, not wrapped.
TEST(ContentRange, IsReadOnlyInItsOneCompleteForm) {
    struct Row {
        const char* text;
        std::optional<std::array<std::int64_t, 3>> range;
    };
    const Row rows[] = {
        {"bytes 100-199/200", std::array<std::int64_t, 3>{100, 199, 200}},
        {"bytes 0-0/1", std::array<std::int64_t, 3>{0, 0, 1}},
        {"bytes 100-199/*", std::nullopt},
        {"bytes */200", std::nullopt},
        {"bytes 100-199/199", std::nullopt},
        {"bytes 200-100/300", std::nullopt},
        {"bytes -100-199/200", std::nullopt},
        {"bytes 100-199/200 ", std::nullopt},
        {"items 100-199/200", std::nullopt},
        {"bytes 99999999999999999999-1/2", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        const auto range = ParseContentRange(row.text);
        // This has to be an ASSERT: the block below reads row.range whenever a range was parsed,
        // and that needs both sides to hold a value.
        ASSERT_EQ(range.has_value(), row.range.has_value());
        if (range) {
            EXPECT_EQ(range->first, (*row.range)[0]);
            EXPECT_EQ(range->last, (*row.range)[1]);
            EXPECT_EQ(range->complete, (*row.range)[2]);
        }
    }
}

// A Last-Modified counts whole seconds, so a file could change again within the second it names.
// It is strong when the Date is later, as 22:13:21 is after 22:13:20; the same second, no Date or
// an unreadable text is not enough.
TEST(StrongValidator, IsAnUnmarkedEtagOrALastModifiedASecondBeforeTheDate) {
    EXPECT_TRUE(IsStrongEtag("\"abc\""));
    EXPECT_FALSE(IsStrongEtag("W/\"abc\""));
    EXPECT_FALSE(IsStrongEtag(""));
    const std::string modified = "Tue, 14 Nov 2023 22:13:20 GMT";
    EXPECT_TRUE(IsStrongLastModified(modified, "Tue, 14 Nov 2023 22:13:21 GMT"));
    EXPECT_FALSE(IsStrongLastModified(modified, "Tue, 14 Nov 2023 22:13:20 GMT"));
    EXPECT_FALSE(IsStrongLastModified(modified, ""));
    EXPECT_FALSE(IsStrongLastModified("yesterday", "Tue, 14 Nov 2023 22:13:21 GMT"));
}

}  // namespace
