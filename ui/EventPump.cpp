// SPDX-License-Identifier: MIT
#include "ui/EventPump.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>

namespace {

bool g_quitRequested = false;

}  // namespace

void PostQuitRequest() {
    g_quitRequested = true;
}

bool QuitRequestPending() {
    return g_quitRequested;
}

bool TakeQuitRequest() {
    const bool pending = g_quitRequested;
    g_quitRequested = false;
    return pending;
}

int PumpWaitingMessages() {
    // processEvents without WaitForMoreEvents never blocks. Deferred deletes
    // are left alone by a nested processEvents unless asked for explicitly.
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return g_quitRequested ? 0 : 1;
}
