// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <functional>

class QWidget;

enum class MessageBoxIcon { exclamation, stop };

// One box with an OK button, captioned with the application name.
struct MessageBoxRequest {
    QWidget* owner;
    QString caption;
    QString text;
    MessageBoxIcon icon;
};

// Every box of the program goes through the presenter, so that a test can
// answer it instead of a user. The default presenter shows a modal box.
using MessageBoxPresenter = std::function<void(const MessageBoxRequest&)>;

// Installs a presenter (an empty one restores the default); returns the previous one.
MessageBoxPresenter SetMessageBoxPresenter(MessageBoxPresenter presenter);

// Shows the box and returns once it has been answered.
void ShowMessageBox(QWidget* owner, const QString& text, MessageBoxIcon icon);

// The executable's file name without its extension.
QString ApplicationName();
