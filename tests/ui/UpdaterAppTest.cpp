// SPDX-License-Identifier: MIT
// The application object: the window shown modally, the help command.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "app/UpdaterApp.h"
#include "tests/support/TempDir.h"
#include "tests/ui/UiTestSupport.h"
#include "ui/UpdaterDlg.h"

namespace {

// Stands in for the desktop's handler of one kind of URL.
class UrlOpener : public QObject {
    Q_OBJECT

public:
    // Qt calls the slot by its name, "open", through the meta-object. Hence the Q_OBJECT macro,
    // the public slot and the .moc include at the end of this source; renaming the slot means
    // changing this string.
    explicit UrlOpener(QString scheme) : m_scheme(std::move(scheme)) {
        QDesktopServices::setUrlHandler(m_scheme, this, "open");
    }
    // Qt's table of handlers is global to the process, so the entry must not outlast this object.
    ~UrlOpener() override { QDesktopServices::unsetUrlHandler(m_scheme); }
    UrlOpener(const UrlOpener&) = delete;
    UrlOpener& operator=(const UrlOpener&) = delete;

    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened.push_back(url); }

private:
    QString m_scheme;
};

// The icon theme and the desktop entry's name, restored for the other tests
// of the process when the owner goes.
class ScopedIconTheme {
public:
    // Reads the settings as they are now, so the object has to exist before anything changes them.
    ScopedIconTheme()
        : m_paths(QIcon::themeSearchPaths()), m_theme(QIcon::themeName()),
          m_desktopFileName(QGuiApplication::desktopFileName()) {}
    ~ScopedIconTheme() {
        QIcon::setThemeSearchPaths(m_paths);
        QIcon::setThemeName(m_theme);
        QGuiApplication::setDesktopFileName(m_desktopFileName);
    }
    ScopedIconTheme(const ScopedIconTheme&) = delete;
    ScopedIconTheme& operator=(const ScopedIconTheme&) = delete;

    // Only the hicolor theme under folder, with a 22 x 22 icon (a size the
    // bundled icon lacks) for each name in iconNames.
    static void Use(const std::filesystem::path& folder, const QStringList& iconNames) {
        // The folder takes the name hicolor because that is the theme name set below, and Qt looks
        // for a folder of that name under the search paths.
        const std::filesystem::path theme = folder / "hicolor";
        std::filesystem::create_directories(theme / "22x22/apps");
        WriteFileBytes(
            theme / "index.theme",
            "[Icon Theme]\nName=hicolor\nDirectories=22x22/apps\n\n[22x22/apps]\nSize=22\nType=Fixed\n");
        for (const QString& name : iconNames) {
            QImage image(22, 22, QImage::Format_ARGB32);
            image.fill(Qt::darkGreen);
            // A failed ASSERT returns from Use() alone: the theme would then not be switched and
            // the calling test would carry on.
            ASSERT_TRUE(
                image.save(QString::fromStdString((theme / "22x22/apps").string()) + '/' + name + ".png"));
        }
        // Replaces the search paths instead of adding to them, so icons installed on the machine
        // cannot affect the result.
        QIcon::setThemeSearchPaths({QString::fromStdString(folder.string())});
        QIcon::setThemeName(QStringLiteral("hicolor"));
    }

private:
    QStringList m_paths;
    QString m_theme;
    QString m_desktopFileName;
};

}  // namespace

TEST(UpdaterApp, HelpAndVersionArePrintedInsteadOfOpeningTheWindowOtherArgumentsAreIgnored) {
    const std::string usage = "Usage: norvane [-C DIR | --directory DIR]... [-h | --help | --version]\n";
    const std::regex versionLine("norvane [0-9]+\\.[0-9]+\\.[0-9]+\n");
    enum class Answer { window, help, version };
    struct Row {
        const char* name;
        std::vector<std::string> args;
        Answer answer;
    };
    // The first --help or --version decides, so the order of the two matters in the rows that hold
    // both. A word after -C or --directory is used up as a folder even if it looks like an option,
    // which is why "-C --help" still opens the window.
    const Row rows[] = {
        {"no arguments", {}, Answer::window},
        {"other arguments", {"-x", "norvane.ini", "--verbose"}, Answer::window},
        {"near misses", {"--versions", "--hel", "-v", "help"}, Answer::window},
        {"--help", {"--help"}, Answer::help},
        {"-h", {"-h"}, Answer::help},
        {"--version", {"--version"}, Answer::version},
        {"--version among others", {"a.ini", "--version", "--help"}, Answer::version},
        {"--help before --version", {"-x", "--help", "--version"}, Answer::help},
        {"folders named like the answers", {"-C", "--help", "--directory", "--version"}, Answer::window},
        {"--version after a folder", {"-C", "books", "--version"}, Answer::version},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // An empty answer means there is nothing to print and the window should open.
        const std::string answer = CommandLineAnswer(row.args);
        switch (row.answer) {
        case Answer::window:
            EXPECT_EQ(answer, "");
            break;
        case Answer::help:
            // Only the beginning is fixed; the help goes on after the usage line and must mention
            // the list file somewhere.
            EXPECT_EQ(answer.rfind(usage, 0), 0u) << answer;
            EXPECT_NE(answer.find("norvane.ini"), std::string::npos) << answer;
            break;
        case Answer::version:
            // regex_match() needs the whole answer to fit, so extra text before or after the
            // version line fails.
            EXPECT_TRUE(std::regex_match(answer, versionLine)) << answer;
            break;
        }
    }
}

TEST(UpdaterApp, WindowIconIsTheThemesIconNamedLikeTheDesktopEntryOrTheBundledOne) {
    // Comes before PrepareApplication(), so that the desktop entry name in force before that call
    // is the one put back.
    const ScopedIconTheme restore;
    PrepareApplication();
    const QString id = QGuiApplication::desktopFileName();
    EXPECT_EQ(id, QStringLiteral("org.norvane.Norvane"));
    // The version given to Qt and the one printed on the command line must agree.
    EXPECT_EQ("norvane " + QCoreApplication::applicationVersion().toStdString() + "\n",
              CommandLineAnswer({"--version"}));

    // Starts a new application for every call, so the window takes its icon under the theme set
    // just before. The sizes are copied out while the window is open, and done(0) then ends its
    // loop; without that StartWith() would not return.
    const auto iconSizes = [] {
        CUpdaterApp app;
        QList<QSize> sizes;
        StartWith(app, [&sizes](CUpdaterDlg& dialog) {
            sizes = dialog.windowIcon().availableSizes();
            dialog.done(0);
        });
        return sizes;
    };
    {
        SCOPED_TRACE("the theme has the icon");
        TempDir themes;
        // The icon named "other" is there so that a lookup which takes just any icon of the theme
        // cannot pass for one that goes by name; the test below uses it alone.
        ScopedIconTheme::Use(themes.path(), {QStringLiteral("other"), id});
        // The exact list matters: a bundled size beside 22 x 22 would mean that the theme's icon
        // had not been used by itself.
        EXPECT_EQ(iconSizes(), QList<QSize>{QSize(22, 22)});
    }
    {
        SCOPED_TRACE("the theme lacks it");
        TempDir themes;
        ScopedIconTheme::Use(themes.path(), {QStringLiteral("other")});
        const QList<QSize> sizes = iconSizes();
        // The theme is valid but has no icon of the right name, so the bundled one must step in.
        // Further sizes are allowed; these six are required.
        for (const int size : {16, 32, 48, 64, 128, 256})
            EXPECT_TRUE(sizes.contains(QSize(size, size))) << size;
    }
}

TEST(UpdaterApp, StartInstanceShowsTheWindowAndReturnsFalseOnceItHasEnded) {
    struct Row {
        const char* name;
        std::function<void(CUpdaterDlg&)> end;
    };
    // Each row ends the window by a different way of input, and the result must be the same for
    // all of them.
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
        // Visibility and caption are noted inside the loop, because the reference to the dialog is
        // good only while the callback runs.
        EXPECT_FALSE(StartWith(app, [&](CUpdaterDlg& dialog) {
            shown = dialog.isVisible();
            caption = dialog.windowTitle();
            row.end(dialog);
        }));
        EXPECT_TRUE(shown);
        EXPECT_EQ(caption, QStringLiteral("Norvane"));
        // A window still open at this point would also be picked up by the next row, since
        // StartWith() finds its dialog as the active modal widget.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }
}

// F1 asks the desktop for the manual page; whether or not it can show it, no
// box follows.
TEST(UpdaterApp, F1AsksTheDesktopForTheManualPageAndNeverShowsABox) {
    // Sends the key to a control instead of the dialog, as it would arrive with the focus there,
    // and returns whether the window was still open afterwards.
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
    {
        SCOPED_TRACE("the desktop shows the manual page; Shift+F1 is no help command");
        RecordedBoxes answered;
        // The handler is registered for this block only; the second block depends on it being
        // gone.
        UrlOpener desktop(QStringLiteral("man"));
        EXPECT_TRUE(pressF1("IDC_CHECK_UPDATES"));
        // Its result is not needed: the count of one opened URL below shows that this second key
        // press asked for nothing.
        pressF1("IDC_CHECK_UPDATES", Qt::ShiftModifier);
        EXPECT_TRUE(answered.boxes.empty());
        // An ASSERT, since the next line reads the first element and must not run on an empty
        // list.
        ASSERT_EQ(desktop.opened.size(), 1);
        EXPECT_EQ(desktop.opened[0], QUrl(QStringLiteral("man:norvane(1)")));
    }
    {
        // The offscreen platform offers no desktop services, so opening fails.
        SCOPED_TRACE("the desktop cannot be asked");
        RecordedBoxes answered;
        // Pressed in the log this time, so the help command is also tried from a second control.
        EXPECT_TRUE(pressF1("IDC_LOG"));
        EXPECT_TRUE(answered.boxes.empty());
    }
}

#include "UpdaterAppTest.moc"
