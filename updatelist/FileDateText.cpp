// SPDX-License-Identifier: MIT
#include "updatelist/FileDateText.h"

#include "platform/FilePaths.h"
#include "platform/FindFirst.h"

#include <array>
#include <cstdio>

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// Counted in bytes, not characters; a path of exactly 259 bytes is still looked up.
constexpr std::size_t kMaxPathLength = 259;

// 1900-01-01 00:00:00 UTC.
constexpr std::int64_t kFirstSecondOf1900 = -2208988800;
// 9999-12-31 23:59:59 UTC: the last instant with a four-digit year.
constexpr std::int64_t kLastSecondOf9999 = 253402300799;

struct CivilTime {
    std::int64_t year;
    unsigned month;    // 1..12
    unsigned day;      // 1..31
    unsigned weekday;  // 0 Sunday
    std::int64_t secondOfDay;
};

// Rounds towards minus infinity where plain division rounds towards zero: one second before 1970,
// -1 / 86400, gives day -1 and not day 0. b must not be 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// 0 for Sunday; 1970-01-01 was a Thursday.
unsigned WeekdayOfDays(std::int64_t days) {
    // The remainder keeps the sign of a negative day: day -5 gives -1, which becomes 6, Saturday.
    const std::int64_t weekday = (days + 4) % 7;
    return static_cast<unsigned>(weekday < 0 ? weekday + 7 : weekday);
}

CivilTime CivilFromSeconds(std::int64_t seconds) {
    const std::int64_t days = FloorDiv(seconds, kSecondsPerDay);
    // Counts days from 1 March of year 0, so that a leap day falls at the end of its year. An era
    // is 400 years, or 146097 days.
    const std::int64_t shifted = days + 719468;
    const std::int64_t era = FloorDiv(shifted, 146097);
    const auto dayOfEra = static_cast<unsigned>(shifted - era * 146097);
    // Takes the leap days out before dividing by 365. Day 0 of 1970 has dayOfEra 135080, which
    // gives year 369 of era 4 and dayOfYear 306.
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March as 0: dayOfYear 306 gives index 10, which is January.
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    const unsigned month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    CivilTime civil{};
    // January and February close the year that began in March, so they belong to the next calendar
    // year: 369 + 1600 + 1 = 1970.
    civil.year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2);
    civil.month = month;
    civil.day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    civil.weekday = WeekdayOfDays(days);
    civil.secondOfDay = seconds - days * kSecondsPerDay;
    return civil;
}

std::string FormatGmt(std::int64_t instant) {
    static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const CivilTime civil = CivilFromSeconds(instant);
    std::array<char, 64> text{};
    // The names come from the tables above, so the text stays English whatever the locale.
    std::snprintf(text.data(), text.size(), "%s, %02u %s %04lld %02lld:%02lld:%02lld GMT",
                  kDays[civil.weekday], civil.day, kMonths[civil.month - 1],
                  static_cast<long long>(civil.year), static_cast<long long>(civil.secondOfDay / 3600),
                  static_cast<long long>(civil.secondOfDay / 60 % 60),
                  static_cast<long long>(civil.secondOfDay % 60));
    return text.data();
}

}  // namespace

std::string DateTextForInstant(std::int64_t lastWriteUtc) {
    // A time before 1900 is no time a file was written: it is sent as the
    // first instant of 1970, any copy on the server being newer. One from
    // 1900 to 1969 gets no date and is fetched whole.
    if (lastWriteUtc < kFirstSecondOf1900)
        return FormatGmt(0);
    // Instants before 1900 have already returned, so the negative ones left here are 1900 to 1969.
    if (lastWriteUtc < 0 || lastWriteUtc > kLastSecondOf9999)
        return {};
    return FormatGmt(lastWriteUtc);
}

std::string GetFileDateText(const std::string& path) {
    if (path.size() > kMaxPathLength)
        return {};
    const auto lastWrite = FindFirstLastWriteTime(FileSystemPathOf(path));
    if (!lastWrite)
        return {};
    return DateTextForInstant(*lastWrite);
}
