// SPDX-License-Identifier: MIT
#include "tests/support/WorkFolder.h"
#include "updatelist/FileDateText.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <limits>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr long kHour = 3600;

std::int64_t Utc(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return static_cast<std::int64_t>(::timegm(&tm));
}

struct WallClock {
    int year, month, day, hour, minute, second;
    std::int64_t AsUtc() const { return Utc(year, month, day, hour, minute, second); }
};

// The worked examples: machine offset, last-write time (UTC), date text.
struct ExampleCase {
    const char* name;
    long offset;
    WallClock lastWriteUtc;
    const char* text;
};
void PrintTo(const ExampleCase& row, std::ostream* out) {
    *out << row.name;
}

class DateTextExamples : public testing::TestWithParam<ExampleCase> {};

TEST_P(DateTextExamples, GiveTheDateText) {
    const ExampleCase& row = GetParam();
    EXPECT_EQ(DateTextForInstant(row.lastWriteUtc.AsUtc(), row.offset), row.text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DateTextExamples,
    testing::Values(
        ExampleCase{"Minus8Winter", -8 * kHour, {2006, 1, 20, 17, 45, 10}, "Fri, 20 Jan 2006 17:45:10 GMT"},
        ExampleCase{"Minus7Winter", -7 * kHour, {2006, 1, 20, 17, 45, 10}, "Fri, 20 Jan 2006 18:45:10 GMT"},
        ExampleCase{"Plus1Summer", 1 * kHour, {2006, 7, 10, 12, 0, 0}, "Mon, 10 Jul 2006 20:00:00 GMT"},
        ExampleCase{"ZeroSummer", 0, {2006, 7, 10, 12, 0, 0}, "Mon, 10 Jul 2006 19:00:00 GMT"},
        ExampleCase{"Plus1Winter", 1 * kHour, {2006, 12, 1, 9, 15, 30}, "Fri, 01 Dec 2006 18:15:30 GMT"},
        ExampleCase{"LeapDay", 0, {2000, 2, 29, 4, 5, 6}, "Tue, 29 Feb 2000 12:05:06 GMT"}),
    [](const testing::TestParamInfo<ExampleCase>& test) { return test.param.name; });

// Wall-clock times around the rule's boundaries and limits; the text is the
// same whatever the machine's offset.
struct WallClockCase {
    const char* name;
    WallClock wallClock;
    const char* text;
};
void PrintTo(const WallClockCase& row, std::ostream* out) {
    *out << row.name;
}

class DateTextOfWallClock : public testing::TestWithParam<std::tuple<WallClockCase, long>> {};

TEST_P(DateTextOfWallClock, IsTheSameForEveryOffset) {
    const auto& [row, offset] = GetParam();
    EXPECT_EQ(DateTextForInstant(row.wallClock.AsUtc() - offset, offset), row.text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DateTextOfWallClock,
    testing::Combine(
        testing::Values(
            WallClockCase{
                "LastStandardBeforeApril", {2006, 4, 2, 1, 59, 59}, "Sun, 02 Apr 2006 09:59:59 GMT"},
            WallClockCase{"FirstDaylight", {2006, 4, 2, 2, 0, 0}, "Sun, 02 Apr 2006 09:00:00 GMT"},
            WallClockCase{"SkippedHour", {2006, 4, 2, 2, 30, 0}, "Sun, 02 Apr 2006 09:30:00 GMT"},
            WallClockCase{"LastDaylight", {2006, 10, 29, 0, 59, 59}, "Sun, 29 Oct 2006 07:59:59 GMT"},
            WallClockCase{"FirstStandardInOctober", {2006, 10, 29, 1, 0, 0}, "Sun, 29 Oct 2006 09:00:00 GMT"},
            WallClockCase{"MarchStaysStandard", {2007, 3, 20, 12, 0, 0}, "Tue, 20 Mar 2007 20:00:00 GMT"},
            WallClockCase{"Before1900", {1899, 12, 31, 23, 59, 59}, "Thu, 01 Jan 1970 00:00:00 GMT"},
            WallClockCase{"First1900", {1900, 1, 1, 0, 0, 0}, ""},
            WallClockCase{"Before1970", {1969, 12, 31, 15, 59, 59}, ""},
            WallClockCase{"First1970", {1969, 12, 31, 16, 0, 0}, "Thu, 01 Jan 1970 00:00:00 GMT"},
            WallClockCase{"Last32Bits", {2038, 1, 18, 19, 14, 7}, "Tue, 19 Jan 2038 03:14:07 GMT"},
            WallClockCase{"After2038", {2038, 1, 18, 19, 14, 8}, ""},
            WallClockCase{"FarFuture", {9999, 12, 31, 23, 59, 59}, ""}),
        testing::Values(-8 * kHour, 0L, 5 * kHour + 30 * 60, 14 * kHour)),
    [](const testing::TestParamInfo<std::tuple<WallClockCase, long>>& test) {
        const long offset = std::get<1>(test.param);
        return std::string(std::get<0>(test.param).name) + (offset < 0 ? "_Minus" : "_Plus") +
               std::to_string(std::abs(offset) / 60) + "min";
    });

TEST(DateTextLimits, ConversionOutOfRangeGivesThe1970Text) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(DateTextForInstant(kMax, 14 * kHour), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(DateTextForInstant(kMin, -12 * kHour), "Thu, 01 Jan 1970 00:00:00 GMT");
    EXPECT_EQ(DateTextForInstant(Utc(40000, 1, 1, 0, 0, 0), 0), "Thu, 01 Jan 1970 00:00:00 GMT");
}

TEST(DateTextLimits, MachineOffsetIsThatOfThePresentMoment) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ASSERT_NE(::localtime_r(&now, &local), nullptr);
    EXPECT_EQ(MachineUtcOffsetNow(), local.tm_gmtoff);
}

// Find-first over real files with known last-write times.
long OffsetMinus8() {
    return -8 * kHour;
}

void SetLastWrite(const fs::path& path, std::int64_t utc) {
    const timespec times[2] = {{static_cast<time_t>(utc), 0}, {static_cast<time_t>(utc), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::string TextOf(std::int64_t utc) {
    return DateTextForInstant(utc, OffsetMinus8());
}

class FindFirstDates : public WorkFolderTest {
protected:
    void SetUp() override {
        fs::create_directory(m_dir / "Data");
        Make("Data/b.dat", kB);
        Make("Data/a.dat", kA);
        Make("Data/c.txt", kC);
        Make("Data/.x", kDot);
        SetLastWrite(m_dir / "Data", kDir);
        fs::create_directory(m_dir / "Empty");
        fs::create_directory(m_dir / "Case");
        Make("Case/a.dat", kA);
        Make("Case/B.dat", kB);
        fs::create_directory(m_dir / "Brackets");
        Make("Brackets/a.dat", kA);
        Make("Brackets/[ab].dat", kBracket);
    }
    void Make(const std::string& name, std::int64_t utc) {
        WriteFileBytes(m_dir / name, name);
        SetLastWrite(m_dir / name, utc);
    }

    const std::int64_t kA = Utc(2006, 1, 20, 17, 45, 10);
    const std::int64_t kB = Utc(2006, 7, 10, 12, 0, 0);
    const std::int64_t kC = Utc(2006, 12, 1, 9, 15, 30);
    const std::int64_t kBracket = Utc(2001, 1, 1, 0, 0, 0);
    const std::int64_t kDot = Utc(2002, 2, 2, 0, 0, 0);
    const std::int64_t kDir = Utc(2005, 5, 5, 5, 5, 5);
};

TEST_F(FindFirstDates, FindsByPatternAndName) {
    const struct {
        std::string path;
        std::string text;
    } rows[] = {
        {"Data/a.dat", TextOf(kA)},
        {"Data/b.dat", TextOf(kB)},
        {"Data/*.dat", TextOf(kA)},
        {"Data/?.dat", TextOf(kA)},
        {"Data/c.*", TextOf(kC)},
        {"Brackets/[ab].dat", TextOf(kBracket)},  // brackets are no wildcards
        {"Brackets/[ab]*", TextOf(kBracket)},
        {"Data/.*", TextOf(kDot)},   // "." and ".." never match
        {"Data", TextOf(kDir)},      // a directory by its own name
        {"Case/*.dat", TextOf(kB)},  // byte order: "B.dat" before "a.dat"
        {"Empty/*", ""},
        {"Data/*.none", ""},
        {"Data/", ""},
        {"", ""},
        {"missing.dat", ""},
        {"Nowhere/*.dat", ""},
        {"D*/a.dat", ""},  // wildcards only in the last component
        // A backslash separates folders as a slash does.
        {"Data\\a.dat", TextOf(kA)},
        {"Data\\*.dat", TextOf(kA)},
        {".\\Data/c.txt", TextOf(kC)},
        {"Data\\", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(GetFileDateText(row.path, OffsetMinus8), row.text) << row.path;
}

TEST_F(FindFirstDates, AbsolutePathAndMachineOffset) {
    const std::string path = (m_dir / "Data" / "a.dat").string();
    EXPECT_EQ(GetFileDateText(path, OffsetMinus8), TextOf(kA));
    std::string backslashed = path;
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    EXPECT_EQ(GetFileDateText(backslashed, OffsetMinus8), TextOf(kA));
    EXPECT_EQ(GetFileDateText(path), DateTextForInstant(kA, MachineUtcOffsetNow()));
}

TEST_F(FindFirstDates, PathsOver259BytesAreNotLookedUp) {
    const std::string folder(100, 'f');
    fs::create_directory(m_dir / folder);
    const std::string path259 = folder + "/" + std::string(158, 'n');
    const std::string path260 = folder + "/" + std::string(159, 'n');
    ASSERT_EQ(path259.size(), 259u);
    Make(path259, kA);
    Make(path260, kA);
    EXPECT_EQ(GetFileDateText(path259, OffsetMinus8), TextOf(kA));
    EXPECT_EQ(GetFileDateText(path260, OffsetMinus8), "");
}

}  // namespace
