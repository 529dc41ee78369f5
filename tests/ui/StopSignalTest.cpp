// SPDX-License-Identifier: MIT
// SIGTERM and SIGHUP (a stopped service, logout, shutdown) end the window
// program as Abort followed by the close box would: a run stops after the
// piece in hand and removes its staging file, and the program ends.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "app/UpdaterApp.h"
#include "tests/support/HiddenFiles.h"
#include "tests/support/WorkFolder.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/UpdaterDlg.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kOldDate = "Mon, 01 Jan 2024 00:00:00 GMT";
constexpr const char* kNewDate = "Tue, 01 Dec 2026 10:00:00 GMT";

struct SignalCase {
    const char* name;
    int signal;
};
void PrintTo(const SignalCase& row, std::ostream* out) {
    *out << row.name;
}

class StopSignal : public WorkFolderTest, public testing::WithParamInterface<SignalCase> {
protected:
    StopSignal() { fs::create_directory(m_data); }

    std::string LocalPath(const std::string& name) const { return (m_data / name).string(); }

    // norvane.ini naming each file under the data folder with the old date.
    void WriteDataList(const std::vector<std::string>& names) {
        Lines lines;
        for (const std::string& name : names) {
            lines.push_back(LocalPath(name) + "\t" + kOldDate);
            WriteFileBytes(m_data / name, "old " + name);
        }
        WriteList(lines);
        m_listAsWritten = ListFile();
    }

    // A body in many small pieces, so the run pumps many times.
    void ServeSlowly(std::size_t size) {
        m_server.setHandler([this, size](const TestHttpServer::Request&) {
            ++m_requests;
            TestHttpServer::Reply reply = TestHttpServer::Reply::Ok(std::string(size, 'n'), kNewDate);
            reply.chunkSize = 4096;
            reply.chunkDelay = 2ms;
            return reply;
        });
    }

    fs::path m_data = m_dir / "data";
    std::string m_listAsWritten;
    std::size_t m_requests = 0;
};

// Whether process pid has a handler of its own for signal.
bool Catches(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("SigCgt:"))
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0;
    }
    return false;
}

}  // namespace

TEST_P(StopSignal, DuringADownloadStopsTheRunAfterThePieceInHandAndEndsTheProgram) {
    ServeSlowly(200 * 1024);
    WriteDataList({"book1.dat", "book2.dat"});
    CUpdaterApp app;
    bool stagingWhenSent = false;
    bool visibleAfterRun = true;
    std::string logAfterRun;
    EXPECT_FALSE(StartWith(app, [&](CUpdaterDlg& dialog) {
        auto* progress = Control<QProgressBar>(dialog, "IDC_PROGRESS");
        WhenDuringTheRun(
            dialog, [progress] { return progress->value() > 0; },
            [&] {
                stagingWhenSent = IsStagingIn(::getpid(), m_data, "book1.dat");
                ASSERT_EQ(::raise(GetParam().signal), 0);
            });
        QTest::mouseClick(Control<QPushButton>(dialog, "IDC_CHECK_UPDATES"), Qt::LeftButton);
        visibleAfterRun = dialog.isVisible();
        logAfterRun = Control<QPlainTextEdit>(dialog, "IDC_LOG")->toPlainText().toStdString();
    }));

    EXPECT_TRUE(stagingWhenSent) << "sent mid-download";
    EXPECT_FALSE(visibleAfterRun);
    const std::string book1 = LocalPath("book1.dat");
    EXPECT_EQ(logAfterRun, "Checking " + book1 + " for updates...\nUpdating " + book1 +
                               "...\nAborted by user.\nUpdate completed with one or more errors.\n");
    EXPECT_EQ(m_requests, 1u) << "the items after the aborted one are not queried";
    EXPECT_TRUE(HiddenFilesIn(m_data).empty());
    EXPECT_EQ(ReadFileBytes(m_data / "book1.dat"), "old book1.dat");
    EXPECT_EQ(ListFile(), m_listAsWritten);
}

TEST_P(StopSignal, WithNoRunEndsTheProgramAsTheCloseBoxDoes) {
    WriteDataList({"book1.dat"});
    CUpdaterApp app;
    EXPECT_FALSE(StartWith(app, [](CUpdaterDlg&) { ASSERT_EQ(::raise(GetParam().signal), 0); }));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(ListFile(), m_listAsWritten);
}

// The real program, signalled from outside once its handler is in place.
TEST_P(StopSignal, EndsTheRealProgramWithTheStatusOfANormalExit) {
    WriteDataList({"book1.dat"});
    const pid_t pid = ::fork();
    if (pid == 0) {
        // QT_QPA_PLATFORM=offscreen comes from the test's environment.
        ::execl(NORVANE_PATH, NORVANE_PATH, "-C", m_dir.path().c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    pid_t ended = 0;
    // Until then the signal's default action would end it; the watchdog
    // bounds the wait.
    while (!Catches(pid, GetParam().signal) && (ended = ::waitpid(pid, &status, WNOHANG)) == 0)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(ended, 0) << "ended on its own, status " << status;
    ASSERT_EQ(::kill(pid, GetParam().signal), 0);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);

    EXPECT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFileBytes(m_data / "book1.dat"), "old book1.dat");
    EXPECT_EQ(ListFile(), m_listAsWritten);
    EXPECT_TRUE(HiddenFilesIn(m_dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal,
                         testing::Values(SignalCase{"SIGTERM", SIGTERM}, SignalCase{"SIGHUP", SIGHUP}),
                         [](const testing::TestParamInfo<SignalCase>& test) { return test.param.name; });
