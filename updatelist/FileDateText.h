// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

// The date text of a local file that the list gives none: its last-write
// time in UTC, as a server would send it as Last-Modified. The machine's
// zone plays no part, so the text is the same in every zone at any time of
// year, and never later than the file's real time.

// The pure rule: last-write instant (seconds since 1970, UTC) gives the date
// text; before 1900 the text of 1970's first second; "" from 1900 to 1969
// and after 9999, which no HTTP date can carry. Times past 2038 are
// formatted like any other.
std::string DateTextForInstant(std::int64_t lastWriteUtc);

// Looks the path up as a search pattern (wildcards * and ?, first match in
// byte order of names; a backslash separates folders as a slash does) and
// formats its last-write time. "" when nothing is
// found or the path is longer than 259 bytes.
std::string GetFileDateText(const std::string& path);
