// SPDX-License-Identifier: MIT
// Runs the window's update once, headless, for the benchmark: the dialog is
// shown on the offscreen platform unless another one is asked for, "Check for
// Updates" is pressed from inside the dialog's own modal loop, and the
// program ends once the run has returned. The log goes to standard output.
#include <QApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

#include "ui/UpdaterDlg.h"

int main(int argc, char* argv[]) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QApplication application(argc, argv);

    CUpdaterDlg dialog;
    auto* check = dialog.findChild<QPushButton*>(QStringLiteral("IDC_CHECK_UPDATES"));
    auto* log = dialog.findChild<QPlainTextEdit*>(QStringLiteral("IDC_LOG"));
    if (!check || !log) {
        std::fputs("norvane-bench-window: the dialog's controls were not found\n", stderr);
        return 3;
    }
    // The press arrives like a user's: through the event loop of the shown dialog.
    QTimer::singleShot(0, &dialog, [&] {
        check->click();
        dialog.done(CUpdaterDlg::kResultOk);
    });
    dialog.exec();

    std::fputs(log->toPlainText().toUtf8().constData(), stdout);
    return dialog.LastRunOutcome() == RunOutcome::Succeeded ? 0 : 1;
}
