// SPDX-License-Identifier: MIT
#include "cli/ConsoleWindow.h"

#include "cli/ProgressLine.h"
#include "update/LogLines.h"

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);

}  // namespace

// Members are initialised in the order of their declaration, so m_runStarted must stay declared
// after m_terminal, whose clock it reads. Both streams are held by reference and must outlive the
// window.
ConsoleWindow::ConsoleWindow(std::ostream& out, std::ostream& progress, bool showProgress,
                             std::function<bool()> abortRequested, ProgressTerminal terminal)
    : m_out(out), m_progress(progress), m_showProgress(showProgress),
      m_abortRequested(std::move(abortRequested)), m_terminal(std::move(terminal)),
      m_runStarted(m_terminal.now()) {}

void ConsoleWindow::OnRunEvent(const RunEvent& event) {
    const bool hasLine = LogLineOf(event, m_line);
    switch (event.kind) {
    case RunEventKind::checking:
        // Kept even when not quiet, but read only by a quiet failure, which writes it once however
        // many failures the file has.
        m_checking = m_line;
        m_checkingShown = false;
        break;
    case RunEventKind::downloadStarted:
        m_fileName = event.path;
        m_total = event.total;
        m_pos = event.from;
        m_from = event.from;
        m_started = m_terminal.now();
        // Back to the clock's epoch, so that a draw for the previous download does not hold back
        // the first one of this download.
        m_lastDraw = {};
        break;
    case RunEventKind::progress:
        m_pos = event.pos;
        DrawProgress();
        // Returning here, as for a hint, leaves m_afterFailure as it is, so that each of several
        // hints after one failure is written when quiet.
        return;
    case RunEventKind::replaced:
        ClearProgress();
        break;
    case RunEventKind::hint:
        WriteHint(event.text);
        return;
    case RunEventKind::failed:
        // Quiet, the failure names its file by the file's own line.
        if (m_quiet && !event.path.empty() && !m_checkingShown && !m_checking.empty()) {
            WriteLine(m_checking);
            m_checkingShown = true;
        }
        WriteLine(m_line);
        m_afterFailure = true;
        return;
    case RunEventKind::finished:
        ClearProgress();
        m_summary.checked = event.counts.checked;
        m_summary.updated = event.counts.updated;
        m_summary.bytes = event.counts.bytes;
        m_summary.reused = event.counts.reused;
        // Counted from the construction of the window, not from the first event.
        m_summary.elapsed = m_terminal.now() - m_runStarted;
        // Quiet drops the outcome line of a successful run only; any other outcome is still
        // written.
        if (hasLine && !(m_quiet && event.outcome == RunOutcome::Succeeded))
            WriteLine(m_line);
        m_afterFailure = false;
        return;
    default:
        break;
    }
    m_afterFailure = false;
    if (hasLine && !m_quiet)
        WriteLine(m_line);
}

void ConsoleWindow::WriteLine(const std::string& line) {
    // Both streams may share one terminal, where the line would otherwise be written onto the end
    // of the progress text.
    ClearProgress();
    m_out << line << '\n';
    m_out.flush();
}

void ConsoleWindow::WriteHint(std::string_view hint) {
    // Quiet, a note that nothing failed would keep the journal from staying empty.
    if (m_quiet && !m_afterFailure)
        return;
    // Standard output carries exactly the log lines.
    ClearProgress();
    m_progress << "norvane-cli: " << hint << '\n';
    m_progress.flush();
}

void ConsoleWindow::DrawProgress() {
    if (!m_showProgress)
        return;
    const auto now = m_terminal.now();
    // Drawn at 0 ms, the line ignores events at 40 and 90 ms and is drawn again from 100 ms on.
    // m_pos is updated regardless, so no progress is lost.
    if (now - m_lastDraw < kRedrawInterval)
        return;
    m_lastDraw = now;

    const ProgressSnapshot snapshot{m_fileName, m_pos, m_total, now - m_started, m_from};
    // The return goes back to the first column and the erase comes last, removing what a longer
    // earlier line left behind.
    m_progress << '\r' << FormatProgressLine(snapshot, m_terminal.columns()) << "\033[K";
    m_progress.flush();
    m_progressShown = true;
}

void ConsoleWindow::ClearProgress() {
    // Keeps escape sequences out of the stream when no progress line was drawn, as when it is not
    // a terminal.
    if (!m_progressShown)
        return;
    m_progress << "\r\033[K";
    m_progress.flush();
    m_progressShown = false;
}

RunSummary ConsoleWindow::Summary() const {
    return m_summary;
}
