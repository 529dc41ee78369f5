#pragma once

#include "tests/support/RecordingWindow.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"
#include "update/UpdateRun.h"
#include "updatelist/UpdateList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// A working directory with norvane.ini, a test server and a recording front
// end; runs go through the real run, the real list and real HTTP.
class RunFixture : public ::testing::Test {
protected:
    RunFixture();

    // Writes norvane.ini: the server's base URL (or `base`), then the lines.
    void WriteList(const std::vector<std::string>& lines);
    void WriteListWithBase(const std::string& base, const std::vector<std::string>& lines);
    std::string ListFile() const;
    void Run();

    // The log lines from `from` on.
    std::vector<std::string> LogFrom(std::size_t from = 0) const;

    TempDir m_dir;
    ScopedCwd m_cwd{m_dir.path()};
    TestHttpServer m_server;
    RecordingWindow m_window;
    CUpdateList m_list{m_window};
    HttpSessionOptions m_options;
};
