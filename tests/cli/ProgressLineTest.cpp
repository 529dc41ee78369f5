// SPDX-License-Identifier: MIT
#include "cli/ConsoleWindow.h"
#include "cli/ProgressLine.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace std::chrono_literals;

constexpr std::int64_t kMiB = 1024 * 1024;

TEST(ProgressLine, RunSummaryCountsFilesBytesTimeAndRate) {
    struct Row {
        const char* name;
        RunSummary summary;
        std::string line;
    };
    const Row rows[] = {
        {"nothing updated", {1, 0, 0, 2s}, "1 file checked, 0 updated"},
        {"seconds", {3, 1, 3 * kMiB / 2, 2s}, "3 files checked, 1 updated, 1.5 MiB in 2.0 s (768.0 KiB/s)"},
        {"minutes", {2, 2, 120 * kMiB, 90s}, "2 files checked, 2 updated, 120.0 MiB in 1:30 (1.3 MiB/s)"},
        {"no time", {1, 1, 3, 0s}, "1 file checked, 1 updated, 3 B in 0.0 s"},
        // The rate is of what came over the wire.
        {"delta",
         {1, 1, 2 * kMiB + 2 * kMiB / 5, 2s, 0, 256 * kMiB - 2 * kMiB - 2 * kMiB / 5},
         "1 file checked, 1 updated, 256.0 MiB, 2.4 MiB received in 2.0 s (1.2 MiB/s)"},
        {"delta of a file that had only moved",
         {1, 1, 0, 1s, 0, 8 * kMiB},
         "1 file checked, 1 updated, 8.0 MiB, 0 B received in 1.0 s (0 B/s)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FormatRunSummary(row.summary), row.line);
    }
}

TEST(ProgressLine, FitsTheTerminalByShorteningTheNameFromItsStart) {
    struct Row {
        const char* name;
        ProgressSnapshot snapshot;
        int width;
        std::string line;
    };
    const ProgressSnapshot half{"region-north/book1.dat", 3 * kMiB / 2, 3 * kMiB, 3s};
    const ProgressSnapshot unknown{"region-north/book1.dat", 3 * kMiB / 2, 0, 3s};
    const Row rows[] = {
        {"wide", half, 80, "region-north/book1.dat   50%  1.5 MiB / 3.0 MiB  512.0 KiB/s  0:03 left"},
        {"narrow", half, 60, "...ok1.dat   50%  1.5 MiB / 3.0 MiB  512.0 KiB/s  0:03 left"},
        {"no length, wide", unknown, 80, "region-north/book1.dat  1.5 MiB  512.0 KiB/s"},
        {"no length, narrow", unknown, 36, ".../book1.dat  1.5 MiB  512.0 KiB/s"},
        {"too narrow for the numbers", half, 20, " 50%  1.5 MiB / 3.0"},
        {"no time yet", {"a.dat", 0, 100, 0s}, 80, "a.dat    0%  0 B / 100 B  0 B/s  --:-- left"},
        {"an hour and more left",
         {"a.dat", kMiB, 4000 * kMiB, 1s},
         80,
         "a.dat    0%  1.0 MiB / 3.9 GiB  1.0 MiB/s  1:06:39 left"},
        {"continued: the rate is of what this run received",
         {"a.dat", 2 * kMiB, 3 * kMiB, 1s, kMiB + kMiB / 2},
         80,
         "a.dat   66%  2.0 MiB / 3.0 MiB  512.0 KiB/s  0:02 left"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string line = FormatProgressLine(row.snapshot, row.width);
        EXPECT_EQ(line, row.line);
        EXPECT_LT(line.size(), static_cast<std::size_t>(row.width)) << "the last column stays free";
    }
}

TEST(ProgressLine, AShortenedNameNeverBeginsInsideACharacter) {
    // "ä" is two bytes; a cut through it would print half a character.
    EXPECT_EQ(FormatProgressLine({"\xC3\xA4\xC3\xA4\xC3\xA4.dat", 0, 0, 0s}, 22),
              "...\xC3\xA4.dat  0 B  0 B/s");
    EXPECT_EQ(FormatProgressLine({"\xC3\xA4\xC3\xA4\xC3\xA4.dat", 0, 0, 0s}, 21), "....dat  0 B  0 B/s");
}

// The console window names the file the download event names and draws
// with the terminal's width and clock; off a terminal it draws nothing.
TEST(ProgressLine, TheConsoleShowsTheFileItDownloads) {
    auto now = std::chrono::steady_clock::time_point(1h);
    int columns = 80;
    const ProgressTerminal terminal{[&] { return columns; }, [&] { return now; }};
    for (const bool onTerminal : {true, false}) {
        SCOPED_TRACE(onTerminal);
        std::ostringstream out;
        std::ostringstream err;
        ConsoleWindow window(
            out, err, onTerminal, [] { return false; }, terminal);
        RunEvent started(RunEventKind::downloadStarted);
        started.path = "region-north/book1.dat";
        started.total = 3 * kMiB;
        window.OnRunEvent(started);
        RunEvent progress(RunEventKind::progress);
        const auto advance = [&](std::int64_t pos) {
            progress.pos = pos;
            window.OnRunEvent(progress);
        };
        now += 3s;
        advance(3 * kMiB / 2);
        columns = 60;
        now += 1ms;  // too soon for a redraw
        advance(2 * kMiB);
        now += 3s;
        advance(2 * kMiB);
        RunEvent finished(RunEventKind::finished);
        finished.outcome = RunOutcome::Succeeded;
        window.OnRunEvent(finished);

        EXPECT_EQ(out.str(), "Updating region-north/book1.dat...\nUpdate completed successfully!\n");
        if (onTerminal) {
            EXPECT_EQ(err.str(),
                      "\rregion-north/book1.dat   50%  1.5 MiB / 3.0 MiB  512.0 KiB/s  0:03 left\033[K"
                      "\r...ok1.dat   66%  2.0 MiB / 3.0 MiB  341.3 KiB/s  0:04 left\033[K"
                      "\r\033[K");
        } else {
            EXPECT_EQ(err.str(), "");
        }
        columns = 80;
        now += 1h;
    }
}

}  // namespace
