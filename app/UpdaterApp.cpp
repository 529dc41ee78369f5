// SPDX-License-Identifier: MIT
#include "app/UpdaterApp.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include "app/StartFolder.h"
#include "app/StopSignals.h"
#include "ui/HandlerGuard.h"
#include "ui/MessageBox.h"
#include "ui/UpdaterDlg.h"

namespace {

// Shows the wait cursor while the desktop is being asked.
class WaitCursor {
public:
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace

bool CUpdaterApp::StartInstance() {
    CUpdaterDlg dialog;
    const StopSignals stopSignals([&dialog] { RunHandler(&dialog, [&dialog] { dialog.OnStopRequest(); }); });
    QObject::connect(&dialog, &CUpdaterDlg::helpRequested, &dialog,
                     [this, &dialog] { RunHandler(&dialog, [this, &dialog] { OnHelp(&dialog); }); });
    // Whatever ended the window, the program ends; the result is not needed.
    dialog.exec();
    return false;
}

void CUpdaterApp::OnHelp(QWidget* owner) {
    // The program ships no help file; asked to open a missing one, the
    // desktop would show nothing at all, so say it plainly instead.
    const QString helpFile = HelpFilePath();
    bool launched = false;
    if (QFileInfo::exists(helpFile)) {
        const WaitCursor wait;
        launched = QDesktopServices::openUrl(QUrl::fromLocalFile(helpFile));
    }
    if (!launched)
        ShowMessageBox(owner, QStringLiteral("Failed to launch help."), MessageBoxIcon::exclamation);
}

void PrepareApplication() {
    QCoreApplication::setApplicationName(ApplicationName());
    QCoreApplication::setApplicationVersion(QStringLiteral(NORVANE_VERSION));
    // Lets the desktop match the window to its desktop entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(NORVANE_APP_ID));
}

std::string CommandLineAnswer(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (NamesFolderNext(args[i])) {
            ++i;  // a folder named --help is a folder
        } else if (args[i] == "--version") {
            return "norvane " NORVANE_VERSION "\n";
        } else if (args[i] == "--help") {
            return "Usage: norvane [-C DIR | --directory DIR]... [--help | --version]\n"
                   "\n"
                   "Opens the window that brings the files listed in norvane.ini in the\n"
                   "current directory up to date from their web server; norvane-cli makes\n"
                   "the same run in a terminal. -C DIR, --directory DIR: change to DIR\n"
                   "first, the folder that holds norvane.ini. Other arguments are ignored.\n";
        }
    }
    return {};
}

QString HelpFilePath() {
    const QFileInfo executable(QCoreApplication::applicationFilePath());
    return executable.dir().filePath(executable.completeBaseName() + QStringLiteral(".HLP"));
}
