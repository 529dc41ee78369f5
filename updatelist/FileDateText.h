// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// The date text of a local file that the list gives none: its last-write
// time read through the fixed process time zone (standard UTC-8, daylight
// UTC-7 from 02:00 of the first Sunday of April to 01:00 standard time of the
// last Sunday of October, in every year).

// The machine's present offset from UTC in seconds, daylight time included.
using UtcOffsetSource = long (*)();
long MachineUtcOffsetNow();

// The pure rule: last-write instant (seconds since 1970, UTC) and the
// machine's present offset give the date text, or "" outside 1970..2038.
std::string DateTextForInstant(std::int64_t lastWriteUtc, long presentOffsetSeconds);

// Looks the path up as a search pattern (wildcards * and ?, first match in
// byte order of names; a backslash separates folders as a slash does) and
// formats its last-write time. "" when nothing is
// found or the path is longer than 259 bytes.
std::string GetFileDateText(const std::string& path, UtcOffsetSource offset = MachineUtcOffsetNow);
