// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Response header values on their way into the run and the list.

// Content-Length read as a decimal integer: leading white space skipped, an
// optional sign, then digits up to the first other character; 0 without
// digits. Saturates instead of overflowing; a negative length counts as 0.
std::int64_t ParseContentLength(const std::string& text);

// The longest Last-Modified value that is stored; a real date has 29 bytes.
inline constexpr std::size_t kMaxStoredDateText = 128;

// The date text to store for a Last-Modified value: the value when it is
// printable ASCII of at most kMaxStoredDateText bytes, else "". In
// norvane.ini a Ctrl-Z would end the data and a line break would split the
// line; sent back, control bytes would inject header lines, and a huge
// value makes common servers refuse every later request for the file.
std::string DateTextFromLastModified(const std::string& value);
