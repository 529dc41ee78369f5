// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Response header values on their way into the run and the list.

// The longest Last-Modified value that is stored; a real date has 29 bytes.
inline constexpr std::size_t kMaxStoredDateText = 128;

// The date text to store for a Last-Modified value: the value as received
// when it is a valid field value (visible bytes, spaces, TABs and bytes from
// 0x80 up) of at most kMaxStoredDateText bytes, else "". A TAB is text after
// the item's first TAB. In norvane.ini a Ctrl-Z would end the data and a
// line break would split the line; sent back, a line break would inject
// header lines, and another control byte or a huge value makes common
// servers refuse every later request for the file.
std::string DateTextFromLastModified(const std::string& value);

// Seconds since 1970 of an HTTP date in any of the three forms a recipient
// must accept: "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37
// GMT" and "Sun Nov  6 08:49:37 1994"; nothing for any other text.
std::optional<std::int64_t> ParseHttpDate(const std::string& text);

// The date text to store for an answer: as DateTextFromLastModified, except
// that a Last-Modified later than the answer's own Date gives that Date.
// Stored as it stands, a date from a clock running ahead would be sent back
// and answered 304 until that time, hiding every change until then. Without
// a Date, or with either value unreadable, the Last-Modified value stands.
std::string DateTextToStore(const std::string& lastModified, const std::string& date);

// A Content-Range of a 206: "bytes first-last/complete".
struct ContentRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t complete = 0;
};
// Nothing for any other form, an unknown complete length ("*") included.
std::optional<ContentRange> ParseContentRange(const std::string& value);

// Whether an ETag is a strong validator: not marked weak ("W/").
bool IsStrongEtag(const std::string& etag);
// Whether a Last-Modified is a strong validator: at least one second before
// the Date of the answer that carried it.
bool IsStrongLastModified(const std::string& lastModified, const std::string& date);
