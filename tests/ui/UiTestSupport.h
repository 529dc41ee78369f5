// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>
#include <QMetaObject>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <utility>
#include <vector>

#include "ui/MessageBox.h"

// A control of the window, found by its resource id as object name.
template <typename Widget>
Widget* Control(QWidget& window, const char* name) {
    return window.findChild<Widget*>(QString::fromLatin1(name));
}

// Answers every message box in place of a user and keeps what it was asked.
class RecordedBoxes {
public:
    RecordedBoxes()
        : m_previous(SetMessageBoxPresenter(
              [this](const MessageBoxRequest& request) { boxes.push_back(request); })) {}
    ~RecordedBoxes() { SetMessageBoxPresenter(std::move(m_previous)); }
    RecordedBoxes(const RecordedBoxes&) = delete;
    RecordedBoxes& operator=(const RecordedBoxes&) = delete;

    std::vector<MessageBoxRequest> boxes;

private:
    MessageBoxPresenter m_previous;
};

// Runs the dialog modally; whileOpen runs inside its loop once it is shown.
// Returns the result of the modal call.
inline int ExecWith(QDialog& dialog, std::function<void()> whileOpen) {
    QTimer::singleShot(0, &dialog, std::move(whileOpen));
    return dialog.exec();
}

// Queues work like user input that waits for the window: a run handles it
// at its next pump, an idle window in its own loop.
inline void Queue(QObject* context, std::function<void()> work) {
    QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}
