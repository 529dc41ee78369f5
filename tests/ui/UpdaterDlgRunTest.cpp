// SPDX-License-Identifier: MIT
// The window driving real update runs against a test server on 127.0.0.1:
// buttons, busy flag, log, progress, abort and the ways out during a run.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/FolderLock.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/Patience.h"
#include "tests/support/ProxyForms.h"
#include "tests/support/WorkFolder.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/UpdaterDlg.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* kOldDate = "Mon, 01 Jan 2024 00:00:00 GMT";
constexpr const char* kNewDate = "Tue, 01 Dec 2026 10:00:00 GMT";

// What the window shows at one moment.
struct Snapshot {
    bool checkEnabled;
    std::string exitText;
    int busy;
    int progressMaximum;
    int progressValue;
    bool visible;
};

// Keeps what a widget showed the last time it painted.
class PaintRecorder : public QObject {
public:
    PaintRecorder(QWidget* widget, std::function<std::string()> state) : m_state(std::move(state)) {
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            last = m_state();
        return false;
    }
    std::string last;

private:
    std::function<std::string()> m_state;
};

class UpdaterDlgRun : public WorkFolderTest {
protected:
    UpdaterDlgRun() { fs::create_directory(m_data); }

    std::string LocalPath(const std::string& name) const { return (m_data / name).string(); }

    // norvane.ini naming each file under the data folder with the old date.
    void WriteDataList(const std::string& baseUrl, const std::vector<std::string>& names) {
        Lines lines;
        for (const std::string& name : names) {
            lines.push_back(LocalPath(name) + "\t" + kOldDate);
            WriteFileBytes(m_data / name, "old " + name);
        }
        WriteListWithBase(baseUrl, lines);
        m_listAsWritten = ListText(baseUrl, lines);
    }

    std::string LocalFile(const std::string& name) const { return ReadFileBytes(m_data / name); }

    // Dialog with short time-outs, so a fault fails the test instead of hanging it.
    void Prepare(CUpdaterDlg& dialog) {
        HttpSessionOptions options;
        options.connectTimeout = kPatience;
        options.idleTimeout = kPatience;
        dialog.SetHttpSessionOptions(options);
        QObject::connect(Progress(dialog), &QProgressBar::valueChanged,
                         [this](int value) { progressValues.push_back(value); });
    }

    static QPushButton* Check(CUpdaterDlg& dialog) {
        return Control<QPushButton>(dialog, "IDC_CHECK_UPDATES");
    }
    static QPushButton* Exit(CUpdaterDlg& dialog) { return Control<QPushButton>(dialog, "IDC_EXIT"); }
    static QProgressBar* Progress(CUpdaterDlg& dialog) {
        return Control<QProgressBar>(dialog, "IDC_PROGRESS");
    }
    static std::string LogText(CUpdaterDlg& dialog) {
        return Control<QPlainTextEdit>(dialog, "IDC_LOG")->toPlainText().toStdString();
    }
    static std::string HintText(CUpdaterDlg& dialog) {
        return Control<QLabel>(dialog, "hint")->text().toStdString();
    }
    // The pane as a person takes it: select all, copy, paste elsewhere.
    static std::string CopiedLog(CUpdaterDlg& dialog) {
        auto* log = Control<QPlainTextEdit>(dialog, "IDC_LOG");
        log->selectAll();
        log->copy();
        return QGuiApplication::clipboard()->text().toStdString();
    }
    static Snapshot Take(CUpdaterDlg& dialog) {
        return {Check(dialog)->isEnabled(),  Exit(dialog)->text().toStdString(), dialog.IsBusy(),
                Progress(dialog)->maximum(), Progress(dialog)->value(),          dialog.isVisible()};
    }
    static void Press(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    static std::string FocusName(CUpdaterDlg& dialog) {
        QWidget* focus = dialog.focusWidget();
        return focus ? focus->objectName().toStdString() : std::string();
    }

    // A body that arrives in many small pieces, so a run pumps many times.
    static TestHttpServer::Handler SlowFile(std::string body, std::size_t* requests = nullptr) {
        return [body = std::move(body), requests](const TestHttpServer::Request&) {
            if (requests)
                ++*requests;
            TestHttpServer::Reply reply = TestHttpServer::Reply::Ok(body, kNewDate);
            reply.chunkSize = 4096;
            reply.chunkDelay = 2ms;
            return reply;
        };
    }

    fs::path m_data = m_dir / "data";
    std::string m_listAsWritten;
    std::vector<int> progressValues;
};

}  // namespace

TEST_F(UpdaterDlgRun, ButtonsBusyFlagLogAndProgressThroughARun) {
    const std::string body(3 * 4095 + 1000, 'n');
    TestHttpServer server(TestHttpServer::ServeFiles({
        {"/files/book1.dat", {body, kNewDate}},
        {"/files/book2.dat", {"unchanged", kOldDate}},
    }));
    WriteDataList(server.url("/files/"), {"book1.dat", "book2.dat"});
    CUpdaterDlg dialog;
    Prepare(dialog);

    std::vector<Snapshot> atPumps;
    Snapshot after{};
    std::string logAfterFirst;
    const int result = ExecWith(dialog, [&] {
        // Sampled at every pump of the download loop.
        std::function<void()> sample = [&] {
            if (!dialog.IsBusy())
                return;  // the run has returned: this turn is the dialog's own loop
            atPumps.push_back(Take(dialog));
            Queue(&dialog, sample);
        };
        Queue(&dialog, sample);
        Press(Check(dialog));
        after = Take(dialog);
        logAfterFirst = LogText(dialog);
        Press(Check(dialog));  // a second run in the same window: everything is current now
        Press(Exit(dialog));
    });

    EXPECT_EQ(result, -1);
    ASSERT_FALSE(atPumps.empty());
    for (const Snapshot& s : atPumps) {
        EXPECT_FALSE(s.checkEnabled);
        EXPECT_EQ(s.exitText, "Abort");
        EXPECT_EQ(s.busy, 1);
        // Pumps also come while the run waits for the server, before the bar has a range.
        if (s.progressValue > 0) {
            EXPECT_EQ(s.progressMaximum, static_cast<int>(body.size()));
        }
    }

    EXPECT_TRUE(after.checkEnabled);
    EXPECT_EQ(after.exitText, "Exit");
    EXPECT_EQ(after.busy, 0);
    EXPECT_EQ(after.progressMaximum, static_cast<int>(body.size()));
    EXPECT_EQ(after.progressValue, 0);

    // Positions rise block by block to the length, then the bar is emptied.
    ASSERT_GE(progressValues.size(), 3u);
    EXPECT_EQ(progressValues.back(), 0);
    EXPECT_EQ(progressValues[progressValues.size() - 2], static_cast<int>(body.size()));
    for (std::size_t i = 1; i + 1 < progressValues.size(); ++i)
        EXPECT_GT(progressValues[i], progressValues[i - 1]);

    const std::string book1 = LocalPath("book1.dat");
    const std::string book2 = LocalPath("book2.dat");
    const std::string firstRun = "Checking " + book1 + " for updates...\nUpdating " + book1 +
                                 "...\nChecking " + book2 +
                                 " for updates...\nInfobase is up-to-date.\nUpdate completed successfully!\n";
    EXPECT_EQ(logAfterFirst, firstRun);
    EXPECT_EQ(LogText(dialog),
              firstRun + "Checking " + book1 + " for updates...\nInfobase is up-to-date.\nChecking " + book2 +
                  " for updates...\nInfobase is up-to-date.\nUpdate completed successfully!\n");
    EXPECT_EQ(dialog.LastRunOutcome(), RunOutcome::Succeeded);
    EXPECT_EQ(LocalFile("book1.dat"), body);
    EXPECT_EQ(LocalFile("book2.dat"), "old book2.dat");
    EXPECT_EQ(ListFile(), server.url("/files/") + "\r\n" + book1 + "\t" + kNewDate + "\r\n" + book2 + "\t" +
                              kOldDate + "\r\n");
}

TEST_F(UpdaterDlgRun, AbortDuringASlowDownloadStopsAfterThePieceInHand) {
    std::size_t requests = 0;
    TestHttpServer server(SlowFile(std::string(200 * 1024, 'n'), &requests));
    WriteDataList(server.url("/files/"), {"book1.dat", "book2.dat"});
    CUpdaterDlg dialog;
    Prepare(dialog);

    Snapshot afterPress{};
    Snapshot afterRun{};
    const int result = ExecWith(dialog, [&] {
        // A click handled at a pump of the download loop, once a piece is in.
        WhenDuringTheRun(
            dialog, [&] { return Progress(dialog)->value() > 0; },
            [&] {
                Press(Exit(dialog));
                afterPress = Take(dialog);
            });
        Press(Check(dialog));
        afterRun = Take(dialog);
        dialog.done(0);
    });

    EXPECT_EQ(result, 0) << "an abort leaves the window open";
    EXPECT_FALSE(afterPress.checkEnabled);
    EXPECT_EQ(afterPress.exitText, "Abort");
    EXPECT_EQ(afterPress.busy, 0);
    EXPECT_TRUE(afterPress.visible);

    EXPECT_TRUE(afterRun.checkEnabled);
    EXPECT_EQ(afterRun.exitText, "Exit");
    EXPECT_EQ(afterRun.busy, 0);
    EXPECT_TRUE(afterRun.visible);
    EXPECT_GT(afterRun.progressValue, 0) << "the bar keeps its last position";
    EXPECT_LT(afterRun.progressValue, 200 * 1024);

    const std::string book1 = LocalPath("book1.dat");
    EXPECT_EQ(LogText(dialog), "Checking " + book1 + " for updates...\nUpdating " + book1 +
                                   "...\nAborted by user.\nUpdate completed with one or more errors.\n");
    EXPECT_EQ(dialog.LastRunOutcome(), RunOutcome::Stopped);
    EXPECT_EQ(requests, 1u) << "the items after the aborted one are not queried";
    EXPECT_EQ(LocalFile("book1.dat"), "old book1.dat");
    EXPECT_EQ(ListFile(), m_listAsWritten);
}

TEST_F(UpdaterDlgRun, TwoPressesOfAbortAtOnePumpEndTheProgramAfterTheRun) {
    TestHttpServer server(SlowFile(std::string(200 * 1024, 'n')));
    WriteDataList(server.url("/files/"), {"book1.dat"});
    CUpdaterDlg dialog;
    Prepare(dialog);

    bool visibleAfterBothPresses = false;
    std::string logWhenRunReturned;
    const int result = ExecWith(dialog, [&] {
        WhenDuringTheRun(
            dialog, [&] { return Progress(dialog)->value() > 0; },
            [&] {
                Press(Exit(dialog));
                Press(Exit(dialog));
                visibleAfterBothPresses = dialog.isVisible();
            });
        Press(Check(dialog));
        logWhenRunReturned = LogText(dialog);
    });

    EXPECT_EQ(result, -1);
    EXPECT_TRUE(visibleAfterBothPresses) << "the program ends only once the run has returned";
    const std::string book1 = LocalPath("book1.dat");
    EXPECT_EQ(logWhenRunReturned, "Checking " + book1 + " for updates...\nUpdating " + book1 +
                                      "...\nAborted by user.\nUpdate completed with one or more errors.\n");
    EXPECT_EQ(LocalFile("book1.dat"), "old book1.dat");
    EXPECT_EQ(ListFile(), m_listAsWritten);
}

TEST_F(UpdaterDlgRun, ExitPressedWhileTheRunDoesNotPumpEndsTheProgramAfterIt) {
    // A base URL that cannot be split ends the run before it waits for
    // anything, so the run never pumps and the press waits in the queue.
    WriteDataList("", {"book1.dat"});
    CUpdaterDlg dialog;
    Prepare(dialog);

    Snapshot atPress{};
    const int result = ExecWith(dialog, [&] {
        Queue(&dialog, [&] {
            atPress = Take(dialog);
            Press(Exit(dialog));
        });
        Press(Check(dialog));
    });

    EXPECT_EQ(result, -1);
    EXPECT_TRUE(atPress.checkEnabled) << "the press waited until the run had returned";
    EXPECT_EQ(atPress.exitText, "Exit");
    EXPECT_EQ(LogText(dialog), "Error parsing URL.\nUpdate completed with one or more errors.\n");
}

TEST_F(UpdaterDlgRun, AbortWhileTheServerHoldsItsAnswerEndsTheRunAndTheWindowStays) {
    // The server takes the request and never answers it.
    TestHttpServer server([](const TestHttpServer::Request&) { return TestHttpServer::Reply::Stall(); });
    WriteDataList(server.url("/files/"), {"book1.dat", "book2.dat"});
    CUpdaterDlg dialog;
    Prepare(dialog);
    // What each control last painted, recorded as it paints.
    PaintRecorder exitPaints(Exit(dialog), [&] { return Exit(dialog)->text().toStdString(); });
    PaintRecorder checkPaints(Check(dialog), [&] { return Check(dialog)->isEnabled() ? "on" : "off"; });
    QPlainTextEdit* log = Control<QPlainTextEdit>(dialog, "IDC_LOG");
    PaintRecorder logPaints(log->viewport(), [&] { return LogText(dialog); });

    Snapshot atPress{};
    std::string paintedExit, paintedCheck, paintedLog;
    Snapshot afterRun{};
    bool answeredMeanwhile = true;
    const int result = ExecWith(dialog, [&] {
        WhenDuringTheRun(
            dialog, [&] { return server.requestCount() == 1; },
            [&] {
                atPress = Take(dialog);
                paintedExit = exitPaints.last;
                paintedCheck = checkPaints.last;
                paintedLog = logPaints.last;
                Press(Exit(dialog));
            });
        Press(Check(dialog));
        afterRun = Take(dialog);
        answeredMeanwhile = server.requestCount() != 1;
        // Now idle: the same button reads "Exit" and ends the program.
        Queue(&dialog, [&] { Press(Exit(dialog)); });
    });

    const std::string book1 = LocalPath("book1.dat");
    EXPECT_EQ(atPress.exitText, "Abort");
    EXPECT_FALSE(atPress.checkEnabled);
    EXPECT_EQ(atPress.busy, 1);
    EXPECT_EQ(paintedExit, "Abort") << "shown before the answer arrives";
    EXPECT_EQ(paintedCheck, "off");
    EXPECT_EQ(paintedLog, "Checking " + book1 + " for updates...\n");

    EXPECT_FALSE(answeredMeanwhile);
    EXPECT_TRUE(afterRun.visible) << "an abort leaves the window open";
    EXPECT_TRUE(afterRun.checkEnabled);
    EXPECT_EQ(afterRun.exitText, "Exit");
    EXPECT_EQ(afterRun.busy, 0);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(LogText(dialog),
              "Checking " + book1 +
                  " for updates...\nAborted by user.\nUpdate completed with one or more errors.\n");
    EXPECT_EQ(LocalFile("book1.dat"), "old book1.dat");
    EXPECT_EQ(ListFile(), m_listAsWritten);
}

TEST_F(UpdaterDlgRun, TheFocusLeavesTheButtonsDuringARunAndComesBackToCheckAfterIt) {
    TestHttpServer server(SlowFile(std::string(100 * 1024, 'n')));
    WriteDataList(server.url("/files/"), {"book1.dat"});
    CUpdaterDlg dialog;
    Prepare(dialog);

    std::string focusAtOpen, focusDuringRun, focusAfterRun;
    int busyAfterKeys = -1;
    const int result = ExecWith(dialog, [&] {
        focusAtOpen = FocusName(dialog);
        WhenDuringTheRun(
            dialog, [&] { return Progress(dialog)->value() > 0; },
            [&] {
                focusDuringRun = FocusName(dialog);
                // Space on the control that holds the focus presses nothing there.
                QTest::keyClick(dialog.focusWidget(), Qt::Key_Space);
                busyAfterKeys = dialog.IsBusy();
            });
        // Space on the focused "Check for Updates" starts the run.
        QTest::keyClick(Check(dialog), Qt::Key_Space);
        focusAfterRun = FocusName(dialog);
        dialog.done(0);
    });

    EXPECT_EQ(result, 0);
    EXPECT_EQ(focusAtOpen, "IDC_CHECK_UPDATES");
    EXPECT_EQ(focusDuringRun, "IDC_LOG");
    EXPECT_EQ(busyAfterKeys, 1) << "the key did not abort the run";
    EXPECT_EQ(focusAfterRun, "IDC_CHECK_UPDATES");
    EXPECT_EQ(LocalFile("book1.dat"), std::string(100 * 1024, 'n'));
}

TEST_F(UpdaterDlgRun, EscapeOrTheCloseBoxDuringARunAbortsItAndEndsTheProgramAfterIt) {
    struct Row {
        const char* name;
        std::function<void(CUpdaterDlg&)> act;
    };
    const Row rows[] = {
        {"Escape", [](CUpdaterDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"Escape in the log pane",
         [](CUpdaterDlg& d) { QTest::keyClick(Control<QWidget>(d, "IDC_LOG"), Qt::Key_Escape); }},
        {"the close box or Alt+F4", [](CUpdaterDlg& d) { d.close(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::size_t requests = 0;
        TestHttpServer server(SlowFile(std::string(200 * 1024, 'n'), &requests));
        WriteDataList(server.url("/files/"), {"book1.dat", "book2.dat"});
        CUpdaterDlg dialog;
        Prepare(dialog);

        Snapshot afterAct{};
        bool runReturnedBeforeTheEnd = false;
        const int result = ExecWith(dialog, [&] {
            WhenDuringTheRun(
                dialog, [&] { return Progress(dialog)->value() > 0; },
                [&] {
                    row.act(dialog);
                    afterAct = Take(dialog);
                });
            Press(Check(dialog));
            runReturnedBeforeTheEnd = true;
        });

        EXPECT_EQ(result, CUpdaterDlg::kResultCancel);
        EXPECT_EQ(afterAct.busy, 0) << "the run was not aborted";
        EXPECT_FALSE(afterAct.visible);
        EXPECT_TRUE(runReturnedBeforeTheEnd);
        const std::string book1 = LocalPath("book1.dat");
        EXPECT_EQ(LogText(dialog), "Checking " + book1 + " for updates...\nUpdating " + book1 +
                                       "...\nAborted by user.\nUpdate completed with one or more errors.\n");
        EXPECT_EQ(requests, 1u) << "the items after the aborted one are not queried";
        EXPECT_EQ(LocalFile("book1.dat"), "old book1.dat");
        EXPECT_EQ(ListFile(), m_listAsWritten);
    }
}

TEST_F(UpdaterDlgRun, EnterDuringARunDoesNothing) {
    const std::string body(200 * 1024, 'n');
    TestHttpServer server(SlowFile(body));
    WriteDataList(server.url("/files/"), {"book1.dat"});
    CUpdaterDlg dialog;
    Prepare(dialog);

    Snapshot afterEnter{};
    std::string focusAtEnter;
    Snapshot afterRun{};
    const int result = ExecWith(dialog, [&] {
        WhenDuringTheRun(
            dialog, [&] { return Progress(dialog)->value() > 0; },
            [&] {
                focusAtEnter = FocusName(dialog);
                QTest::keyClick(dialog.focusWidget(), Qt::Key_Return);
                QTest::keyClick(dialog.focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
                afterEnter = Take(dialog);
            });
        Press(Check(dialog));
        afterRun = Take(dialog);
        dialog.done(0);
    });

    EXPECT_EQ(result, 0);
    EXPECT_EQ(focusAtEnter, "IDC_LOG");
    EXPECT_EQ(afterEnter.busy, 1);
    EXPECT_TRUE(afterEnter.visible);
    EXPECT_TRUE(afterRun.visible);
    EXPECT_EQ(LocalFile("book1.dat"), body);
    const std::string book1 = LocalPath("book1.dat");
    EXPECT_EQ(LogText(dialog), "Checking " + book1 + " for updates...\nUpdating " + book1 +
                                   "...\nUpdate completed successfully!\n");
}

// The pane holds the failure's own line; the hint line says where the list
// was looked for and what to do, and only a missing list offers a folder.
TEST_F(UpdaterDlgRun, AListThatCannotBeReadGetsItsAdviceInTheHintLine) {
    const std::string lookedFor =
        "norvane.ini was looked for in " + fs::canonical(m_dir.path()).string() + ". ";
    struct Row {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        std::string log;
        std::string hint;
        bool chooseFolder;
    };
    const Row rows[] = {
        {"a folder named like the list", [](const auto& ini) { std::filesystem::create_directory(ini); },
         "Access to norvane.ini was denied.\n",
         lookedFor + "norvane.ini is a folder; the list must be a file", false},
        {"a list others may write",
         [](const auto& ini) {
             WriteFileBytes(ini, "http://127.0.0.1/\r\n");
             fs::permissions(ini, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                      fs::perms::group_write | fs::perms::others_read |
                                      fs::perms::others_write);
         },
         "Access to norvane.ini was denied.\n",
         lookedFor +
             "norvane.ini may be written by others (mode 0666); only a list no one else may change is "
             "read: chmod go-w norvane.ini",
         false},
        {"a link to nowhere",
         [](const auto& ini) { std::filesystem::create_symlink("gone/norvane.ini", ini); },
         "norvane.ini was not found.\n", lookedFor + "How to write one: man norvane-cli.", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(Ini());
        row.make(Ini());
        CUpdaterDlg dialog;
        Prepare(dialog);
        std::string log;
        std::string hint;
        bool chooseFolder = false;
        ExecWith(dialog, [&] {
            Press(Check(dialog));
            log = LogText(dialog);
            hint = HintText(dialog);
            chooseFolder = Control<QPushButton>(dialog, "chooseFolder")->isVisible();
            dialog.done(0);
        });
        EXPECT_EQ(log, row.log);
        EXPECT_EQ(hint, row.hint);
        EXPECT_EQ(chooseFolder, row.chooseFolder);
    }
}

// A failed answer names the URL asked for, and a 401 whether credentials were
// sent, in the hint line; the pane holds the run's own lines alone.
TEST_F(UpdaterDlgRun, AFailedAnswerNamesTheUrlInTheHintLine) {
    std::uint32_t status = 404;
    TestHttpServer server([&status](const TestHttpServer::Request&) {
        return TestHttpServer::Reply::Status(static_cast<int>(status));
    });
    const std::string url = server.url("/files/regions/north.dat");
    struct Row {
        std::uint32_t status;
        std::string base;
        std::string hint;
    };
    const Row rows[] = {
        {404, server.url("/files/regions/"), "asked for " + url},
        {401, server.url("/files/regions/"),
         url + " asks for credentials and none were sent; give them in the base URL "
               "(https://user:password@host/...) or in a line for 127.0.0.1 in ~/.netrc"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        status = row.status;
        WriteDataList(row.base, {"north.dat"});
        CUpdaterDlg dialog;
        Prepare(dialog);
        std::string hint;
        ExecWith(dialog, [&] {
            Press(Check(dialog));
            hint = HintText(dialog);
            dialog.done(0);
        });
        const std::string north = LocalPath("north.dat");
        EXPECT_EQ(LogText(dialog),
                  "Checking " + north + " for updates...\nError: HTTP request returned code " +
                      std::to_string(row.status) + ".\nUpdate completed with one or more errors.\n");
        EXPECT_EQ(hint, row.hint);
    }
}

// Started where there is no list, the window offers to choose the folder; the
// choice is entered as -C enters one and kept for the next start.
TEST_F(UpdaterDlgRun, ChooseFolderEntersTheFolderAndKeepsIt) {
    const fs::path books = m_dir / "books";
    fs::create_directory(books);
    const fs::path home = fs::current_path();
    CUpdaterDlg dialog;
    Prepare(dialog);
    dialog.SetFolderChooser([&books] { return QString::fromStdString(books.string()); });
    std::string hint;
    ExecWith(dialog, [&] {
        Press(Check(dialog));
        Press(Control<QPushButton>(dialog, "chooseFolder"));
        hint = HintText(dialog);
        dialog.done(0);
    });
    EXPECT_EQ(fs::current_path(), fs::canonical(books));
    EXPECT_EQ(hint, "norvane.ini is now looked for in " + fs::canonical(books).string());
    fs::current_path(home);
    EXPECT_TRUE(CUpdaterDlg::EnterRememberedFolder());
    EXPECT_EQ(fs::current_path(), fs::canonical(books));
    fs::current_path(home);
    QSettings(QString::fromUtf8(CUpdaterDlg::kSettingsOrganisation),
              QString::fromUtf8(CUpdaterDlg::kSettingsApplication))
        .remove(QString::fromUtf8(CUpdaterDlg::kFolderKey));
}

TEST_F(UpdaterDlgRun, APressWithTheListMissingSaysWhereItWasLookedForAndLeavesTheButtons) {
    CUpdaterDlg dialog;
    Prepare(dialog);
    std::vector<Snapshot> afterPresses;
    std::vector<std::string> logs;
    std::string hint;
    ExecWith(dialog, [&] {
        for (int i = 0; i < 2; ++i) {
            Press(Check(dialog));
            afterPresses.push_back(Take(dialog));
            logs.push_back(CopiedLog(dialog));
        }
        hint = HintText(dialog);
        dialog.done(0);
    });
    // The pane holds the run's own line alone; where the list was looked
    // for and how to write one stand beside it.
    const std::string once = "norvane.ini was not found.\n";
    const std::vector<std::string> expectedLogs = {once, once + once};
    EXPECT_EQ(logs, expectedLogs);
    EXPECT_EQ(hint, "norvane.ini was looked for in " + std::filesystem::canonical(m_dir.path()).string() +
                        ". How to write one: man norvane-cli.");
    EXPECT_EQ(dialog.LastRunOutcome(), RunOutcome::NotLoaded);
    for (const Snapshot& s : afterPresses) {
        EXPECT_TRUE(s.checkEnabled);
        EXPECT_EQ(s.exitText, "Exit");
        EXPECT_EQ(s.busy, 0);
        EXPECT_EQ(s.progressMaximum, 100);
        EXPECT_EQ(s.progressValue, 0);
        EXPECT_TRUE(s.visible);
    }
    EXPECT_TRUE(progressValues.empty());
}

// A line the user adds to the list while the window downloads survives the
// run's save, and the window's next run reads the list again and checks it.
TEST_F(UpdaterDlgRun, LineAddedDuringARunIsKeptAndCheckedByTheNextRun) {
    TestHttpServer server(TestHttpServer::ServeFiles({
        {"/files/book1.dat", {std::string(3 * 4095, 'n'), kNewDate}},
        {"/files/book2.dat", {"unchanged", kOldDate}},
    }));
    WriteDataList(server.url("/files/"), {"book1.dat"});
    WriteFileBytes(m_data / "book2.dat", "old book2.dat");
    const std::string book1 = LocalPath("book1.dat");
    const std::string book2 = LocalPath("book2.dat");
    const std::string added = book2 + "\t" + kOldDate;
    CUpdaterDlg dialog;
    Prepare(dialog);

    std::string listAfterFirst;
    std::string logAfterFirst;
    ExecWith(dialog, [&] {
        WhenDuringTheRun(
            dialog, [] { return true; },
            [&] {
                WriteListWithBase(server.url("/files/"), {book1 + "\t" + kOldDate, added});
            });
        Press(Check(dialog));
        listAfterFirst = ListFile();
        logAfterFirst = LogText(dialog);
        Press(Check(dialog));
        Press(Exit(dialog));
    });

    EXPECT_EQ(listAfterFirst, ListText(server.url("/files/"), {book1 + "\t" + kNewDate, added}));
    EXPECT_EQ(LogText(dialog),
              logAfterFirst + "Checking " + book1 + " for updates...\nInfobase is up-to-date.\nChecking " +
                  book2 + " for updates...\nInfobase is up-to-date.\nUpdate completed successfully!\n");
}

// Another copy runs in the folder: the hint line says the window waits, and
// Abort ends the wait with the run's usual lines.
TEST_F(UpdaterDlgRun, WaitForAnotherCopyIsLoggedAndAbortEndsIt) {
    std::size_t requests = 0;
    TestHttpServer server(SlowFile("new", &requests));
    WriteDataList(server.url("/files/"), {"book1.dat"});
    CFolderLock other(m_dir.path().string(), "norvane.ini");
    ASSERT_TRUE(other.TryLock());
    CUpdaterDlg dialog;
    Prepare(dialog);

    Snapshot waiting{};
    std::string waitingHint;
    Snapshot afterRun{};
    ExecWith(dialog, [&] {
        WhenDuringTheRun(
            dialog, [] { return true; },
            [&] {
                waiting = Take(dialog);
                waitingHint = HintText(dialog);
                Press(Exit(dialog));
            });
        Press(Check(dialog));
        afterRun = Take(dialog);
        dialog.done(0);
    });

    EXPECT_FALSE(waiting.checkEnabled);
    EXPECT_EQ(waiting.exitText, "Abort");
    EXPECT_EQ(waitingHint, "Waiting for another update in this folder to finish...");
    EXPECT_EQ(LogText(dialog), "Aborted by user.\nUpdate completed with one or more errors.\n");
    EXPECT_TRUE(afterRun.checkEnabled);
    EXPECT_EQ(afterRun.exitText, "Exit");
    EXPECT_EQ(afterRun.busy, 0);
    EXPECT_EQ(requests, 0u);
    EXPECT_EQ(ListFile(), m_listAsWritten);
}

// The log pane shows no proxy's user name or password, whether libcurl
// repeats the proxy's URL (a port out of range), the proxy refuses, or the
// URL is not used at all.
TEST_F(UpdaterDlgRun, TheLogPaneShowsNoProxysUserNameOrPassword) {
    WriteDataList(m_server.baseUrl(), {"book1.dat"});
    RefusingPort refusing;
    std::map<std::string, std::string> environment;
    CUpdaterDlg dialog;
    Prepare(dialog);
    HttpSessionOptions options;
    options.connectTimeout = kPatience;
    options.environment = [&environment](const char* name) -> const char* {
        const auto found = environment.find(name);
        return found == environment.end() ? nullptr : found->second.c_str();
    };
    dialog.SetHttpSessionOptions(options);
    std::vector<ProxyForm> forms = ProxyForms("99999");
    for (const ProxyForm& form : ProxyForms(std::to_string(refusing.port())))
        forms.push_back(form);

    ExecWith(dialog, [&] {
        for (const ProxyForm& form : forms) {
            environment = {{form.variable, form.url}};
            Press(Check(dialog));
        }
        dialog.done(0);
    });

    const std::string log = LogText(dialog);
    std::size_t failed = 0;
    for (std::size_t at = 0;
         (at = log.find("Update completed with one or more errors.", at)) != std::string::npos; ++at)
        ++failed;
    EXPECT_EQ(failed, forms.size()) << log;
    for (const std::string& part : kProxySecretParts)
        EXPECT_EQ(log.find(part), std::string::npos) << log;
    EXPECT_EQ(m_server.requestCount(), 0u);
}
