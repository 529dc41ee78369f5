// SPDX-License-Identifier: MIT
#include "update/ResponseValues.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// 1994-11-06 08:49:37 UTC
constexpr std::int64_t kExample = 784111777;

TEST(HttpDateTest, TheThreeFormsAreReadAndEverythingElseIsNot) {
    const struct {
        std::string text;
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

}  // namespace
