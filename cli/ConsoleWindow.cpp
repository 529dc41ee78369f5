// SPDX-License-Identifier: MIT
#include "cli/ConsoleWindow.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
constexpr int kBarWidth = 30;

}  // namespace

std::string FormatBytes(std::int64_t bytes) {
    static constexpr std::array<const char*, 5> kUnits = {"B", "KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < kUnits.size()) {
        value /= 1024.0;
        ++unit;
    }
    std::array<char, 32> text{};
    if (unit == 0)
        std::snprintf(text.data(), text.size(), "%lld B", static_cast<long long>(bytes));
    else
        std::snprintf(text.data(), text.size(), "%.1f %s", value, kUnits[unit]);
    return text.data();
}

ConsoleWindow::ConsoleWindow(std::ostream& out, std::ostream& progress, bool showProgress,
                             std::function<bool()> abortRequested)
    : m_out(out), m_progress(progress), m_showProgress(showProgress),
      m_abortRequested(std::move(abortRequested)) {}

void ConsoleWindow::AppendLog(std::string text) {
    ClearProgress();
    m_out << text << '\n';
    m_out.flush();
}

void ConsoleWindow::SetProgressRange(std::int64_t high) {
    m_total = high;
    m_pos = 0;
    m_started = std::chrono::steady_clock::now();
    m_lastDraw = {};
}

void ConsoleWindow::SetProgressPos(std::int64_t pos) {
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

int ConsoleWindow::PumpWaitingMessages() {
    if (m_bBusy && m_abortRequested())
        m_bBusy = 0;  // what the Abort button does
    return 1;
}

void ConsoleWindow::DrawProgress() {
    if (!m_showProgress)
        return;
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastDraw < kRedrawInterval)
        return;
    m_lastDraw = now;

    const double seconds = std::chrono::duration<double>(now - m_started).count();
    const auto rate = static_cast<std::int64_t>(seconds > 0 ? static_cast<double>(m_pos) / seconds : 0);
    std::string line = "\r[";
    if (m_total > 0) {
        const auto filled = static_cast<int>(kBarWidth * std::min(1.0, static_cast<double>(m_pos) / m_total));
        line += std::string(filled, '#') + std::string(kBarWidth - filled, ' ');
        line += "] " + FormatBytes(m_pos) + " / " + FormatBytes(m_total);
    } else {
        line += std::string(kBarWidth, '?') + "] " + FormatBytes(m_pos);
    }
    line += "  " + FormatBytes(rate) + "/s\033[K";
    m_progress << line;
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
