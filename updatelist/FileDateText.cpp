// SPDX-License-Identifier: MIT
#include "updatelist/FileDateText.h"

#include "platform/FilePaths.h"
#include "platform/FindFirst.h"

#include <array>
#include <cstdio>

namespace {

constexpr std::int64_t kSecondsPerHour = 3600;
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::size_t kMaxPathLength = 259;

// 1900-01-01 00:00:00 and the last second that the system's time conversion
// takes (100 ns units since 1601 in a signed 64-bit count).
constexpr std::int64_t kFirstSecondOf1900 = -2208988800;
constexpr std::int64_t kLastConvertibleSecond = 0x7FFFFFFFFFFFFFFF / 10000000 - 11644473600;
constexpr std::int64_t kLastSecondOf32Bits = 0x7FFFFFFF;

constexpr const char* kDateText1970 = "Thu, 01 Jan 1970 00:00:00 GMT";

struct CivilTime {
    std::int64_t year;
    unsigned month;    // 1..12
    unsigned day;      // 1..31
    unsigned weekday;  // 0 Sunday
    std::int64_t secondOfDay;
};

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
    year -= month <= 2;
    const std::int64_t era = FloorDiv(year, 400);
    const auto yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

// 0 for Sunday; 1970-01-01 was a Thursday.
unsigned WeekdayOfDays(std::int64_t days) {
    const std::int64_t weekday = (days + 4) % 7;
    return static_cast<unsigned>(weekday < 0 ? weekday + 7 : weekday);
}

CivilTime CivilFromSeconds(std::int64_t seconds) {
    const std::int64_t days = FloorDiv(seconds, kSecondsPerDay);
    const std::int64_t shifted = days + 719468;
    const std::int64_t era = FloorDiv(shifted, 146097);
    const auto dayOfEra = static_cast<unsigned>(shifted - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
    const unsigned month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    CivilTime civil{};
    civil.year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2);
    civil.month = month;
    civil.day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    civil.weekday = WeekdayOfDays(days);
    civil.secondOfDay = seconds - days * kSecondsPerDay;
    return civil;
}

// Daylight time from 02:00 of the first Sunday of April to 01:00 (standard
// time) of the last Sunday of October, the same in every year.
bool IsProcessDaylightTime(std::int64_t wallClock) {
    const std::int64_t year = CivilFromSeconds(wallClock).year;
    const std::int64_t april1 = DaysFromCivil(year, 4, 1);
    const std::int64_t firstSundayOfApril = april1 + (7 - WeekdayOfDays(april1)) % 7;
    const std::int64_t october31 = DaysFromCivil(year, 10, 31);
    const std::int64_t lastSundayOfOctober = october31 - WeekdayOfDays(october31);
    const std::int64_t begins = firstSundayOfApril * kSecondsPerDay + 2 * kSecondsPerHour;
    const std::int64_t ends = lastSundayOfOctober * kSecondsPerDay + 1 * kSecondsPerHour;
    return wallClock >= begins && wallClock < ends;
}

std::string FormatGmt(std::int64_t instant) {
    static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const CivilTime civil = CivilFromSeconds(instant);
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%s, %02u %s %04lld %02lld:%02lld:%02lld GMT",
                  kDays[civil.weekday], civil.day, kMonths[civil.month - 1],
                  static_cast<long long>(civil.year), static_cast<long long>(civil.secondOfDay / 3600),
                  static_cast<long long>(civil.secondOfDay / 60 % 60),
                  static_cast<long long>(civil.secondOfDay % 60));
    return text.data();
}

}  // namespace

long MachineUtcOffsetNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (!::localtime_r(&now, &local))
        return 0;
    return local.tm_gmtoff;
}

std::string DateTextForInstant(std::int64_t lastWriteUtc, long presentOffsetSeconds) {
    std::int64_t wallClock = 0;
    if (__builtin_add_overflow(lastWriteUtc, static_cast<std::int64_t>(presentOffsetSeconds), &wallClock) ||
        wallClock < kFirstSecondOf1900 || wallClock > kLastConvertibleSecond)
        return kDateText1970;
    const std::int64_t instant = wallClock + (IsProcessDaylightTime(wallClock) ? 7 : 8) * kSecondsPerHour;
    if (instant < 0 || instant > kLastSecondOf32Bits)
        return {};
    return FormatGmt(instant);
}

std::string GetFileDateText(const std::string& path, UtcOffsetSource offset) {
    if (path.size() > kMaxPathLength)
        return {};
    const auto lastWrite = FindFirstLastWriteTime(FileSystemPathOf(path));
    if (!lastWrite)
        return {};
    return DateTextForInstant(*lastWrite, offset());
}
