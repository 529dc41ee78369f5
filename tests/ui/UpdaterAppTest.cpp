// The application object: the window shown modally, the help command.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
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

TEST(UpdaterApp, F1WhereTheDesktopCannotOpenTheHelpFileShowsTheBox) {
    // The offscreen platform offers no desktop services, so opening fails.
    RecordedBoxes answered;
    CUpdaterApp app;
    bool stillOpen = false;
    StartWith(app, [&](CUpdaterDlg& dialog) {
        QTest::keyClick(Control<QWidget>(dialog, "IDC_LOG"), Qt::Key_F1);
        stillOpen = dialog.isVisible();
        dialog.done(0);
    });
    EXPECT_TRUE(stillOpen);
    ASSERT_EQ(answered.boxes.size(), 1u);
    EXPECT_EQ(answered.boxes[0].text, QStringLiteral("Failed to launch help."));
    EXPECT_EQ(answered.boxes[0].caption, QStringLiteral("ui_tests"));
    EXPECT_EQ(answered.boxes[0].icon, MessageBoxIcon::exclamation);
    EXPECT_NE(answered.boxes[0].owner, nullptr);
}

TEST(UpdaterApp, F1AsksTheDesktopToOpenTheHelpFile) {
    RecordedBoxes answered;
    FileOpener desktop;
    CUpdaterApp app;
    StartWith(app, [&](CUpdaterDlg& dialog) {
        QTest::keyClick(Control<QWidget>(dialog, "IDC_CHECK_UPDATES"), Qt::Key_F1);
        QTest::keyClick(Control<QWidget>(dialog, "IDC_CHECK_UPDATES"), Qt::Key_F1, Qt::ShiftModifier);
        dialog.done(0);
    });
    EXPECT_TRUE(answered.boxes.empty());
    ASSERT_EQ(desktop.opened.size(), 1);
    EXPECT_EQ(desktop.opened[0], QUrl::fromLocalFile(HelpFilePath()));
}

#include "UpdaterAppTest.moc"
