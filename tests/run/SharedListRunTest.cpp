// SPDX-License-Identifier: MIT
// Runs that share their folder and list with other copies and with the
// user's editor: the folder lock and its wait, a list changed during and
// between runs, and empty lines.
#include "platform/FolderLock.h"
#include "tests/support/DropRoot.h"
#include "tests/support/HiddenFiles.h"
#include "tests/support/RefusedCalls.h"
#include "tests/support/WorkFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

const std::string kDate1 = "Mon, 10 Jul 2006 19:00:00 GMT";
const std::string kDate2 = "Tue, 11 Jul 2006 19:00:00 GMT";
const std::string kOld = "Sun, 01 Jan 2006 00:00:00 GMT";
const std::string kWaiting = "Waiting for another update in this folder to finish...";
const std::string kStillRunning = "Another update in this folder is still running; try again later.";
const std::string kFailed = "Update completed with one or more errors.";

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

    EXPECT_EQ(Run(), RunOutcome::Stopped);
    EXPECT_EQ(m_window.notes, std::vector<std::string>{kWaiting});
    EXPECT_EQ(m_window.log, (Lines{"Aborted by user.", "Update completed with one or more errors."}));
    EXPECT_EQ(m_server.requestCount(), 0u);
    EXPECT_TRUE(m_list.m_items.empty()) << "the list is read only under the lock";
    EXPECT_EQ(ListFile(), list);
    EXPECT_EQ(m_window.exitText, "Exit");
    EXPECT_TRUE(m_window.checkEnabled);
    EXPECT_EQ(m_window.busy, 0);
}

// A lock that is never given up ends the wait at the run's limit, so the
// limit only decides how long this takes.
TEST_F(SharedListRun, AWaitEndsAtItsLimitWithALineAndAPostponedOutcome) {
    WriteList({"a.dat\t" + kOld});
    const std::string list = ListFile();
    CFolderLock other(m_dir.path().string(), "norvane.ini");
    ASSERT_TRUE(other.TryLock());

    EXPECT_EQ(OnCheckForUpdates(m_list, m_window, m_options, std::chrono::milliseconds(200)),
              RunOutcome::Postponed);
    EXPECT_EQ(m_window.notes, std::vector<std::string>{kWaiting});
    EXPECT_EQ(m_window.log, (Lines{kStillRunning, kFailed}));
    EXPECT_EQ(m_server.requestCount(), 0u);
    EXPECT_EQ(ListFile(), list);
    EXPECT_EQ(m_window.exitText, "Exit");
    EXPECT_TRUE(m_window.checkEnabled);
    EXPECT_EQ(m_window.busy, 0);
}

// A child process that runs `hold` and then stays until it is killed; the
// first byte `hold` returns, or its whole text, is what the parent reads.
class HoldingChild {
public:
    explicit HoldingChild(const std::function<std::string()>& hold) {
        int report[2];
        if (::pipe(report) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(report[0]);
            const std::string said = hold() + "\n";
            (void)!::write(report[1], said.data(), said.size());
            for (;;)
                ::pause();
        }
        ::close(report[1]);
        char c = 0;
        while (::read(report[0], &c, 1) == 1 && c != '\n')
            m_said += c;
        ::close(report[0]);
    }
    ~HoldingChild() { Kill(); }
    HoldingChild(const HoldingChild&) = delete;
    HoldingChild& operator=(const HoldingChild&) = delete;

    const std::string& said() const { return m_said; }
    void Kill() {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    std::string m_said;
};

// A user who may read the folder and the list but not write either takes
// every lock a run could have waited for or failed on, the folder's flock,
// an flock and read locks on the list: the run neither waits nor notices.
TEST_F(SharedListRun, AUserWhoMayOnlyReadTheFolderCannotHoldARun) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a second uid needs root";
    m_server.setHandler(TestHttpServer::ServeFiles({{"/a.dat", {"new a", kDate1}}}));
    WriteList({"a.dat\t" + kOld});
    ::chmod(m_dir.path().c_str(), 0755);
    ::chmod(Ini().c_str(), 0644);

    HoldingChild reader([] {
        if (!DropRootInChild())
            return std::string("could not drop root");
        const int folder = ::open(".", O_RDONLY | O_DIRECTORY);
        if (folder < 0 || ::flock(folder, LOCK_EX | LOCK_NB) != 0)
            return std::string("no flock on the folder");
        const int list = ::open("norvane.ini", O_RDONLY);
        if (list < 0 || ::flock(list, LOCK_EX | LOCK_NB) != 0)
            return std::string("no flock on the list");
        struct flock range {};
        range.l_type = F_RDLCK;
        range.l_whence = SEEK_SET;
        if (::fcntl(list, F_OFD_SETLK, &range) != 0 || ::fcntl(list, F_SETLK, &range) != 0)
            return std::string("no read lock on the list");
        if (::open(".norvane.other", O_RDONLY | O_CREAT | O_EXCL, 0644) >= 0 || errno != EACCES)
            return std::string("a file was made in the folder");
        return std::string("holding");
    });
    ASSERT_EQ(reader.said(), "holding");
    // A wait would be a failure; it ends at once rather than at the limit.
    m_window.onPump = [](RecordingWindow& window) {
        if (!window.notes.empty())
            window.OnExit();
    };

    EXPECT_EQ(Run(), RunOutcome::Succeeded) << testing::PrintToString(m_window.log);
    EXPECT_TRUE(m_window.notes.empty());
    EXPECT_EQ(ReadFileBytesIfAny(m_dir / "a.dat"), "new a");
    EXPECT_TRUE(HiddenFilesIn(m_dir.path()).empty());
}

// A copy killed while it holds the lock holds nothing any more: its lock
// file stays, and the next run takes it at once and removes it.
TEST_F(SharedListRun, AKilledCopysLockIsTakenAtOnce) {
    m_server.setHandler(TestHttpServer::ServeFiles({{"/a.dat", {"new a", kDate1}}}));
    WriteList({"a.dat\t" + kOld});
    HoldingChild copy([this] {
        static std::optional<CFolderLock> lock;
        lock.emplace(m_dir.path().string(), "norvane.ini");
        return std::string(lock->TryLock() ? "holding" : "not taken");
    });
    ASSERT_EQ(copy.said(), "holding");
    const std::string lockFile = [this] {
        CFolderLock probe(m_dir.path().string(), "norvane.ini");
        EXPECT_FALSE(probe.TryLock()) << "the copy holds the lock";
        return probe.LockFilePath();
    }();
    copy.Kill();
    EXPECT_TRUE(std::filesystem::exists(lockFile));
    EXPECT_TRUE(lockFile.starts_with(std::getenv("XDG_RUNTIME_DIR"))) << "in the user's runtime folder";

    EXPECT_EQ(Run(), RunOutcome::Succeeded);
    EXPECT_TRUE(m_window.notes.empty());
    EXPECT_FALSE(std::filesystem::exists(lockFile));
    EXPECT_TRUE(HiddenFilesIn(m_dir.path()).empty());
}

// A user with no private lock folder (no runtime folder, a home he may not
// write, as in a sandbox that lets the run write only in the list's
// folder) takes turns through the lock file in the list's folder.
TEST_F(SharedListRun, WithoutAPrivateLockFolderTheListsFolderHoldsTheLock) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a second uid needs root";
    const std::filesystem::path folder = m_dir / "own";
    std::filesystem::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
    ::chmod(m_dir.path().c_str(), 0755);
    const ChildOutcome outcome = RunInChild([&](const RefuseCalls&) -> std::string {
        ::unsetenv("XDG_RUNTIME_DIR");
        ::unsetenv("XDG_CACHE_HOME");
        ::setenv("HOME", "/", 1);
        if (!DropRootInChild())
            return "could not drop root";
        CFolderLock first(folder.string(), "norvane.ini");
        CFolderLock second(folder.string(), "norvane.ini");
        if (!first.TryLock())
            return "the first copy took no lock";
        return first.LockFilePath() + (second.TryLock() ? " and the second too" : " alone");
    });
    EXPECT_EQ(outcome.text, std::string(CFolderLock::kLockFileName) + " alone");
    EXPECT_FALSE(std::filesystem::exists(folder / ".norvane.lock")) << "removed by the copy that held it";
}

// In a sticky folder another user can make any name the list's folder
// could hold: a lock file of every kind planted under the name runs once
// used there blocks no run, and is left alone.
TEST_F(SharedListRun, ALockFilePlantedInAStickyFolderBlocksNoRun) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's files need root to make";
    m_server.setHandler(TestHttpServer::ServeFiles({{"/a.dat", {"new a", kDate1}}}));
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 01777), 0);
    const std::string planted = (m_dir / CFolderLock::kLockFileName).string();
    const struct {
        const char* name;
        std::function<void()> make;
    } rows[] = {
        {"an empty file", [&] { WriteFileBytes(planted, ""); }},
        {"a private file",
         [&] {
             WriteFileBytes(planted, "");
             ::chmod(planted.c_str(), 0600);
         }},
        {"a FIFO", [&] { ::mkfifo(planted.c_str(), 0600); }},
        {"a folder", [&] { std::filesystem::create_directory(planted); }},
        {"a link", [&] { std::filesystem::create_symlink(Ini(), planted); }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(planted);
        row.make();
        ASSERT_EQ(::lchown(planted.c_str(), kNobody, kNobody), 0);
        WriteList({"a.dat\t" + kOld});
        std::filesystem::remove(m_dir / "a.dat");
        RecordingWindow window;
        CUpdateList fresh(window);

        EXPECT_EQ(OnCheckForUpdates(fresh, window, m_options), RunOutcome::Succeeded);
        EXPECT_EQ(window.log.back(), "Update completed successfully!");
        EXPECT_TRUE(window.notes.empty());
        EXPECT_EQ(ReadFileBytesIfAny(m_dir / "a.dat"), "new a");
        struct stat left {};
        EXPECT_EQ(::lstat(planted.c_str(), &left), 0) << "what is not ours is left alone";
        EXPECT_EQ(left.st_uid, kNobody);
    }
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
