// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// Where a download stands, as the progress line shows it.
struct ProgressSnapshot {
    std::string name;  // the local path as the log names it
    std::int64_t pos = 0;
    std::int64_t total = 0;  // 0 when the server gave no length
    std::chrono::duration<double> elapsed{};
    std::int64_t from = 0;  // where a continued download started: not received in this run
};

// The progress line for a terminal `width` columns wide, without the return
// and erase around it: the name, then the percentage, the bytes, the rate and
// the time left, for example
// "book1.dat   42%  1.3 MiB / 3.1 MiB  640.0 KiB/s  0:03 left".
// Without a length only the bytes and the rate follow the name. The name is
// shortened from its start to fit; the line never reaches the last column,
// where a terminal would wrap.
std::string FormatProgressLine(const ProgressSnapshot& snapshot, int width);

// What a whole run did, as its last line on a terminal sums it.
struct RunSummary {
    int checked = 0;         // files the run asked the server about
    int updated = 0;         // files it replaced
    std::int64_t bytes = 0;  // received for the files it replaced
    std::chrono::duration<double> elapsed{};
    std::int64_t from = 0;    // where a continued download started: not received in this run
    std::int64_t reused = 0;  // of the files replaced, taken from their old versions
};

// "3 files checked, 1 updated, 1.5 MiB in 2.0 s (768.0 KiB/s)": the last
// line of a run on a terminal, as download tools end theirs. Without bytes
// the size, time and rate are left out. Where files were partly taken from
// their old versions, the size of the files comes first, then what of it
// was received: "256.0 MiB, 2.4 MiB received in 1.2 s (2.0 MiB/s)".
std::string FormatRunSummary(const RunSummary& summary);

// "1.5 MiB", "512 B": a byte count for people.
std::string FormatBytes(std::int64_t bytes);

// "0:07", "12:40", "2:05:09"; "--:--" when it cannot be told.
std::string FormatTimeLeft(double seconds);
