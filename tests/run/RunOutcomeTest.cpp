// SPDX-License-Identifier: MIT
// The run says how it ended, and its last log line agrees.
#include "tests/support/WorkFolder.h"
#include "update/UpdateRun.h"

#include <filesystem>
#include <functional>
#include <string>

namespace fs = std::filesystem;
using Reply = TestHttpServer::Reply;

namespace {

const std::string kDate = "Mon, 10 Jul 2006 19:00:00 GMT";
constexpr const char* kSucceededLine = "Update completed successfully!";
constexpr const char* kFailedLine = "Update completed with one or more errors.";

class RunOutcomeTest : public WorkFolderTest {};

TEST_F(RunOutcomeTest, EachWayARunEndsGivesItsOutcome) {
    // Each row arranges the folder, server and window for one way to end, and the loop checks the
    // returned outcome and the log together.
    struct Row {
        const char* name;
        // Writes norvane.ini (or not) and scripts the server and the window.
        std::function<void(RecordingWindow&)> arrange;
        RunOutcome outcome;
    };
    const Row rows[] = {
        {"no list", [](RecordingWindow&) {}, RunOutcome::NotLoaded},
        {"only a base URL", [this](RecordingWindow&) { WriteList({}); }, RunOutcome::Succeeded},
        {"every file current",
         [this](RecordingWindow&) {
             m_server.setHandler([](const TestHttpServer::Request&) { return Reply::Status(304); });
             WriteFileBytes(m_dir / "a.dat", "current");
             WriteList({"a.dat\t" + kDate, "b.dat\t" + kDate});
         },
         RunOutcome::Succeeded},
        {"a file replaced",
         [this](RecordingWindow&) {
             m_server.setHandler([](const TestHttpServer::Request&) { return Reply::Ok("new", kDate); });
             WriteList({"a.dat"});
         },
         RunOutcome::Succeeded},
        {"an unexpected status, then a current file",
         [this](RecordingWindow&) {
             m_server.setHandler([](const TestHttpServer::Request& r) {
                 // The failure comes first and the current file second, so a later success must
                 // not hide the earlier error.
                 return r.target == "/a.dat" ? Reply::Status(404) : Reply::Status(304);
             });
             WriteList({"a.dat\t" + kDate, "b.dat\t" + kDate});
         },
         RunOutcome::Failed},
        {"a failed save, then a current file",
         [this](RecordingWindow&) {
             m_server.setHandler([](const TestHttpServer::Request& r) {
                 return r.target == "/a.dat" ? Reply::Ok("new", kDate) : Reply::Status(304);
             });
             WriteList({"a.dat", "b.dat\t" + kDate});
             // The list is made read-only after it has been written. The download itself can
             // succeed, but its new date cannot be recorded, and that alone must fail the run.
             fs::permissions(Ini(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         },
         RunOutcome::Failed},
        {"an unusable base URL",
         [this](RecordingWindow&) { WriteListWithBase("not a url", {"a.dat\t" + kDate}); },
         RunOutcome::Failed},
        {"an abort",
         [this](RecordingWindow& window) {
             m_server.setHandler(
                 [](const TestHttpServer::Request&) { return Reply::Ok(std::string(20000, 'n'), kDate); });
             WriteList({"a.dat"});
             // The first time the run services the window, the window asks it to stop.
             window.onPump = [](RecordingWindow& w) { w.OnExit(); };
         },
         RunOutcome::Stopped},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts without a list. This also takes away the read-only file of the failed
        // save, so the next row can write a new one.
        fs::remove(Ini());
        fs::remove(m_dir / "a.dat");
        // The rows that answer 304 for b.dat need it on disk as the current file.
        WriteFileBytes(m_dir / "b.dat", "current");
        // A fresh window per row keeps the log of one row, and the abort set through onPump, out
        // of the next.
        RecordingWindow window;
        row.arrange(window);
        CUpdateList list(window);

        EXPECT_EQ(OnCheckForUpdates(list, window, m_options), row.outcome);

        // Reading the last line of an empty log would be undefined, so the row must stop here if
        // nothing was logged.
        ASSERT_FALSE(window.log.empty());
        switch (row.outcome) {
        case RunOutcome::NotLoaded:
            EXPECT_EQ(window.log, (Lines{"norvane.ini was not found."}));
            EXPECT_TRUE(window.busyHistory.empty()) << "the run never started";
            break;
        case RunOutcome::Succeeded:
            EXPECT_EQ(window.log.back(), kSucceededLine);
            break;
        // The outcomes in this group share one closing line, so the log alone does not tell a stop
        // from a failure; the returned value does.
        case RunOutcome::Failed:
        case RunOutcome::NotReached:
        case RunOutcome::Postponed:
        case RunOutcome::Stopped:
            EXPECT_EQ(window.log.back(), kFailedLine);
            break;
        }
    }
}

// The three runs share the fixture's window and list, so neither the missing list nor the error
// status may carry over: after NotLoaded the list is loaded, and after Failed the last run
// succeeds.
TEST_F(RunOutcomeTest, TheFixtureRunReturnsTheOutcomeOfEachRun) {
    EXPECT_EQ(Run(), RunOutcome::NotLoaded);
    m_server.setHandler([](const TestHttpServer::Request&) { return Reply::Status(500); });
    WriteList({"a.dat\t" + kDate});
    EXPECT_EQ(Run(), RunOutcome::Failed);
    // The file is put in place before the last run because its 304 brings no content.
    WriteFileBytes(m_dir / "a.dat", "current");
    m_server.setHandler([](const TestHttpServer::Request&) { return Reply::Status(304); });
    EXPECT_EQ(Run(), RunOutcome::Succeeded) << "a second run in the same window starts afresh";
}

}  // namespace
