#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/RecordingWindow.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"
#include "update/UpdateRun.h"
#include "updatelist/UpdateList.h"

// Set up once in main(), before any thread starts: a mount namespace of this
// process alone, so a tmpfs mounted by a test never outlives the process.
// Empty when it exists, else why it could not be made.
void PreparePrivateMounts();
const std::string& PrivateMountsRefusal();

// A tmpfs of a few pages over a folder, within the private mount namespace.
class SmallTmpfs {
public:
    SmallTmpfs(const std::filesystem::path& folder, std::size_t bytes);
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    // Empty once mounted, else why it is not.
    const std::string& refusal() const { return m_refusal; }
    // Takes every free page with a file named "filler".
    void Fill() const;

private:
    std::filesystem::path m_folder;
    bool m_mounted = false;
    std::string m_refusal;
};

// A working directory with norvane.ini, a test server and a recording front
// end, for runs through the real run, list and HTTP client.
class FaultRunTest : public testing::Test {
protected:
    using Reply = TestHttpServer::Reply;
    using Lines = std::vector<std::string>;

    FaultRunTest();

    // norvane.ini: the base URL, then the lines, with CR LF ends.
    static std::string ListText(const std::string& base, const Lines& lines);
    void WriteList(const std::string& base, const Lines& lines);
    std::string ListFile() const;
    // A run in a fresh window and list; returns its log.
    Lines Run();

    TempDir m_dir;
    ScopedCwd m_cwd{m_dir.path()};
    TestHttpServer m_server;
    HttpSessionOptions m_options;
    std::function<void(RecordingWindow&)> m_onPump;
};

// True when any byte is a control byte other than TAB.
bool HoldsControlBytes(const std::string& text);
