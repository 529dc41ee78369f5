// SPDX-License-Identifier: MIT
#include "ui/MessageBox.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <utility>

namespace {

// Shows message boxes through one replaceable function, kept in a static that the whole program
// shares. ShowMessageBox packs its arguments and the caption into a request for the current
// presenter; by default that is this modal box, whose exec returns once it is closed.
void ShowRealBox(const MessageBoxRequest& request) {
    QMessageBox box(
        request.icon == MessageBoxIcon::exclamation ? QMessageBox::Warning : QMessageBox::Critical,
        request.caption, request.text, QMessageBox::Ok, request.owner);
    box.exec();
}

MessageBoxPresenter& Presenter() {
    static MessageBoxPresenter presenter = ShowRealBox;
    return presenter;
}

}  // namespace

MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter) {
    // Calling an empty std::function would throw std::bad_function_call.
    if (!presenter)
        presenter = ShowRealBox;
    return std::exchange(Presenter(), std::move(presenter));
}

void ShowMessageBox(QWidget* owner, const QString& text, MessageBoxIcon icon) {
    // A copy, so a presenter that replaces itself while it runs stays alive.
    const MessageBoxPresenter presenter = Presenter();
    presenter(MessageBoxRequest{owner, ApplicationName(), text, icon});
}

QString ApplicationName() {
    // Only the last suffix is cut: "tool.v2.exe" gives "tool.v2".
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}
