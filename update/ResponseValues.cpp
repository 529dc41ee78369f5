// SPDX-License-Identifier: MIT
#include "update/ResponseValues.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstring>
#include <string_view>

// Checks and interprets the values of HTTP response headers: dates, Content-Range and the
// validators used for range requests. Dates go through ParseHttpDate, which tries three notations
// in turn with a small cursor class, checks the ranges of the fields and counts seconds since
// 1970; the functions that compare dates build on it. Malformed input gives an empty optional, an
// empty string or false, not an exception. Text is fit to store only when it is within
// kMaxStoredDateText and free of control characters other than tab; otherwise an empty string
// takes its place.
std::string DateTextFromLastModified(const std::string& value) {
    const bool fieldValue = std::all_of(value.begin(), value.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
    });
    return fieldValue && value.size() <= kMaxStoredDateText ? value : std::string();
}

namespace {

// Reads the text piece by piece; every step fails on the first byte that
// does not fit.
class DateReader {
public:
    // Holds a reference, so the text must outlive the reader.
    explicit DateReader(const std::string& text) : m_text(text) {}

    // Compares exactly, upper and lower case included, and moves on only after a match, so another
    // literal can be tried at the same place. A text that ends too early compares unequal.
    bool Literal(const char* literal) {
        const std::size_t length = std::strlen(literal);
        if (m_text.compare(m_pos, length, literal) != 0)
            return false;
        m_pos += length;
        return true;
    }

    // Exactly `count` digits (at most 4).
    std::optional<int> Digits(std::size_t count) {
        // A failure may leave the position behind the digits already read, so callers give up
        // instead of trying something else. Four digits at most keep the value well inside an int.
        int value = 0;
        for (std::size_t i = 0; i < count; ++i, ++m_pos) {
            if (m_pos >= m_text.size() || !std::isdigit(static_cast<unsigned char>(m_text[m_pos])))
                return std::nullopt;
            value = value * 10 + (m_text[m_pos] - '0');
        }
        return value;
    }

    // One of the names, the index of the one read.
    template <std::size_t N>
    std::optional<int> Name(const std::array<const char*, N>& names) {
        // The first name that fits wins. The short names also fit the start of the long ones:
        // "Sunday" passes as "Sun" and the form then fails at the ", " that should follow.
        for (std::size_t i = 0; i < N; ++i)
            if (Literal(names[i]))
                return static_cast<int>(i);
        return std::nullopt;
    }

    bool AtEnd() const { return m_pos == m_text.size(); }

private:
    const std::string& m_text;
    std::size_t m_pos = 0;
};

constexpr std::array<const char*, 7> kShortDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<const char*, 7> kLongDays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                  "Friday", "Saturday", "Sunday"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct DateFields {
    int year = 0;
    int month = 0;  // 0 for January
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// Reads the shape only, so 99:99:99 passes here and is refused by the range check in
// ParseHttpDate. The fields are set only once all three numbers are read.
bool ReadTime(DateReader& reader, DateFields& fields) {
    const auto hour = reader.Digits(2);
    if (!hour || !reader.Literal(":"))
        return false;
    const auto minute = reader.Digits(2);
    if (!minute || !reader.Literal(":"))
        return false;
    const auto second = reader.Digits(2);
    if (!second)
        return false;
    fields.hour = *hour;
    fields.minute = *minute;
    fields.second = *second;
    return true;
}

// A day name, ", ", then day, month and year split by separator, the time
// and " GMT": the two forms below.
std::optional<DateFields> ReadNamedDayDate(const std::string& text, const std::array<const char*, 7>& days,
                                           const char* separator, std::size_t yearDigits) {
    // The day name must be one of the list but is not compared with the date. AtEnd refuses
    // anything after " GMT".
    DateReader reader(text);
    DateFields fields;
    if (!reader.Name(days) || !reader.Literal(", "))
        return std::nullopt;
    const auto day = reader.Digits(2);
    if (!day || !reader.Literal(separator))
        return std::nullopt;
    const auto month = reader.Name(kMonths);
    if (!month || !reader.Literal(separator))
        return std::nullopt;
    const auto year = reader.Digits(yearDigits);
    if (!year || !reader.Literal(" ") || !ReadTime(reader, fields) || !reader.Literal(" GMT") ||
        !reader.AtEnd())
        return std::nullopt;
    fields.year = *year;
    fields.month = *month;
    fields.day = *day;
    return fields;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<DateFields> ReadFixdate(const std::string& text) {
    return ReadNamedDayDate(text, kShortDays, " ", 4);
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
std::optional<DateFields> ReadRfc850(const std::string& text) {
    // 94 becomes 1994 and 26 becomes 2026; the change of century lies between 69 (2069) and 70
    // (1970).
    auto fields = ReadNamedDayDate(text, kLongDays, "-", 2);
    // Two digits: the nearer century, as no server of this form is older
    // than 1970.
    if (fields)
        fields->year = fields->year < 70 ? 2000 + fields->year : 1900 + fields->year;
    return fields;
}

// "Sun Nov  6 08:49:37 1994"
std::optional<DateFields> ReadAsctime(const std::string& text) {
    DateReader reader(text);
    DateFields fields;
    if (!reader.Name(kShortDays) || !reader.Literal(" "))
        return std::nullopt;
    const auto month = reader.Name(kMonths);
    if (!month || !reader.Literal(" "))
        return std::nullopt;
    // A day below 10 is padded with a second space: "Nov  6" has one digit to read after it, "Nov
    // 16" has two.
    const bool padded = reader.Literal(" ");
    const auto day = reader.Digits(padded ? 1 : 2);
    if (!day || !reader.Literal(" ") || !ReadTime(reader, fields) || !reader.Literal(" "))
        return std::nullopt;
    const auto year = reader.Digits(4);
    if (!year || !reader.AtEnd())
        return std::nullopt;
    fields.year = *year;
    fields.month = *month;
    fields.day = *day;
    return fields;
}

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t year, int month, int day) {
    // Years are counted from March, which puts the leap day at the end of a year; January and
    // February belong to the year before.
    year -= month <= 2 ? 1 : 0;
    // Rounds down for negative years too: January of year 0 becomes year -1, era -1 and year 399
    // of that era.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    // Day of the year counted from 1 March. For 6 November this is (153 * 8 + 2) / 5 + 6 - 1 =
    // 250.
    const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era of 400 years has 146097 days, and 719468 days lie between 1 March of year 0 and
    // 1970-01-01. For 1994-11-06 the era is 4 and the day of the era 144155, so 584388 + 144155 -
    // 719468 = 9075.
    return era * 146097 + dayOfEra - 719468;
}

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

}  // namespace

std::optional<std::int64_t> ParseHttpDate(const std::string& text) {
    // Each form starts again at the beginning of the text with a reader of its own, so a failed
    // try leaves nothing behind.
    std::optional<DateFields> fields = ReadFixdate(text);
    if (!fields)
        fields = ReadRfc850(text);
    if (!fields)
        fields = ReadAsctime(text);
    if (!fields)
        return std::nullopt;
    constexpr std::array<int, 12> kDaysInMonth = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month is a valid index because it comes from a position in kMonths. February, index 1,
    // gets its 29th day in leap years.
    const int monthDays = kDaysInMonth[static_cast<std::size_t>(fields->month)] +
                          (fields->month == 1 && IsLeapYear(fields->year) ? 1 : 0);
    // A leap second (60) is allowed by the grammar.
    if (fields->day < 1 || fields->day > monthDays || fields->hour > 23 || fields->minute > 59 ||
        fields->second > 60)
        return std::nullopt;
    // "Sun, 06 Nov 1994 08:49:37 GMT" gives 9075 * 86400 + 31777 = 784111777. A second of 60 gives
    // the same number as the start of the next minute.
    return DaysFromCivil(fields->year, fields->month + 1, fields->day) * 86400 + fields->hour * 3600 +
           fields->minute * 60 + fields->second;
}

// A modification time later than the answer's own date is replaced by that date. When either one
// cannot be parsed there is nothing to compare, and the Last-Modified text is kept if it is fit to
// store.
std::string DateTextToStore(const std::string& lastModified, const std::string& date) {
    const std::string stored = DateTextFromLastModified(lastModified);
    const std::string answerDate = DateTextFromLastModified(date);
    const auto modifiedAt = ParseHttpDate(stored);
    const auto answeredAt = ParseHttpDate(answerDate);
    return modifiedAt && answeredAt && *modifiedAt > *answeredAt ? answerDate : stored;
}

namespace {

// The decimal digits at the front of text, taken off it.
std::optional<std::int64_t> TakeDigits(std::string_view& text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars takes a minus sign for a signed type, and "-0" would pass the value check, so the
    // first char must be a digit. The earlier tests keep text[0] from being read on empty text. A
    // number too large for 64 bits is an error, and text is shortened only on success.
    if (error != std::errc() || end == text.data() || value < 0 ||
        !std::isdigit(static_cast<unsigned char>(text[0])))
        return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

}  // namespace

// "bytes 0-499/1234" gives 0, 499 and 1234. An asterisk for the range or for the complete length
// is refused, as digits are required in all three places.
std::optional<ContentRange> ParseContentRange(const std::string& value) {
    std::string_view text(value);
    if (!text.starts_with("bytes "))
        return std::nullopt;
    text.remove_prefix(6);
    while (text.starts_with(' '))
        text.remove_prefix(1);
    const auto first = TakeDigits(text);
    if (!first || !text.starts_with('-'))
        return std::nullopt;
    text.remove_prefix(1);
    const auto last = TakeDigits(text);
    if (!last || !text.starts_with('/'))
        return std::nullopt;
    text.remove_prefix(1);
    const auto complete = TakeDigits(text);
    // last is the final byte itself, not one past it, so it must be below the complete length.
    if (!complete || !text.empty() || *first > *last || *last >= *complete)
        return std::nullopt;
    return ContentRange{*first, *last, *complete};
}

// A weak tag starts with W/ and fails at the first quote. The length test keeps a single quote
// char from counting as both ends.
bool IsStrongEtag(const std::string& etag) {
    return etag.size() >= 2 && etag.front() == '"' && etag.back() == '"';
}

// Dates have a resolution of one second, so a file could change again within the second of its
// Last-Modified. With both at 08:49:37 the answer is false; with the answer dated 08:49:38 it is
// true.
bool IsStrongLastModified(const std::string& lastModified, const std::string& date) {
    const auto modifiedAt = ParseHttpDate(lastModified);
    const auto answeredAt = ParseHttpDate(date);
    return modifiedAt && answeredAt && *modifiedAt + 1 <= *answeredAt;
}
