// SPDX-License-Identifier: MIT
#pragma once

#include "http/HttpOptions.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"
#include "update/UpdateRun.h"
#include "updatelist/UpdateList.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// The working-folder fixture every test binary shares: a fresh temporary
// folder made the working directory, a test server on a loopback port, and a
// recording front end with the list over it. Runs go through the real run,
// the real list file and real HTTP.
class WorkFolderTest : public testing::Test {
protected:
    using Lines = std::vector<std::string>;

    WorkFolderTest();

    // norvane.ini in the folder, and its full path as failures name it.
    std::filesystem::path Ini() const { return m_dir / CUpdateList::kFileName; }
    std::string IniFullPath() const { return Ini().string(); }

    // The text of norvane.ini: the base URL, then the lines, with CR LF ends.
    static std::string ListText(const std::string& base, const Lines& lines);
    // Writes norvane.ini with the server's base URL, or with `base`.
    void WriteList(const Lines& lines);
    void WriteListWithBase(const std::string& base, const Lines& lines);
    std::string ListFile() const;

    // A run in m_window over m_list.
    RunOutcome Run();
    // A run as the next start of the program makes it: a new window and a
    // new list read from norvane.ini; onPump runs inside each pump. Returns
    // that window's log.
    Lines RunInNewWindow(std::function<void(RecordingWindow&)> onPump = {});
    // m_window's log lines from `from` on.
    Lines LogFrom(std::size_t from = 0) const;

    TempDir m_dir;
    ScopedCwd m_cwd{m_dir.path()};
    TestHttpServer m_server;
    RecordingWindow m_window;
    CUpdateList m_list{m_window};
    HttpSessionOptions m_options;
};
