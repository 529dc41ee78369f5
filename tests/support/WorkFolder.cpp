// SPDX-License-Identifier: MIT
#include "tests/support/WorkFolder.h"

#include "tests/support/Patience.h"

#include <algorithm>
#include <chrono>

WorkFolderTest::WorkFolderTest() {
    // A test about a stall sets a short limit itself, against a server that
    // really stalls; no other outcome may depend on the machine's speed.
    m_options.connectTimeout = kPatience;
    m_options.idleTimeout = kPatience;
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
