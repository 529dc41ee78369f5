// SPDX-License-Identifier: MIT
#include "cli/ConsoleWindow.h"

#include "cli/ProgressLine.h"

#include <string_view>

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr std::string_view kUpdating = "Updating ";
constexpr std::string_view kEllipsis = "...";
constexpr std::string_view kChecking = "Checking ";
constexpr std::string_view kForUpdates = " for updates...";
constexpr std::string_view kUpToDate = "Infobase is up-to-date.";
constexpr std::string_view kOutcome = "Update completed ";

}  // namespace

ConsoleWindow::ConsoleWindow(std::ostream& out, std::ostream& progress, bool showProgress,
                             std::function<bool()> abortRequested, ProgressTerminal terminal)
    : m_out(out), m_progress(progress), m_showProgress(showProgress),
      m_abortRequested(std::move(abortRequested)), m_terminal(std::move(terminal)),
      m_runStarted(m_terminal.now()) {}

void ConsoleWindow::AppendLog(std::string text) {
    ClearProgress();
    // The run names the file it downloads only in this line, just before the
    // download's progress begins.
    const bool updating = text.starts_with(kUpdating) && text.ends_with(kEllipsis) &&
                          text.size() >= kUpdating.size() + kEllipsis.size();
    const bool checking = text.starts_with(kChecking) && text.ends_with(kForUpdates);
    const bool outcome = text.starts_with(kOutcome);
    if (updating)
        m_fileName = text.substr(kUpdating.size(), text.size() - kUpdating.size() - kEllipsis.size());
    // Any line between "Updating" and the replace is a failure of the file.
    m_updating = updating;
    if (checking)
        ++m_summary.checked;
    if (outcome)
        m_summary.elapsed = m_terminal.now() - m_runStarted;
    if (m_quiet && (updating || checking || text == kUpToDate))
        return;
    m_out << text << '\n';
    m_out.flush();
}

void ConsoleWindow::SetProgressRange(std::int64_t high) {
    m_total = high;
    m_pos = 0;
    m_from = 0;
    m_started = m_terminal.now();
    m_lastDraw = {};
}

void ConsoleWindow::SetProgressPos(std::int64_t pos) {
    // Back to 0 once the file has been replaced.
    if (pos == 0 && m_updating) {
        m_updating = false;
        ++m_summary.updated;
        m_summary.bytes += m_pos - m_from;
    }
    m_pos = pos;
    if (pos == 0)
        ClearProgress();
    else
        DrawProgress();
}

void ConsoleWindow::EnableCheckButton(bool enable) {
    // Enabled again once a run has ended: no progress line outlives it.
    if (enable)
        ClearProgress();
}

void ConsoleWindow::NoteWaiting(const std::string& text) {
    // Standard output carries exactly the log lines.
    ClearProgress();
    m_progress << "norvane-cli: " << text << '\n';
    m_progress.flush();
}

void ConsoleWindow::NoteResume(std::int64_t from) {
    // The rate and the run's byte count are of what this run received.
    m_from = from;
    NoteWaiting("continuing the cut download at byte " + std::to_string(from));
}

int ConsoleWindow::PumpWaitingMessages() {
    if (m_bBusy && m_abortRequested())
        m_bBusy = 0;  // what the Abort button does
    return 1;
}

void ConsoleWindow::DrawProgress() {
    if (!m_showProgress)
        return;
    const auto now = m_terminal.now();
    if (now - m_lastDraw < kRedrawInterval)
        return;
    m_lastDraw = now;

    const ProgressSnapshot snapshot{m_fileName, m_pos, m_total, now - m_started, m_from};
    m_progress << '\r' << FormatProgressLine(snapshot, m_terminal.columns()) << "\033[K";
    m_progress.flush();
    m_progressShown = true;
}

void ConsoleWindow::ClearProgress() {
    if (!m_progressShown)
        return;
    m_progress << "\r\033[K";
    m_progress.flush();
    m_progressShown = false;
}

RunSummary ConsoleWindow::Summary() const {
    return m_summary;
}
