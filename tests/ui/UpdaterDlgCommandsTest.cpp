// SPDX-License-Identifier: MIT
// How the idle window ends, and the keys it answers itself.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "tests/support/WorkFolder.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/UpdaterDlg.h"

namespace {

// Sends synthetic clicks and key presses to the updater window and checks either the result its
// run ends with or that it stays open. Each test builds a fresh dialog and hands ExecWith a
// callback that acts while the window is up; what the callback sees is copied to locals and
// checked after the run has returned. Where the input is meant to leave the window open, the
// callback has to call done(0) itself to end the run.
struct EndingRow {
    const char* name;
    std::function<void(CUpdaterDlg&)> act;
    int result;
};

void ClickControl(CUpdaterDlg& dialog, const char* name) {
    QTest::mouseClick(Control<QPushButton>(dialog, name), Qt::LeftButton);
}

// QTest delivers the key straight to the control it is given, so the focus is set separately to
// put the window in the state a real key press would find.
void KeyOn(CUpdaterDlg& dialog, const char* name, Qt::Key key,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* control = Control<QWidget>(dialog, name);
    control->setFocus();
    QTest::keyClick(control, key, modifiers);
}

}  // namespace

TEST(UpdaterDlgEnding, EachWayOutWhileIdleEndsWithItsResultAndHidesTheWindow) {
    // Exit gives -1 however it is pressed, Escape and closing give 2, and Enter gives 1 only from
    // the log pane: on Exit the button takes Enter as a press.
    const EndingRow rows[] = {
        {"Exit clicked", [](CUpdaterDlg& d) { ClickControl(d, "IDC_EXIT"); }, -1},
        {"Space on Exit", [](CUpdaterDlg& d) { KeyOn(d, "IDC_EXIT", Qt::Key_Space); }, -1},
        {"Enter on Exit", [](CUpdaterDlg& d) { KeyOn(d, "IDC_EXIT", Qt::Key_Return); }, -1},
        {"Escape on a button", [](CUpdaterDlg& d) { KeyOn(d, "IDC_CHECK_UPDATES", Qt::Key_Escape); }, 2},
        {"Escape in the log pane", [](CUpdaterDlg& d) { KeyOn(d, "IDC_LOG", Qt::Key_Escape); }, 2},
        {"the close box or Alt+F4", [](CUpdaterDlg& d) { d.close(); }, 2},
        {"Enter in the log pane", [](CUpdaterDlg& d) { KeyOn(d, "IDC_LOG", Qt::Key_Return); }, 1},
        {"keypad Enter in the log pane",
         [](CUpdaterDlg& d) { KeyOn(d, "IDC_LOG", Qt::Key_Enter, Qt::KeypadModifier); }, 1},
    };
    for (const EndingRow& row : rows) {
        SCOPED_TRACE(row.name);
        CUpdaterDlg dialog;
        bool hiddenAtOnce = false;
        const int result = ExecWith(dialog, [&] {
            row.act(dialog);
            // Read right after the action, inside the run: once ExecWith has returned, a hidden
            // window would no longer show when it was hidden.
            hiddenAtOnce = !dialog.isVisible();
        });
        EXPECT_EQ(result, row.result);
        EXPECT_TRUE(hiddenAtOnce);
    }
}

TEST(UpdaterDlgEnding, ExitWhileIdleDecidesByTheBusyFlagNotByTheButtonText) {
    CUpdaterDlg dialog;
    const int result = ExecWith(dialog, [&] {
        // Only the text says "Abort"; the busy flag is still 0, so the click has to end the run.
        dialog.SetExitButtonText("Abort");
        ClickControl(dialog, "IDC_EXIT");
    });
    EXPECT_EQ(result, -1);
}

TEST(UpdaterDlgEnding, ExitWhileBusyOnlyClearsTheBusyFlag) {
    CUpdaterDlg dialog;
    bool stillOpen = false;
    // Starts at a value the check below rejects, so a callback that never ran cannot pass.
    int busyAfter = -1;
    const int result = ExecWith(dialog, [&] {
        dialog.SetBusy(1);
        ClickControl(dialog, "IDC_EXIT");
        stillOpen = dialog.isVisible();
        busyAfter = dialog.IsBusy();
        dialog.done(0);
    });
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(busyAfter, 0);
    EXPECT_EQ(result, 0);
}

TEST(UpdaterDlgKeys, F1WithoutShiftCtrlOrAltIsTheHelpCommand) {
    struct Row {
        const char* name;
        Qt::KeyboardModifiers modifiers;
        int helpCommands;
    };
    const Row rows[] = {
        {"F1", Qt::NoModifier, 1},
        {"Shift+F1", Qt::ShiftModifier, 0},
        {"Ctrl+F1", Qt::ControlModifier, 0},
        {"Alt+F1", Qt::AltModifier, 0},
    };
    for (const Row& row : rows) {
        // The focused control sees the key first and might keep it, so each modifier is tried from
        // all three: 4 rows by 3 controls.
        for (const char* focus : {"IDC_CHECK_UPDATES", "IDC_EXIT", "IDC_LOG"}) {
            SCOPED_TRACE(std::string(row.name) + " in " + focus);
            CUpdaterDlg dialog;
            int helpCommands = 0;
            QObject::connect(&dialog, &CUpdaterDlg::helpRequested, [&] { ++helpCommands; });
            bool stillOpen = false;
            ExecWith(dialog, [&] {
                KeyOn(dialog, focus, Qt::Key_F1, row.modifiers);
                stillOpen = dialog.isVisible();
                dialog.done(0);
            });
            EXPECT_EQ(helpCommands, row.helpCommands);
            EXPECT_TRUE(stillOpen);
        }
    }
}

class UpdaterDlgKeysInAFolder : public WorkFolderTest {};

TEST_F(UpdaterDlgKeysInAFolder, EnterOnTheCheckButtonPressesIt) {
    // No norvane.ini: the press logs that and stays idle.
    CUpdaterDlg dialog;
    bool stillOpen = false;
    ExecWith(dialog, [&] {
        KeyOn(dialog, "IDC_CHECK_UPDATES", Qt::Key_Return);
        stillOpen = dialog.isVisible();
        dialog.done(0);
    });
    EXPECT_TRUE(stillOpen);
    // One logged line plus the empty last line; an untouched log counts 1.
    EXPECT_EQ(Control<QPlainTextEdit>(dialog, "IDC_LOG")->document()->lineCount(), 2);
}
