// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMetaObject>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <utility>
#include <vector>

#include "app/UpdaterApp.h"
#include "ui/MessageBox.h"
#include "ui/UpdaterDlg.h"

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

// Runs action at the first pump of a run at which ready() holds, like input
// the user gives at that moment; gives up once the run has returned.
inline void WhenDuringTheRun(CUpdaterDlg& dialog, std::function<bool()> ready, std::function<void()> action) {
    struct Poller {
        CUpdaterDlg* dialog;
        std::function<bool()> ready;
        std::function<void()> action;
        void operator()() const {
            if (!dialog->IsBusy())
                return;
            if (ready())
                action();
            else
                Queue(dialog, *this);  // looked at again at the next pump
        }
    };
    Queue(&dialog, Poller{&dialog, std::move(ready), std::move(action)});
}

// Starts the application as the program does; whileOpen gets the window it
// shows, inside the window's loop.
inline bool StartWith(CUpdaterApp& app, std::function<void(CUpdaterDlg&)> whileOpen) {
    QTimer::singleShot(0, qApp, [whileOpen = std::move(whileOpen)] {
        auto* dialog = qobject_cast<CUpdaterDlg*>(QApplication::activeModalWidget());
        if (dialog)
            whileOpen(*dialog);
        else
            ADD_FAILURE() << "no window was shown";
    });
    return app.StartInstance();
}
