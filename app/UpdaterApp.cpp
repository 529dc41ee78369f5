#include "app/UpdaterApp.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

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
    // Lets the desktop match the window to norvane.desktop and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("norvane"));
}

QString HelpFilePath() {
    const QFileInfo executable(QCoreApplication::applicationFilePath());
    return executable.dir().filePath(executable.completeBaseName() + QStringLiteral(".HLP"));
}
