// SPDX-License-Identifier: MIT
#include "app/UpdaterApp.h"

#include <QApplication>
#include <QDesktopServices>
#include <QUrl>
#include <span>

#include "app/StopSignals.h"
#include "platform/WorkingFolder.h"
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
                     [&dialog] { RunHandler(&dialog, [] { OnHelp(); }); });
    // Whatever ended the window, the program ends; the result is not needed.
    dialog.exec();
    return false;
}

void CUpdaterApp::OnHelp() {
    // The manual page is the help. A desktop that cannot show it has nothing
    // better to offer, and a box saying so would not help either.
    const WaitCursor wait;
    QDesktopServices::openUrl(QUrl(QStringLiteral("man:norvane(1)")));
}

void PrepareApplication() {
    QCoreApplication::setApplicationName(ApplicationName());
    QCoreApplication::setApplicationVersion(QStringLiteral(NORVANE_VERSION));
    // Lets the desktop match the window to its desktop entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(NORVANE_APP_ID));
}

std::string CommandLineAnswer(const std::vector<std::string>& args) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (const std::size_t taken = ReadFolderOption(std::span(args).subspan(i)).taken; taken > 0) {
            i += taken - 1;  // a folder named --help is a folder
        } else if (args[i] == "--version") {
            return "norvane " NORVANE_VERSION "\n";
        } else if (args[i] == "--help" || args[i] == "-h") {
            return "Usage: norvane [-C DIR | --directory DIR]... [-h | --help | --version]\n"
                   "\n"
                   "Opens the window that brings the files listed in norvane.ini in the\n"
                   "current directory up to date from their web server; norvane-cli makes\n"
                   "the same run in a terminal. -C DIR, --directory DIR: change to DIR\n"
                   "first, the folder that holds norvane.ini. Other arguments are ignored.\n"
                   "F1 in the window opens the manual page norvane(1).\n";
        }
    }
    return {};
}
