// SPDX-License-Identifier: MIT
#pragma once

#include "cli/ProgressLine.h"
#include "update/WindowOps.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

// What the progress line asks of the terminal it is drawn on; tests give
// their own width and clock.
struct ProgressTerminal {
    std::function<int()> columns;
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

// The window operations on a console: log lines to one stream, and a
// progress line (file, percentage, bytes, rate, time left) redrawn on another.
class ConsoleWindow : public IUpdateWindow {
public:
    ConsoleWindow(std::ostream& out, std::ostream& progress, bool showProgress,
                  std::function<bool()> abortRequested, ProgressTerminal terminal);

    void AppendLog(std::string text) override;
    void SetProgressRange(std::int64_t high) override;
    void SetProgressPos(std::int64_t pos) override;
    void EnableCheckButton(bool enable) override;
    void SetExitButtonText(const std::string&) override {}
    int PumpWaitingMessages() override;
    void NoteWaiting(const std::string& text) override;
    void NoteResume(std::int64_t from) override;
    int IsBusy() const override { return m_bBusy; }
    void SetBusy(int busy) override { m_bBusy = busy; }

    // Quiet, only failures and the outcome reach the log stream.
    void SetQuiet(bool quiet) { m_quiet = quiet; }
    // What the run did so far, for its last line.
    RunSummary Summary() const;

private:
    void DrawProgress();
    void ClearProgress();

    std::ostream& m_out;
    std::ostream& m_progress;
    bool m_showProgress;
    std::function<bool()> m_abortRequested;
    ProgressTerminal m_terminal;
    int m_bBusy = 0;

    std::string m_fileName;  // of the latest "Updating" line
    std::int64_t m_total = 0;
    std::int64_t m_pos = 0;
    std::int64_t m_from = 0;  // the part a continued download already had
    bool m_progressShown = false;
    std::chrono::steady_clock::time_point m_started;
    std::chrono::steady_clock::time_point m_lastDraw;

    bool m_quiet = false;
    bool m_updating = false;  // an "Updating" line, and no other line since
    RunSummary m_summary;
    std::chrono::steady_clock::time_point m_runStarted;
};
