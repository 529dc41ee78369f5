/*
 * Writes the list file into the test's folder, drives a run over the fixture's own list, window
 * and options, and reads the results back. The list must be written before the run that should see
 * it.
 */
#include "tests/run/RunFixture.h"

#include <chrono>

RunFixture::RunFixture() {
    m_options.connectTimeout = std::chrono::seconds(5);
    m_options.idleTimeout = std::chrono::seconds(5);
}

void RunFixture::WriteList(const std::vector<std::string>& lines) { WriteListWithBase(m_server.baseUrl(), lines); }

void RunFixture::WriteListWithBase(const std::string& base, const std::vector<std::string>& lines) {
    std::string text = base + "\r\n";
    for (const auto& line : lines)
        text += line + "\r\n";
    WriteFileBytes(m_dir / CUpdateList::kFileName, text);
}

std::string RunFixture::ListFile() const { return ReadFileBytes(m_dir / CUpdateList::kFileName); }

void RunFixture::Run() { OnCheckForUpdates(m_list, m_window, m_options); }

std::vector<std::string> RunFixture::LogFrom(std::size_t from) const {
    // A start past the end is clamped to the log's size and gives an empty result.
    return {m_window.log.begin() + static_cast<std::ptrdiff_t>(std::min(from, m_window.log.size())),
            m_window.log.end()};
}
