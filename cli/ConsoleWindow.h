// SPDX-License-Identifier: MIT
#pragma once

#include "cli/ProgressLine.h"
#include "failure/UpdateLog.h"
#include "update/RunEvents.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

// What the progress line asks of the terminal it is drawn on; tests give
// their own width and clock.
struct ProgressTerminal {
    std::function<int()> columns;
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

// A run on a console: the log lines to one stream; hints, prefixed
// "norvane-cli: ", and a progress line (file, percentage, bytes, rate, time
// left) redrawn on another.
class ConsoleWindow : public RunFrontEnd, public IUpdateLog {
public:
    ConsoleWindow(std::ostream& out, std::ostream& progress, bool showProgress,
                  std::function<bool()> abortRequested, ProgressTerminal terminal);

    void OnRunEvent(const RunEvent& event) override;
    void Pump() override {}
    bool StopRequested() const override { return m_abortRequested(); }
    // A line of the list's own outside a run.
    void AppendLog(std::string text) override { WriteLine(text); }

    // Quiet, nothing is written while every file is fine; a failure writes
    // the line of the file it belongs to, its own line, its hints and the
    // outcome line.
    void SetQuiet(bool quiet) { m_quiet = quiet; }
    // What the run did, for its last line.
    RunSummary Summary() const;

private:
    void WriteLine(const std::string& line);
    void WriteHint(std::string_view hint);
    void DrawProgress();
    void ClearProgress();

    std::ostream& m_out;
    std::ostream& m_progress;
    bool m_showProgress;
    std::function<bool()> m_abortRequested;
    ProgressTerminal m_terminal;

    std::string m_line;      // the latest log line, its storage reused
    std::string m_fileName;  // of the download in hand
    std::int64_t m_total = 0;
    std::int64_t m_pos = 0;
    std::int64_t m_from = 0;  // the part a continued download already had
    bool m_progressShown = false;
    std::chrono::steady_clock::time_point m_started;
    std::chrono::steady_clock::time_point m_lastDraw;

    bool m_quiet = false;
    std::string m_checking;        // quiet: the file's line, written before its failure
    bool m_checkingShown = false;  // quiet: m_checking has been written
    bool m_afterFailure = false;   // the event before was a failure or one of its hints
    RunSummary m_summary;
    std::chrono::steady_clock::time_point m_runStarted;
};
