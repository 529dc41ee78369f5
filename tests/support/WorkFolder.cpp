// SPDX-License-Identifier: MIT
#include "tests/support/WorkFolder.h"

#include <algorithm>
#include <chrono>

WorkFolderTest::WorkFolderTest() {
    // Short enough that a fault fails the test instead of stalling it.
    m_options.connectTimeout = std::chrono::seconds(5);
    m_options.idleTimeout = std::chrono::seconds(5);
}

std::string WorkFolderTest::ListText(const std::string& base, const Lines& lines) {
    std::string text = base + "\r\n";
    for (const auto& line : lines)
        text += line + "\r\n";
    return text;
}

void WorkFolderTest::WriteList(const Lines& lines) {
    WriteListWithBase(m_server.baseUrl(), lines);
}

void WorkFolderTest::WriteListWithBase(const std::string& base, const Lines& lines) {
    WriteFileBytes(Ini(), ListText(base, lines));
}

std::string WorkFolderTest::ListFile() const {
    return ReadFileBytes(Ini());
}

RunOutcome WorkFolderTest::Run() {
    return OnCheckForUpdates(m_list, m_window, m_options);
}

WorkFolderTest::Lines WorkFolderTest::RunInNewWindow(std::function<void(RecordingWindow&)> onPump) {
    RecordingWindow window;
    window.onPump = std::move(onPump);
    CUpdateList list(window);
    OnCheckForUpdates(list, window, m_options);
    return window.log;
}

WorkFolderTest::Lines WorkFolderTest::LogFrom(std::size_t from) const {
    return {m_window.log.begin() + static_cast<std::ptrdiff_t>(std::min(from, m_window.log.size())),
            m_window.log.end()};
}
