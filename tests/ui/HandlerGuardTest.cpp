// SPDX-License-Identifier: MIT
// Failures that escape a handler of the window: one box each, and the
// window goes on.

#include <gtest/gtest.h>

#include <QTest>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "failure/Exceptions.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/HandlerGuard.h"
#include "ui/UpdaterDlg.h"

namespace {

// A failure that has no text of its own.
class CSilentException : public CException {
public:
    // The terminator is written only if there is room for it, so a capacity of 0 leaves the buffer
    // untouched. Returning false reports that there is no text, which is how this class reaches
    // the fallback message.
    bool GetFailureText(char* buffer, std::size_t capacity) const override {
        if (capacity > 0)
            buffer[0] = '\0';
        return false;
    }
};

// raise throws the failure; text and icon are what the resulting box must show.
struct FailureRow {
    const char* name;
    std::function<void()> raise;
    const char* text;
    MessageBoxIcon icon;
};

// The two memory failures are unrelated types that must give the same exclamation box; the other
// rows expect a stop box. An empty text and a missing text both end in the general message. The
// thrown 42 derives from no exception class, so only a catch-all can stop it.
const FailureRow kFailures[] = {
    {"out of memory", [] { throw CMemoryException(); }, "Out of memory.", MessageBoxIcon::exclamation},
    {"std::bad_alloc", [] { throw std::bad_alloc(); }, "Out of memory.", MessageBoxIcon::exclamation},
    {"a file error", [] { throw CFileException(CFileException::accessDenied, 13, "norvane.ini"); },
     "Access to norvane.ini was denied.", MessageBoxIcon::stop},
    {"an internet error", [] { throw CInternetException(7, "Could not connect to server"); },
     "Could not connect to server", MessageBoxIcon::stop},
    {"an internet error without text", [] { throw CInternetException(7, ""); }, "Internal application error.",
     MessageBoxIcon::stop},
    {"a failure without text", [] { throw CSilentException(); }, "Internal application error.",
     MessageBoxIcon::stop},
    {"a message error", [] { throw CMessageError("Error parsing URL."); }, "Error parsing URL.",
     MessageBoxIcon::stop},
    {"a standard exception", [] { throw std::runtime_error("bad state"); }, "bad state",
     MessageBoxIcon::stop},
    {"anything else", [] { throw 42; }, "Internal application error.", MessageBoxIcon::stop},
};

}  // namespace

TEST(HandlerGuard, EachEscapedFailureGivesItsBoxOwnedByTheWindowAndTheWindowGoesOn) {
    for (const FailureRow& row : kFailures) {
        SCOPED_TRACE(row.name);
        // Made anew for each row, so the count of one box below belongs to this failure alone, and
        // made before the dialog, so it outlives it.
        RecordedBoxes answered;
        CUpdaterDlg dialog;
        bool restDone = false;
        bool stillOpen = false;
        const int result = ExecWith(dialog, [&] {
            // A handler of the window whose body fails half-way.
            RunHandler(&dialog, [&] {
                // The throw leaves the body here; restDone would turn true only if the failure
                // were lost on the way.
                row.raise();
                restDone = true;
            });
            stillOpen = dialog.isVisible();
            // This click ends the modal loop, so exec() returning shows that the window still
            // handles input after the failure.
            QTest::mouseClick(Control<QWidget>(dialog, "IDC_EXIT"), Qt::LeftButton);
        });
        EXPECT_FALSE(restDone);
        EXPECT_TRUE(stillOpen);
        EXPECT_EQ(result, -1) << "the window still answers after the box";
        ASSERT_EQ(answered.boxes.size(), 1u);
        EXPECT_EQ(answered.boxes[0].text.toStdString(), row.text);
        EXPECT_EQ(answered.boxes[0].icon, row.icon);
        EXPECT_EQ(answered.boxes[0].owner, &dialog);
        EXPECT_EQ(answered.boxes[0].caption, ApplicationName());
    }
}

TEST(HandlerGuard, ALongFailureTextIsCutAt511Bytes) {
    RecordedBoxes answered;
    RunHandler(nullptr,
               [] { throw CFileException(CFileException::accessDenied, 13, std::string(600, 'n')); });
    // The whole text would be 10 + 600 + 12 = 622 bytes: "Access to ", the name and " was
    // denied.". It is all ASCII, so the QString's size equals the byte count, and the cut falls
    // inside the name.
    ASSERT_EQ(answered.boxes.size(), 1u);
    EXPECT_EQ(answered.boxes[0].text.size(), 511);
    EXPECT_TRUE(answered.boxes[0].text.startsWith(QStringLiteral("Access to nnn")));
}

TEST(HandlerGuard, AHandlerThatSucceedsShowsNoBox) {
    RecordedBoxes answered;
    bool ran = false;
    // With no window to own a box, a null pointer is passed.
    RunHandler(nullptr, [&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(answered.boxes.empty());
}

TEST(MessageBoxSeam, CaptionIsTheExecutableNameWithoutExtension) {
    // Depends on the test binary's own name: renaming that executable means changing this text
    // too.
    EXPECT_EQ(ApplicationName(), QStringLiteral("ui_tests"));
}
