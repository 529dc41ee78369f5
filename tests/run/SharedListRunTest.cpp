// SPDX-License-Identifier: MIT
// Runs that share their folder and list with other copies and with the
// user's editor: the folder lock and its wait, a list changed during and
// between runs, and empty lines.
#include "platform/FolderLock.h"
#include "tests/support/WorkFolder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

const std::string kDate1 = "Mon, 10 Jul 2006 19:00:00 GMT";
const std::string kDate2 = "Tue, 11 Jul 2006 19:00:00 GMT";
const std::string kOld = "Sun, 01 Jan 2006 00:00:00 GMT";
const std::string kWaiting = "Waiting for another update in this folder to finish...";

using SharedListRun = WorkFolderTest;

struct EmptyLineCase {
    const char* name;
    std::vector<std::string> lines;
};
void PrintTo(const EmptyLineCase& row, std::ostream* out) {
    *out << row.name;
}

class EmptyLines : public WorkFolderTest, public testing::WithParamInterface<EmptyLineCase> {};

// An empty line names no file: it is not requested, the run goes on, and the
// line stays in the list when it is saved.
TEST_P(EmptyLines, AreNotRequestedAndStayInTheList) {
    m_server.setHandler(
        TestHttpServer::ServeFiles({{"/a.dat", {"new a", kDate1}}, {"/b.dat", {"new b", kDate2}}}));
    WriteList(GetParam().lines);

    EXPECT_EQ(Run(), RunOutcome::Succeeded);
    std::vector<std::string> targets;
    for (const auto& request : m_server.requests())
        targets.push_back(request.target);
    EXPECT_EQ(targets, (std::vector<std::string>{"/a.dat", "/b.dat"}));
    EXPECT_EQ(m_window.log,
              (Lines{"Checking a.dat for updates...", "Updating a.dat...", "Checking b.dat for updates...",
                     "Updating b.dat...", "Update completed successfully!"}));
    Lines saved = GetParam().lines;
    for (auto& line : saved) {
        if (line.rfind("a.dat", 0) == 0)
            line = "a.dat\t" + kDate1;
        if (line.rfind("b.dat", 0) == 0)
            line = "b.dat\t" + kDate2;
    }
    EXPECT_EQ(ListFile(), ListText(m_server.baseUrl(), saved));
}

INSTANTIATE_TEST_SUITE_P(
    Table, EmptyLines,
    testing::Values(EmptyLineCase{"InTheMiddle", {"a.dat\t" + kOld, "", "b.dat\t" + kOld}},
                    EmptyLineCase{"AtTheEnd", {"a.dat\t" + kOld, "b.dat\t" + kOld, ""}},
                    EmptyLineCase{"SeveralEverywhere", {"", "a.dat\t" + kOld, "", "", "b.dat\t" + kOld, ""}}),
    [](const testing::TestParamInfo<EmptyLineCase>& test) { return test.param.name; });

// Another copy holds the folder: the run says so, keeps the window
// serviced, and starts once the other copy is done.
TEST_F(SharedListRun, WaitsForAnotherCopyAndSaysSo) {
    m_server.setHandler(TestHttpServer::ServeFiles({{"/a.dat", {"new a", kDate1}}}));
    WriteList({"a.dat\t" + kOld});
    std::optional<CFolderLock> other;
    other.emplace(m_dir.path().string(), "norvane.ini");
    ASSERT_TRUE(other->TryLock());
    std::size_t requestsWhileWaiting = 99;
    m_window.onPump = [&](RecordingWindow& window) {
        if (!other)
            return;
        EXPECT_EQ(window.notes, std::vector<std::string>{kWaiting});
        EXPECT_EQ(window.exitText, "Abort");
        EXPECT_FALSE(window.checkEnabled);
        requestsWhileWaiting = m_server.requestCount();
        other.reset();
    };

    EXPECT_EQ(Run(), RunOutcome::Succeeded);
    EXPECT_FALSE(other.has_value()) << "the wait pumped";
    EXPECT_EQ(requestsWhileWaiting, 0u);
    EXPECT_EQ(m_window.log.back(), "Update completed successfully!");
    EXPECT_EQ(ReadFileBytes(m_dir / "a.dat"), "new a");
    EXPECT_EQ(m_window.exitText, "Exit");
    EXPECT_TRUE(m_window.checkEnabled);
    EXPECT_EQ(m_window.busy, 0);
}

TEST_F(SharedListRun, AbortEndsTheWait) {
    WriteList({"a.dat\t" + kOld});
    const std::string list = ListFile();
    CFolderLock other(m_dir.path().string(), "norvane.ini");
    ASSERT_TRUE(other.TryLock());
    m_window.onPump = [](RecordingWindow& window) { window.OnExit(); };

    EXPECT_EQ(Run(), RunOutcome::Failed);
    EXPECT_EQ(m_window.notes, std::vector<std::string>{kWaiting});
    EXPECT_EQ(m_window.log, (Lines{"Aborted by user.", "Update completed with one or more errors."}));
    EXPECT_EQ(m_server.requestCount(), 0u);
    EXPECT_TRUE(m_list.m_items.empty()) << "the list is read only under the lock";
    EXPECT_EQ(ListFile(), list);
    EXPECT_EQ(m_window.exitText, "Exit");
    EXPECT_TRUE(m_window.checkEnabled);
    EXPECT_EQ(m_window.busy, 0);
}

// A line the user adds while the run downloads survives the run's save, and
// the next run in the same window reads the list again and checks it.
TEST_F(SharedListRun, LineAddedDuringARunIsKeptAndCheckedNext) {
    m_server.setHandler(
        TestHttpServer::ServeFiles({{"/a.dat", {"new a", kDate1}}, {"/b.dat", {"new b", kDate2}}}));
    WriteList({"a.dat\t" + kOld});
    bool added = false;
    m_window.onPump = [&](RecordingWindow&) {
        if (added)
            return;
        WriteList({"a.dat\t" + kOld, "b.dat\t" + kOld});
        added = true;
    };

    EXPECT_EQ(Run(), RunOutcome::Succeeded);
    ASSERT_TRUE(added);
    EXPECT_EQ(ListFile(), ListText(m_server.baseUrl(), {"a.dat\t" + kDate1, "b.dat\t" + kOld}));

    m_window.onPump = {};
    const std::size_t from = m_window.log.size();
    EXPECT_EQ(Run(), RunOutcome::Succeeded);
    EXPECT_EQ(LogFrom(from), (Lines{"Checking a.dat for updates...", "Infobase is up-to-date.",
                                    "Checking b.dat for updates...", "Updating b.dat...",
                                    "Update completed successfully!"}));
    EXPECT_EQ(ListFile(), ListText(m_server.baseUrl(), {"a.dat\t" + kDate1, "b.dat\t" + kDate2}));
}

// A date another copy recorded between two runs of one window is the one the
// window's next run sends, not the one it remembers.
TEST_F(SharedListRun, NextRunSendsTheDateAnotherCopyRecorded) {
    m_server.setHandler(TestHttpServer::ServeFiles({{"/a.dat", {"new a", kDate1}}}));
    WriteList({"a.dat\t" + kOld});
    ASSERT_EQ(Run(), RunOutcome::Succeeded);
    ASSERT_EQ(m_server.requests().back().header("If-Modified-Since"), kOld);

    WriteList({"a.dat\t" + kDate2});
    Run();
    EXPECT_EQ(m_server.requests().back().header("If-Modified-Since"), kDate2);
}

TEST_F(SharedListRun, UnchangedListIsNotReadAgain) {
    m_server.setHandler(TestHttpServer::ServeFiles({{"/a.dat", {"new a", kDate1}}}));
    WriteList({"a.dat\t" + kOld});
    ASSERT_EQ(Run(), RunOutcome::Succeeded);
    const CUpdateItem* item = m_list.m_items.at(0).get();
    ASSERT_EQ(Run(), RunOutcome::Succeeded);
    EXPECT_EQ(m_list.m_items.at(0).get(), item) << "the list in memory was reused";
    EXPECT_EQ(m_server.requests().back().header("If-Modified-Since"), kDate1);
}

}  // namespace
