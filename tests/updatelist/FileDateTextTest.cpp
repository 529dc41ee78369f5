// SPDX-License-Identifier: MIT
#include "tests/support/WorkFolder.h"
#include "updatelist/FileDateText.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

// Checks the GMT date texts that DateTextForInstant gives for an instant and GetFileDateText for a
// file. Utc turns calendar fields into seconds since 1970 with timegm, which ignores TZ, so the
// zone tests can change the process's zone without moving their expectations. One table feeds
// instants straight in; the other suites stamp real files in the work folder with utimensat and
// look them up by relative name, by pattern and by absolute path. The relative lookups need the
// working directory to be that folder.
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

struct InstantCase {
    const char* name;
    // Seconds since the start of 1970 in UTC, negative before it.
    std::int64_t instant;
    // Empty where the instant is expected to have no date text.
    const char* text;
};
// GoogleTest finds this by argument-dependent lookup; without it a failing row would be shown as
// the raw bytes of the struct.
void PrintTo(const InstantCase& row, std::ostream* out) {
    *out << row.name;
}

class DateTextOfInstant : public testing::TestWithParam<InstantCase> {};

TEST_P(DateTextOfInstant, IsTheInstantInUtc) {
    EXPECT_EQ(DateTextForInstant(GetParam().instant), GetParam().text);
}

// The rows pin four ranges. From 1970 to the last second of 9999 the text is the instant itself;
// 0x80000000 is 2147483648, one past the greatest signed 32-bit value, and still gives 2038. From
// the start of 1900 up to -1, and from year 10000 on, the text is empty. Before 1900 it is the
// text of instant 0, so the single second between Last1899 and First1900 turns the 1970 date into
// an empty text.
INSTANTIATE_TEST_SUITE_P(
    Table, DateTextOfInstant,
    testing::Values(InstantCase{"Winter", Utc(2006, 1, 20, 17, 45, 10), "Fri, 20 Jan 2006 17:45:10 GMT"},
                    InstantCase{"Summer", Utc(2006, 7, 10, 12, 0, 0), "Mon, 10 Jul 2006 12:00:00 GMT"},
                    InstantCase{"LeapDay", Utc(2000, 2, 29, 4, 5, 6), "Tue, 29 Feb 2000 04:05:06 GMT"},
                    InstantCase{"First1970", 0, "Thu, 01 Jan 1970 00:00:00 GMT"},
                    InstantCase{"Before1970", -1, ""},
                    InstantCase{"Past32Bits", 0x80000000LL, "Tue, 19 Jan 2038 03:14:08 GMT"},
                    InstantCase{"Last9999", Utc(9999, 12, 31, 23, 59, 59), "Fri, 31 Dec 9999 23:59:59 GMT"},
                    InstantCase{"First10000", Utc(9999, 12, 31, 23, 59, 59) + 1, ""},
                    InstantCase{"Last1899", Utc(1900, 1, 1, 0, 0, 0) - 1, "Thu, 01 Jan 1970 00:00:00 GMT"},
                    InstantCase{"First1900", Utc(1900, 1, 1, 0, 0, 0), ""},
                    InstantCase{"Year1800", Utc(1800, 6, 1, 12, 0, 0), "Thu, 01 Jan 1970 00:00:00 GMT"},
                    InstantCase{"Least", std::numeric_limits<std::int64_t>::min(),
                                "Thu, 01 Jan 1970 00:00:00 GMT"},
                    InstantCase{"Greatest", std::numeric_limits<std::int64_t>::max(), ""}),
    [](const testing::TestParamInfo<InstantCase>& test) { return test.param.name; });

// The process's zone for the owner's lifetime.
class ScopedZone {
public:
    // The old value is copied into a string before setenv, because the pointer from getenv may not
    // outlive the change. tzset makes the C library take up the new TZ at once.
    explicit ScopedZone(const char* zone) {
        if (const char* previous = std::getenv("TZ"))
            m_previous = previous;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Runs also when an ASSERT leaves the test early, so a changed zone does not leak into the
    // next test.
    ~ScopedZone() {
        if (m_previous)
            ::setenv("TZ", m_previous->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ScopedZone(const ScopedZone&) = delete;
    ScopedZone& operator=(const ScopedZone&) = delete;

private:
    // Empty when TZ was not set at all, which the destructor must restore by unsetting it; a TZ
    // set to an empty string is a different state.
    std::optional<std::string> m_previous;
};

// A real file's date text in zones east and west of UTC, with and without
// daylight time, for a file written in summer and one written in winter.
class DateTextInZones : public WorkFolderTest, public testing::WithParamInterface<const char*> {};

TEST_P(DateTextInZones, IsTheFilesTimeInUtc) {
    // Set before the files are stamped and looked up, and kept until the test returns. A
    // conversion through local time would shift the text, for Tokyo by nine hours.
    const ScopedZone zone(GetParam());
    const struct {
        const char* name;
        std::int64_t lastWrite;
        const char* text;
    } files[] = {
        {"summer.dat", Utc(2026, 7, 1, 22, 30, 5), "Wed, 01 Jul 2026 22:30:05 GMT"},
        {"winter.dat", Utc(2026, 12, 31, 23, 59, 59), "Thu, 31 Dec 2026 23:59:59 GMT"},
    };
    for (const auto& file : files) {
        WriteFileBytes(m_dir / file.name, file.name);
        // Access time and write time, in that order, both on a whole second.
        const timespec times[2] = {{static_cast<time_t>(file.lastWrite), 0},
                                   {static_cast<time_t>(file.lastWrite), 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (m_dir / file.name).c_str(), times, 0), 0);
        EXPECT_EQ(GetFileDateText(file.name), file.text) << file.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Zones, DateTextInZones,
                         testing::Values("UTC", "Europe/Berlin", "Asia/Tokyo", "America/Los_Angeles",
                                         "Pacific/Honolulu"),
                         [](const testing::TestParamInfo<const char*>& test) {
                             // Test names may hold only letters, digits and underscores, so
                             // "Europe/Berlin" becomes "Europe_Berlin".
                             std::string name = test.param;
                             std::replace(name.begin(), name.end(), '/', '_');
                             return name;
                         });

// Find-first over real files with known last-write times.
void SetLastWrite(const fs::path& path, std::int64_t utc) {
    const timespec times[2] = {{static_cast<time_t>(utc), 0}, {static_cast<time_t>(utc), 0}};
    // A failed ASSERT returns from this helper only; the calling test is marked as failed but goes
    // on.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Expected texts come from DateTextForInstant, whose own results the table above pins as literals,
// so these rows test only which file is found.
std::string TextOf(std::int64_t utc) {
    return DateTextForInstant(utc);
}

class FindFirstDates : public WorkFolderTest {
protected:
    // Each file gets its own instant, so the text tells which entry was picked. b.dat is made
    // before a.dat, so a lookup that followed creation order could be told from one that sorts by
    // name.
    void SetUp() override {
        fs::create_directory(m_dir / "Data");
        Make("Data/b.dat", kB);
        Make("Data/a.dat", kA);
        Make("Data/c.txt", kC);
        Make("Data/.x", kDot);
        // Must follow the files made in Data: adding an entry to a folder renews the folder's own
        // write time.
        SetLastWrite(m_dir / "Data", kDir);
        fs::create_directory(m_dir / "Empty");
        fs::create_directory(m_dir / "Case");
        Make("Case/a.dat", kA);
        Make("Case/B.dat", kB);
        fs::create_directory(m_dir / "Brackets");
        Make("Brackets/a.dat", kA);
        Make("Brackets/[ab].dat", kBracket);
    }
    // The folder part of name must exist already. The time is set last, since writing the bytes
    // would renew it.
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
        EXPECT_EQ(GetFileDateText(row.path), row.text) << row.path;
}

TEST_F(FindFirstDates, AbsolutePath) {
    const std::string path = (m_dir / "Data" / "a.dat").string();
    EXPECT_EQ(GetFileDateText(path), TextOf(kA));
    std::string backslashed = path;
    // Replaces the leading slash too, so a path that starts with a backslash must still count as
    // absolute.
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    EXPECT_EQ(GetFileDateText(backslashed), TextOf(kA));
}

TEST_F(FindFirstDates, PathsOver259BytesAreNotLookedUp) {
    const std::string folder(100, 'f');
    fs::create_directory(m_dir / folder);
    // 100 bytes of folder, 1 slash and 158 bytes of name make 259; one more byte in the name makes
    // 260.
    const std::string path259 = folder + "/" + std::string(158, 'n');
    const std::string path260 = folder + "/" + std::string(159, 'n');
    ASSERT_EQ(path259.size(), 259u);
    Make(path259, kA);
    // The longer file really exists, so the empty text below comes from the length of the path and
    // not from a missing file. The length that counts is that of the path as passed, without the
    // work folder in front.
    Make(path260, kA);
    EXPECT_EQ(GetFileDateText(path259), TextOf(kA));
    EXPECT_EQ(GetFileDateText(path260), "");
}

}  // namespace
