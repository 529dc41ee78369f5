// SPDX-License-Identifier: MIT
// The window as it opens: layout in dialog units, texts, kinds of controls,
// window decoration, tab order, placement and icon.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <QVariant>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/ui/UiTestSupport.h"
#include "ui/UpdaterDlg.h"

namespace {

// The base units of a font, measured here on their own: the average width
// of the 52 letters, rounded, and the character height.
struct Units {
    // Four horizontal dialog units make one cx and eight vertical ones make one cy, hence the
    // divisors 4 and 8 below.
    int cx;
    int cy;
};

// Measures the letters as one string and rounds once at the end: a total of 390 pixels gives 7.5,
// which lround takes up to 8.
Units MeasureUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters =
        metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {static_cast<int>(std::lround(letters / 52.0)), metrics.height()};
}

// Multiplies before dividing and rounds to the nearest pixel, halves upwards for the positive
// values used here: 298 units at base 7 and divisor 4 are 521.5, so 522, where integer division
// would give 521.
int ToPixels(int units, int base, int divisor) {
    return static_cast<int>(std::lround(static_cast<double>(units) * base / divisor));
}

// Rounds position and size each on its own, so the right edge is not the rounded sum. At cx 5, x 7
// becomes 9 and width 298 becomes 373, ending at 382, while 305 units at once would round to 381.
QRect ToPixels(const Units& units, int x, int y, int cx, int cy) {
    return {ToPixels(x, units.cx, 4), ToPixels(y, units.cy, 8), ToPixels(cx, units.cx, 4),
            ToPixels(cy, units.cy, 8)};
}

struct ControlRow {
    const char* name;
    int x, y, cx, cy;
};

// Position, then size, in dialog units. The resize test writes the same numbers out again with its
// pixel offsets, so a changed rectangle has to be changed there too.
const ControlRow kControls[] = {
    {"IDC_STATIC", 7, 7, 298, 25},      {"IDC_CHECK_UPDATES", 74, 45, 80, 20}, {"IDC_EXIT", 165, 45, 80, 20},
    {"IDC_PROGRESS", 10, 165, 295, 20}, {"IDC_LOG", 10, 80, 295, 70},
};

// Compared character by character with the label's text, so the two spaces after "infobases."
// count.
const char* const kInstruction =
    "This program will check for any updates of your Brannic infobases.  Please make sure Internet access is "
    "enabled and Brannic Views is closed before proceeding. Click the \"Check for Updates\" button below "
    "when "
    "you are ready to proceed.";

}  // namespace

TEST(UpdaterDlgLayout, EachControlLiesAtItsTemplateRectInDialogUnitsOfTheFontUsed) {
    CUpdaterDlg dialog;
    const Units units = MeasureUnits(dialog.font());
    // With a zero unit the expected rectangles would collapse to nothing and the comparisons would
    // prove little, so the test stops here.
    ASSERT_GT(units.cx, 0);
    ASSERT_GT(units.cy, 0);
    for (const ControlRow& row : kControls) {
        SCOPED_TRACE(row.name);
        QWidget* control = Control<QWidget>(dialog, row.name);
        ASSERT_NE(control, nullptr);
        // geometry() is relative to the parent, so the rectangles below are in dialog coordinates
        // only for direct children.
        EXPECT_EQ(control->parentWidget(), &dialog);
        EXPECT_EQ(control->geometry(), ToPixels(units, row.x, row.y, row.cx, row.cy));
    }
}

TEST(UpdaterDlgLayout, ClientAreaIs320By196UnitsAtFirstStartAndNoSmallerLater) {
    CUpdaterDlg dialog;
    const Units units = MeasureUnits(dialog.font());
    // With units of 7 by 16 pixels this is 560 by 392.
    const QSize expected(ToPixels(320, units.cx, 4), ToPixels(196, units.cy, 8));
    EXPECT_EQ(dialog.size(), expected);
    EXPECT_EQ(dialog.minimumSize(), expected);
    // A maximum above the first size means the window can be enlarged; a fixed-size window would
    // have both limits equal.
    EXPECT_GT(dialog.maximumWidth(), expected.width());
    EXPECT_GT(dialog.maximumHeight(), expected.height());
}

namespace {

// The kept size, removed again so the other tests of this process see a first start.
class KeptSize {
public:
    KeptSize() = default;
    // Runs on each way out of the test, a failed ASSERT included, so a stored size cannot leak
    // into later tests.
    ~KeptSize() { Settings().remove(QString::fromUtf8(CUpdaterDlg::kSizeKey)); }
    // A copy would remove the key when it died, while the original still stood for it.
    KeptSize(const KeptSize&) = delete;
    KeptSize& operator=(const KeptSize&) = delete;

    // A fresh QSettings for each access: the temporary dies at the end of the statement, and its
    // destructor writes pending changes out, so the next reader finds them.
    static QSettings Settings() {
        return QSettings(QString::fromUtf8(CUpdaterDlg::kSettingsOrganisation),
                         QString::fromUtf8(CUpdaterDlg::kSettingsApplication));
    }
    // An invalid QVariant means that no size is stored.
    static QVariant Value() { return Settings().value(QString::fromUtf8(CUpdaterDlg::kSizeKey)); }
    static void Set(const QSize& size) {
        Settings().setValue(QString::fromUtf8(CUpdaterDlg::kSizeKey), size);
    }
};

}  // namespace

TEST(UpdaterDlgLayout, TheLogPaneTakesTheRoomOfALargerWindow) {
    CUpdaterDlg dialog;
    const Units units = MeasureUnits(dialog.font());
    const QSize first = dialog.size();
    dialog.show();
    dialog.resize(first + QSize(100, 80));
    auto* log = Control<QWidget>(dialog, "IDC_LOG");
    // The platform reports the new size as an event.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log->width() != ToPixels(295, units.cx, 4); }, 60000));
    // The extra 100 pixels of width go to the instruction, the log and the bar, while the buttons
    // keep their size and move by half of it, 50. The extra 80 of height all go to the log, which
    // pushes the bar down by 80. adjusted() with two leading zeros moves only the right and bottom
    // edges.
    const struct {
        const char* name;
        QRect rect;
    } rows[] = {
        {"IDC_STATIC", ToPixels(units, 7, 7, 298, 25).adjusted(0, 0, 100, 0)},
        {"IDC_CHECK_UPDATES", ToPixels(units, 74, 45, 80, 20).translated(50, 0)},
        {"IDC_EXIT", ToPixels(units, 165, 45, 80, 20).translated(50, 0)},
        {"IDC_LOG", ToPixels(units, 10, 80, 295, 70).adjusted(0, 0, 100, 80)},
        {"IDC_PROGRESS", ToPixels(units, 10, 165, 295, 20).translated(0, 80).adjusted(0, 0, 100, 0)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Control<QWidget>(dialog, row.name)->geometry(), row.rect);
    }
    // Shrinking again must restore the template rectangles to the pixel, so no offset or rounding
    // may be left over from the larger size.
    dialog.resize(first);
    ASSERT_TRUE(QTest::qWaitFor([&] { return log->width() == ToPixels(295, units.cx, 4); }, 60000));
    for (const ControlRow& row : kControls) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Control<QWidget>(dialog, row.name)->geometry(),
                  ToPixels(units, row.x, row.y, row.cx, row.cy))
            << "back at the first size";
    }
}

TEST(UpdaterDlgLayout, TheSizeAtTheEndIsKeptForTheNextStart) {
    // Declared before the dialogs, so it is destroyed after them and also removes whatever they
    // may store at their end.
    const KeptSize kept;
    QSize first;
    QSize larger;
    {
        // This dialog is gone before the store is read, as it would be at a real next start.
        CUpdaterDlg dialog;
        first = dialog.size();
        larger = first + QSize(120, 90);
        EXPECT_FALSE(KeptSize::Value().isValid()) << "nothing kept before the first end";
        ExecWith(dialog, [&] {
            dialog.resize(larger);
            QTest::keyClick(Control<QWidget>(dialog, "IDC_EXIT"), Qt::Key_Escape);
        });
    }
    EXPECT_EQ(KeptSize::Value().toSize(), larger);
    // On Linux QSettings keeps user settings under XDG_CONFIG_HOME, with the organisation as the
    // folder and the application as the file name. The variable has to be set for this path to be
    // the right one.
    EXPECT_TRUE(QFileInfo::exists(QString::fromLocal8Bit(std::getenv("XDG_CONFIG_HOME")) +
                                  QStringLiteral("/norvane/norvane.conf")))
        << "kept in the user's configuration folder";
    CUpdaterDlg next;
    EXPECT_EQ(next.size(), larger);
    next.show();  // a hidden window is laid out when it is shown
    // The whole 90 pixels of added height belong to the log, on top of its 70 units.
    EXPECT_EQ(Control<QWidget>(next, "IDC_LOG")->height(),
              ToPixels(70, MeasureUnits(next.font()).cy, 8) + larger.height() - first.height());

    // A stored size 50 pixels too small both ways stands for one kept under a smaller font or
    // layout; the template size has to win.
    KeptSize::Set(first - QSize(50, 50));
    CUpdaterDlg smaller;
    EXPECT_EQ(smaller.size(), first) << "never smaller than the template";
}

// The desktop's font at the desktop's size; the layout scales with it.
TEST(UpdaterDlgLayout, FontIsTheDesktopsFont) {
    QFont larger = QApplication::font();
    const QFont desktop = larger;
    larger.setPointSize(desktop.pointSize() * 2);
    QApplication::setFont(larger);
    CUpdaterDlg dialog;
    // The doubled font is in force only while the dialog is constructed. Putting it back before
    // the first check spares the other tests, and it requires the dialog to hold on to the font it
    // was built with.
    QApplication::setFont(desktop);
    const QFont font = dialog.font();
    EXPECT_EQ(font, larger);
    // The minimum shows the scaling by itself, since size() may come from a kept size.
    EXPECT_EQ(dialog.minimumSize(),
              QSize(ToPixels(320, MeasureUnits(font).cx, 4), ToPixels(196, MeasureUnits(font).cy, 8)));
    // The controls take the dialog's font: no control sets one of its own.
    for (const ControlRow& row : kControls) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Control<QWidget>(dialog, row.name)->font(), font);
    }
}

TEST(UpdaterDlgLayout, CaptionTextsAndKindsOfControls) {
    CUpdaterDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Norvane"));
    EXPECT_EQ(dialog.objectName(), QStringLiteral("IDD_UPDATER_DIALOG"));

    auto* instruction = Control<QLabel>(dialog, "IDC_STATIC");
    ASSERT_NE(instruction, nullptr);
    EXPECT_EQ(instruction->text(), QString::fromUtf8(kInstruction));
    EXPECT_TRUE(instruction->wordWrap());
    EXPECT_EQ(instruction->alignment(), Qt::AlignLeft | Qt::AlignTop);
    EXPECT_EQ(instruction->focusPolicy(), Qt::NoFocus);

    auto* check = Control<QPushButton>(dialog, "IDC_CHECK_UPDATES");
    auto* exit = Control<QPushButton>(dialog, "IDC_EXIT");
    ASSERT_NE(check, nullptr);
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(check->text(), QStringLiteral("Check for Updates"));
    EXPECT_EQ(exit->text(), QStringLiteral("Exit"));
    for (QPushButton* button : {check, exit}) {
        SCOPED_TRACE(button->objectName().toStdString());
        EXPECT_TRUE(button->isEnabled());
        // In a QDialog, push buttons are autoDefault unless told otherwise, and such a button can
        // be pressed by an Enter typed in another control. With both off, Enter in the log pane
        // stays free to end the window with its own result.
        EXPECT_FALSE(button->isDefault());
        EXPECT_FALSE(button->autoDefault());
        EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus);
    }

    auto* progress = Control<QProgressBar>(dialog, "IDC_PROGRESS");
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->minimum(), 0);
    EXPECT_EQ(progress->maximum(), 100);
    EXPECT_EQ(progress->value(), 0);
    // The text appears only while a download runs, so a new dialog must start without it.
    EXPECT_FALSE(progress->isTextVisible()) << "no percentage while idle";
    EXPECT_EQ(progress->orientation(), Qt::Horizontal);
    EXPECT_EQ(progress->focusPolicy(), Qt::NoFocus);

    auto* log = Control<QPlainTextEdit>(dialog, "IDC_LOG");
    ASSERT_NE(log, nullptr);
    EXPECT_TRUE(log->isReadOnly());
    EXPECT_TRUE(log->toPlainText().isEmpty());
    // Long lines are neither wrapped nor given a horizontal scroll bar, so keyboard access to the
    // text, checked below, is what lets the caret reach their ends.
    EXPECT_EQ(log->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(log->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_TRUE(log->tabChangesFocus());
    EXPECT_FALSE(log->isUndoRedoEnabled());
    EXPECT_TRUE(log->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    EXPECT_TRUE(log->focusPolicy() & Qt::TabFocus);

    EXPECT_EQ(dialog.IsBusy(), 0);
}

TEST(UpdaterDlgLayout, TitleBarHasMinimiseAndCloseButNoMaximise) {
    CUpdaterDlg dialog;
    const Qt::WindowFlags flags = dialog.windowFlags();
    // Qt::Dialog contains the Qt::Window bit, so testing that bit alone would accept a dialog as
    // well; masking and comparing for equality does not.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Window);  // a window of its own, with a task-bar entry
    EXPECT_EQ(dialog.parentWidget(), nullptr);
    EXPECT_TRUE(flags & Qt::WindowTitleHint);
    EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
    EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
}

TEST(UpdaterDlgLayout, OpensCentredInTheWorkAreaOfThePrimaryScreenWithCheckFocusedAndIcons) {
    CUpdaterDlg dialog;
    QRect shown;
    QWidget* focused = nullptr;
    QIcon icon;
    // Position and focus are read inside the run because they are settled only once the window is
    // up.
    ExecWith(dialog, [&] {
        shown = dialog.geometry();
        focused = dialog.focusWidget();
        icon = dialog.windowIcon();
        dialog.done(0);
    });
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QSize size = dialog.size();
    // The area's own origin is added because a panel can push the work area away from 0,0. Integer
    // division leaves an odd pixel on the right or at the bottom: 561 in 1920 starts at 679 and
    // leaves 680.
    EXPECT_EQ(shown, QRect(area.x() + (area.width() - size.width()) / 2,
                           area.y() + (area.height() - size.height()) / 2, size.width(), size.height()));
    EXPECT_EQ(focused, Control<QWidget>(dialog, "IDC_CHECK_UPDATES"));
    const QList<QSize> sizes = icon.availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(32, 32)));
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
}

TEST(UpdaterDlgLayout, TabCyclesCheckExitLogAndPassesOverADisabledButton) {
    CUpdaterDlg dialog;
    std::vector<std::string> forward;
    std::vector<std::string> backward;
    std::vector<std::string> withCheckDisabled;
    // No focus comes back as an empty string, so it shows up as a mismatch in the lists.
    auto focusName = [&dialog] {
        QWidget* focused = dialog.focusWidget();
        return focused ? focused->objectName().toStdString() : std::string();
    };
    ExecWith(dialog, [&] {
        // The name is noted before each Tab, so the first entry is the focus at opening. The
        // backward loop presses first and notes afterwards.
        for (int i = 0; i < 4; ++i) {
            forward.push_back(focusName());
            QTest::keyClick(dialog.focusWidget(), Qt::Key_Tab);
        }
        for (int i = 0; i < 3; ++i) {
            // Qt reports Shift+Tab as Key_Backtab, so that key is sent rather than Key_Tab with
            // Shift.
            QTest::keyClick(dialog.focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            backward.push_back(focusName());
        }
        // The focus is on Exit here, not on the button being disabled, so Qt's own move away from
        // a disabled widget plays no part: the jump to the log pane has to come from
        // EnableCheckButton.
        dialog.EnableCheckButton(false);
        for (int i = 0; i < 3; ++i) {
            withCheckDisabled.push_back(focusName());
            QTest::keyClick(dialog.focusWidget(), Qt::Key_Tab);
        }
        dialog.done(0);
    });
    // Forward ends on "Exit" after four presses; backward goes on from there.
    const std::vector<std::string> expectedForward = {"IDC_CHECK_UPDATES", "IDC_EXIT", "IDC_LOG",
                                                      "IDC_CHECK_UPDATES"};
    const std::vector<std::string> expectedBackward = {"IDC_CHECK_UPDATES", "IDC_LOG", "IDC_EXIT"};
    EXPECT_EQ(forward, expectedForward);
    EXPECT_EQ(backward, expectedBackward);
    // Disabling "Check for Updates" puts the focus into the log pane.
    const std::vector<std::string> expectedWithCheckDisabled = {"IDC_LOG", "IDC_EXIT", "IDC_LOG"};
    EXPECT_EQ(withCheckDisabled, expectedWithCheckDisabled);
}
