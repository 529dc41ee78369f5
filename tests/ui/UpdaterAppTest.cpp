// The application object: the window shown modally, the help command.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <functional>

#include "app/UpdaterApp.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/UpdaterDlg.h"

namespace {

// Stands in for the desktop's handler of local files.
class FileOpener : public QObject {
    Q_OBJECT

public:
    FileOpener() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "open"); }
    ~FileOpener() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.push_back(url); }
};

// Runs StartInstance; whileOpen gets the window it shows.
bool StartWith(CUpdaterApp& app, std::function<void(CUpdaterDlg&)> whileOpen) {
    QTimer::singleShot(0, qApp, [whileOpen = std::move(whileOpen)] {
        auto* dialog = qobject_cast<CUpdaterDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        whileOpen(*dialog);
    });
    return app.StartInstance();
}

}  // namespace

TEST(UpdaterApp, StartInstanceShowsTheWindowAndReturnsFalseOnceItHasEnded) {
    struct Row {
        const char* name;
        std::function<void(CUpdaterDlg&)> end;
    };
    const Row rows[] = {
        {"Exit", [](CUpdaterDlg& d) { QTest::mouseClick(Control<QWidget>(d, "IDC_EXIT"), Qt::LeftButton); }},
        {"Escape", [](CUpdaterDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"the close box", [](CUpdaterDlg& d) { d.close(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CUpdaterApp app;
        bool shown = false;
        QString caption;
        EXPECT_FALSE(StartWith(app, [&](CUpdaterDlg& dialog) {
            shown = dialog.isVisible();
            caption = dialog.windowTitle();
            row.end(dialog);
        }));
        EXPECT_TRUE(shown);
        EXPECT_EQ(caption, QStringLiteral("Norvane"));
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

TEST(UpdaterApp, HelpFileIsTheExecutablesPathWithHlpInPlaceOfItsExtension) {
    const QFileInfo executable(QCoreApplication::applicationFilePath());
    EXPECT_EQ(HelpFilePath(), executable.absolutePath() + QStringLiteral("/ui_tests.HLP"));
}

// The help file lies beside the executable, which every test process shares,
// so the cases that create or remove it run in order inside one test.
TEST(UpdaterApp, F1OpensTheHelpFileOrSaysPlainlyThatItCannot) {
    const auto pressF1 = [](const char* control, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        CUpdaterApp app;
        bool stillOpen = false;
        StartWith(app, [&](CUpdaterDlg& dialog) {
            QTest::keyClick(Control<QWidget>(dialog, control), Qt::Key_F1, modifiers);
            stillOpen = dialog.isVisible();
            dialog.done(0);
        });
        return stillOpen;
    };
    const QString helpFile = HelpFilePath();

    {
        SCOPED_TRACE("no help file: the desktop is not asked, the box says so");
        QFile::remove(helpFile);
        RecordedBoxes answered;
        FileOpener desktop;
        EXPECT_TRUE(pressF1("IDC_CHECK_UPDATES"));
        EXPECT_TRUE(desktop.opened.empty());
        ASSERT_EQ(answered.boxes.size(), 1u);
        EXPECT_EQ(answered.boxes[0].text, QStringLiteral("Failed to launch help."));
    }

    QFile file(helpFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    {
        SCOPED_TRACE("the desktop opens the help file; Shift+F1 is no help command");
        RecordedBoxes answered;
        FileOpener desktop;
        pressF1("IDC_CHECK_UPDATES");
        pressF1("IDC_CHECK_UPDATES", Qt::ShiftModifier);
        EXPECT_TRUE(answered.boxes.empty());
        ASSERT_EQ(desktop.opened.size(), 1);
        EXPECT_EQ(desktop.opened[0], QUrl::fromLocalFile(helpFile));
    }
    {
        // The offscreen platform offers no desktop services, so opening fails.
        SCOPED_TRACE("the desktop cannot be asked");
        RecordedBoxes answered;
        EXPECT_TRUE(pressF1("IDC_LOG"));
        ASSERT_EQ(answered.boxes.size(), 1u);
        EXPECT_EQ(answered.boxes[0].text, QStringLiteral("Failed to launch help."));
        EXPECT_EQ(answered.boxes[0].caption, QStringLiteral("ui_tests"));
        EXPECT_EQ(answered.boxes[0].icon, MessageBoxIcon::exclamation);
        EXPECT_NE(answered.boxes[0].owner, nullptr);
    }
    QFile::remove(helpFile);
}

#include "UpdaterAppTest.moc"
