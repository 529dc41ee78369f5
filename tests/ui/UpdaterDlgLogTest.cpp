// SPDX-License-Identifier: MIT
// The log pane through AppendLog, and the progress bar through its window
// operations, as the update run drives them.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "tests/support/Patience.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/UpdaterDlg.h"

namespace {

// Feeds the dialog log lines, progress figures and run events, then reads the outcome back from
// the Qt controls, which Log and Progress look up by object name and dereference unchecked. Tests
// of text, ranges and button states need only a constructed dialog; those of scrolling and
// painting run inside ExecWith, because they depend on a shown window. Calls build on each other
// within one dialog: log lines add up, and a position is shown against the range set before it.
QPlainTextEdit& Log(CUpdaterDlg& dialog) {
    return *Control<QPlainTextEdit>(dialog, "IDC_LOG");
}
QProgressBar& Progress(CUpdaterDlg& dialog) {
    return *Control<QProgressBar>(dialog, "IDC_PROGRESS");
}

}  // namespace

TEST(UpdaterDlgLog, EachTextBecomesTheNewLastLineAndTheLastLineStaysEmpty) {
    CUpdaterDlg dialog;
    dialog.AppendLog("Checking /data/book1.dat for updates...");
    dialog.AppendLog("");
    dialog.AppendLog("Infobase is up-to-date.");
    // Each text is followed by a line break, so the empty text leaves two breaks in a row, and the
    // document ends in an empty line where the caret waits.
    EXPECT_EQ(Log(dialog).toPlainText().toStdString(),
              "Checking /data/book1.dat for updates...\n\nInfobase is up-to-date.\n");
    const QTextCursor caret = Log(dialog).textCursor();
    EXPECT_TRUE(caret.atEnd());
    EXPECT_FALSE(caret.hasSelection());
}

TEST(UpdaterDlgLog, BytesAreTakenAsUtf8) {
    CUpdaterDlg dialog;
    dialog.AppendLog("Checking /data/Bücher.dat for updates...");
    EXPECT_EQ(Log(dialog).toPlainText(), QString::fromUtf8("Checking /data/Bücher.dat for updates...\n"));
}

TEST(UpdaterDlgLog, ALineThatIsNotUtf8IsShownAsLatin1) {
    struct Row {
        const char* name;
        std::string bytes;
        QString shown;
    };
    // The byte 0xFC cannot occur in UTF-8, so the first line falls back to Latin-1, where it is ü.
    // 0xC3 announces a second byte that never comes and is shown as Ã. With 0xBC behind it the
    // pair is valid and gives ü, not two Latin-1 characters. The literals are split because a hex
    // escape takes in all hex digits that follow, and the c of "cher" is one.
    const Row rows[] = {
        {"Latin-1 bytes",
         "Checking /data/B\xfc"
         "cher.dat for updates...",
         QString::fromUtf8("Checking /data/Bücher.dat for updates...\n")},
        {"a UTF-8 lead byte without its follower", "/data/caf\xc3", QString::fromUtf8("/data/caf\u00c3\n")},
        {"valid UTF-8 stays UTF-8",
         "/data/B\xc3\xbc"
         "cher.dat",
         QString::fromUtf8("/data/Bücher.dat\n")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CUpdaterDlg dialog;
        dialog.AppendLog(row.bytes);
        EXPECT_EQ(Log(dialog).toPlainText(), row.shown);
    }
}

TEST(UpdaterDlgLog, EachLineIsDecodedOnItsOwn) {
    CUpdaterDlg dialog;
    // Latin-1 first, UTF-8 second: a choice of encoding made once for the whole pane would spoil
    // one of the two lines.
    dialog.AppendLog(
        "B\xfc"
        "cher");
    dialog.AppendLog(
        "B\xc3\xbc"
        "cher");
    EXPECT_EQ(Log(dialog).toPlainText(), QString::fromUtf8("Bücher\nBücher\n"));
}

TEST(UpdaterDlgLog, AUsersSelectionIsReplacedByTheCaretAtTheEnd) {
    CUpdaterDlg dialog;
    QPlainTextEdit& log = Log(dialog);
    dialog.AppendLog("first");
    dialog.AppendLog("second");
    QTextCursor selection = log.textCursor();
    // Selects "irs" in "first". textCursor() returns a copy, so the selection takes effect only
    // through setTextCursor.
    selection.setPosition(1);
    selection.setPosition(4, QTextCursor::KeepAnchor);
    log.setTextCursor(selection);
    // Without a real selection the rest of the test would pass for the wrong reason.
    ASSERT_TRUE(log.textCursor().hasSelection());

    dialog.AppendLog("third");
    // Text inserted at the user's cursor would have overwritten "irs"; the first line must stay
    // whole.
    EXPECT_EQ(log.toPlainText().toStdString(), "first\nsecond\nthird\n");
    EXPECT_FALSE(log.textCursor().hasSelection());
    EXPECT_TRUE(log.textCursor().atEnd());
}

TEST(UpdaterDlgLog, NothingIsKeptForUndo) {
    CUpdaterDlg dialog;
    dialog.AppendLog("a line");
    EXPECT_FALSE(Log(dialog).document()->isUndoAvailable());
}

TEST(UpdaterDlgLog, TheViewFollowsTheEndAndReturnsToTheStartOfTheLine) {
    CUpdaterDlg dialog;
    QPlainTextEdit& log = Log(dialog);
    ExecWith(dialog, [&] {
        for (int i = 0; i < 60; ++i)
            dialog.AppendLog("line " + std::to_string(i));
        EXPECT_GT(log.verticalScrollBar()->value(), 0);
        EXPECT_TRUE(log.viewport()->rect().contains(log.cursorRect())) << "the caret at the end is in view";

        // A line far wider than the pane: not wrapped, reachable with the caret.
        const std::string wide = "Checking " + std::string(400, 'x') + " for updates...";
        dialog.AppendLog(wide);
        // 60 short lines, the wide one and the empty last line; wrapping would raise the count.
        EXPECT_EQ(log.document()->lineCount(), 62);
        log.setFocus();
        // From the empty last line, Up reaches the wide line and End goes to its far right,
        // outside the pane.
        QTest::keyClick(&log, Qt::Key_Up);
        QTest::keyClick(&log, Qt::Key_End);
        EXPECT_GT(log.horizontalScrollBar()->value(), 0) << "the caret scrolls the pane sideways";

        dialog.AppendLog("Infobase is up-to-date.");
        // The append has to undo the sideways scroll, or the new short line would lie out of view
        // on the left.
        EXPECT_EQ(log.horizontalScrollBar()->value(), 0);
        EXPECT_TRUE(log.viewport()->rect().contains(log.cursorRect()));
        EXPECT_TRUE(log.textCursor().atEnd());
        dialog.done(0);
    });
}

TEST(UpdaterDlgLog, TheLogIsNeverCleared) {
    CUpdaterDlg dialog;
    for (int i = 0; i < 1000; ++i)
        dialog.AppendLog(std::to_string(i));
    // 1000 lines plus the empty last one. The start of the text is checked too, because a limit on
    // the number of blocks would drop lines from the top.
    EXPECT_EQ(Log(dialog).document()->blockCount(), 1001);
    EXPECT_TRUE(Log(dialog).toPlainText().startsWith(QStringLiteral("0\n1\n2\n")));
}

TEST(UpdaterDlgProgress, RangeAndPositionInBytes) {
    struct Row {
        const char* name;
        std::int64_t high;
        std::int64_t pos;
        int maximum;
        int value;
    };
    // QProgressBar ignores a value above its maximum, so 250 of 100 has to be cut to 100 to show
    // as full. A range of 0 to 0 would turn the bar into a moving busy display, hence a maximum of
    // 1 with the value held at 0. The bar counts in int: 6 << 30 is 6442450944, and a third of
    // that is still one above the int limit, so length and position are both divided by 4.
    const Row rows[] = {
        {"a small download", 10000, 4095, 10000, 4095},
        {"complete", 10000, 10000, 10000, 10000},
        {"reset after the replace", 10000, 0, 10000, 0},
        {"a position past the length shows a full bar", 100, 250, 100, 100},
        {"an unknown length shows an empty bar", 0, 8190, 1, 0},
        {"a length beyond 32 bits is scaled", std::int64_t{6} << 30, std::int64_t{3} << 30, 1610612736,
         805306368},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CUpdaterDlg dialog;
        dialog.SetProgressRange(row.high);
        dialog.SetProgressPos(row.pos);
        EXPECT_EQ(Progress(dialog).minimum(), 0);
        EXPECT_EQ(Progress(dialog).maximum(), row.maximum);
        EXPECT_EQ(Progress(dialog).value(), row.value);
    }
}

// The percentage is shown only while a download runs: an idle bar reading
// "0%" would say something that is not so.
TEST(UpdaterDlgProgress, TheBarShowsItsPercentageOnlyDuringADownload) {
    CUpdaterDlg dialog;
    EXPECT_FALSE(Progress(dialog).isTextVisible());
    RunEvent started(RunEventKind::downloadStarted);
    started.path = "a.dat";
    // The percentage is measured against this total: position 1000 of 2000 reads "50%".
    started.total = 2000;
    dialog.OnRunEvent(started);
    RunEvent progress(RunEventKind::progress);
    progress.pos = 1000;
    dialog.OnRunEvent(progress);
    EXPECT_TRUE(Progress(dialog).isTextVisible());
    EXPECT_EQ(Progress(dialog).text(), QStringLiteral("50%"));
    // The replaced event ends the display: it hides the text and also takes the position back to
    // 0.
    dialog.OnRunEvent(RunEvent(RunEventKind::replaced));
    EXPECT_FALSE(Progress(dialog).isTextVisible());
    EXPECT_EQ(Progress(dialog).value(), 0);
}

TEST(UpdaterDlgProgress, ANewRangeKeepsThePosition) {
    CUpdaterDlg dialog;
    dialog.SetProgressRange(1000);
    dialog.SetProgressPos(600);
    // The position is a byte count, not a share: 600 stays 600, although it drops from 60 to 30
    // percent of the range.
    dialog.SetProgressRange(2000);
    EXPECT_EQ(Progress(dialog).maximum(), 2000);
    EXPECT_EQ(Progress(dialog).value(), 600);
}

TEST(UpdaterDlgButtons, CheckButtonAndExitText) {
    CUpdaterDlg dialog;
    auto* check = Control<QWidget>(dialog, "IDC_CHECK_UPDATES");
    auto* exit = Control<QPushButton>(dialog, "IDC_EXIT");
    // The button's state and the exit text are set by separate calls, and each needs its own call
    // to be put back.
    dialog.EnableCheckButton(false);
    dialog.SetExitButtonText("Abort");
    EXPECT_FALSE(check->isEnabled());
    EXPECT_EQ(exit->text(), QStringLiteral("Abort"));
    dialog.EnableCheckButton(true);
    dialog.SetExitButtonText("Exit");
    EXPECT_TRUE(check->isEnabled());
    EXPECT_EQ(exit->text(), QStringLiteral("Exit"));
}

namespace {

// Counts a widget's paints and keeps what it showed at the last one.
class PaintCounter : public QObject {
public:
    // The filter goes on the widget that receives the paint events, which must be alive here. Qt
    // drops the filter when the counter is destroyed, so a counter can live for one loop pass.
    PaintCounter(QWidget* widget, std::function<std::string()> state) : m_state(std::move(state)) {
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
            // The filter runs before the widget's own paint handler, so this is the state that the
            // paint is about to draw.
            last = m_state();
        }
        // Returning true would swallow the event, and the widget would not be painted.
        return false;
    }
    int paints = 0;
    std::string last;

private:
    std::function<std::string()> m_state;
};

}  // namespace

// The run may not pump for a while (a file being replaced, say): each
// operation paints its control before it returns, without a pass of the
// event loop, so no input is handled there.
TEST(UpdaterDlgPainting, EachWindowOperationPaintsItsControlAtOnce) {
    CUpdaterDlg dialog;
    auto* check = Control<QPushButton>(dialog, "IDC_CHECK_UPDATES");
    auto* exit = Control<QPushButton>(dialog, "IDC_EXIT");
    struct Row {
        const char* name;
        QWidget* widget;
        std::function<std::string()> state;
        std::function<void()> operation;
        std::string painted;  // empty: the operation paints nothing
    };
    // The rows share one dialog and their order matters: the range of 100000 has to be in place
    // before the positions, 50001 adds no block only because 50000 came just before it, and the
    // button is enabled again only after it was disabled. The log is watched through its viewport,
    // since that is the widget its text is painted on.
    const Row rows[] = {
        {"a log line", Log(dialog).viewport(), [&] { return Log(dialog).toPlainText().toStdString(); },
         [&] { dialog.AppendLog("Checking a.dat for updates..."); }, "Checking a.dat for updates...\n"},
        {"the exit button's text", exit, [&] { return exit->text().toStdString(); },
         [&] { dialog.SetExitButtonText("Abort"); }, "Abort"},
        {"the check button disabled", check, [&] { return check->isEnabled() ? "on" : "off"; },
         [&] { dialog.EnableCheckButton(false); }, "off"},
        {"the check button enabled", check, [&] { return check->isEnabled() ? "on" : "off"; },
         [&] { dialog.EnableCheckButton(true); }, "on"},
        {"a range", &Progress(dialog), [&] { return std::to_string(Progress(dialog).maximum()); },
         [&] { dialog.SetProgressRange(100000); }, "100000"},
        {"a position that adds a block", &Progress(dialog),
         [&] { return std::to_string(Progress(dialog).value()); }, [&] { dialog.SetProgressPos(50000); },
         "50000"},
        {"a position inside the same block", &Progress(dialog),
         [&] { return std::to_string(Progress(dialog).value()); }, [&] { dialog.SetProgressPos(50001); }, ""},
        {"the end of the range", &Progress(dialog), [&] { return std::to_string(Progress(dialog).value()); },
         [&] { dialog.SetProgressPos(100000); }, "100000"},
    };
    ExecWith(dialog, [&] {
        // A window that is not yet on screen gets no paint events, so the counts would stay at 0.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(
            &dialog, static_cast<int>(std::chrono::milliseconds(kPatience).count())));
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            bool queuedWorkRan = false;
            // A marker left in the event queue: if the operation ran the event loop, the marker
            // would run too and set the flag.
            Queue(&dialog, [&] { queuedWorkRan = true; });
            PaintCounter counter(row.widget, row.state);
            row.operation();
            EXPECT_FALSE(queuedWorkRan) << "no event was handled";
            if (row.painted.empty()) {
                EXPECT_EQ(counter.paints, 0);
            } else {
                // At least one, because an operation may paint more than once; the last paint is
                // the one that must show the final state.
                EXPECT_GE(counter.paints, 1);
                EXPECT_EQ(counter.last, row.painted);
            }
            // Runs the marker while the flag it refers to still exists, and clears leftover paints
            // so that they are not counted for the next row.
            QCoreApplication::processEvents();
        }
        dialog.done(0);
    });
    EXPECT_EQ(Progress(dialog).value(), 100000);
}

TEST(UpdaterDlgAccessibility, TheLogPaneAndTheBarHaveNames) {
    CUpdaterDlg dialog;
    // Neither control has a label in the window, so this name is what a screen reader can
    // announce.
    EXPECT_EQ(Log(dialog).accessibleName(), QStringLiteral("Log"));
    EXPECT_EQ(Progress(dialog).accessibleName(), QStringLiteral("Progress"));
}
