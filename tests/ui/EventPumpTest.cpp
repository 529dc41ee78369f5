// SPDX-License-Identifier: MIT
// The event pump of a run: every waiting event handled, never a wait.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include "ui/EventPump.h"

TEST(EventPump, HandlesPostedEventsTimersAndDeferredDeletesThenReturnsOne) {
    int posted = 0;
    bool timerFired = false;
    QObject context;
    // Qt::QueuedConnection turns both calls into events even though context lives in the calling
    // thread, so posted stays 0 until the pump runs.
    QMetaObject::invokeMethod(
        &context, [&] { ++posted; }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(
        &context, [&] { ++posted; }, Qt::QueuedConnection);
    QTimer::singleShot(0, &context, [&] { timerFired = true; });
    // deleteLater() merely posts an event; the QPointer becomes null once the object is really
    // destroyed, which makes the deletion visible without touching a dangling pointer.
    QPointer<QObject> doomed = new QObject;
    doomed->deleteLater();

    EXPECT_EQ(PumpWaitingMessages(), 1);
    EXPECT_EQ(posted, 2);
    EXPECT_TRUE(timerFired);
    EXPECT_TRUE(doomed.isNull());
}

TEST(EventPump, ReturnsAtOnceWhenNothingWaits) {
    // Bounded by the watchdog: a pump that waited for an event would hang here.
    PumpWaitingMessages();
    // The pump above has drained what earlier work left queued, so these two meet an empty queue.
    EXPECT_EQ(PumpWaitingMessages(), 1);
    EXPECT_EQ(PumpWaitingMessages(), 1);
}

TEST(EventPump, AQuitRequestStaysPendingAndMakesThePumpReturnZero) {
    // A request left over from another test would turn the later zeros into false passes.
    ASSERT_EQ(PumpWaitingMessages(), 1) << "no request pending yet";
    int handled = 0;
    QObject context;
    QMetaObject::invokeMethod(
        &context,
        [&] {
            ++handled;
            PostQuitRequest();
        },
        Qt::QueuedConnection);
    EXPECT_EQ(PumpWaitingMessages(), 0);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(PumpWaitingMessages(), 0) << "still pending after the pump that met it";
    // Pumping does not use the request up; taking it does, and from then on the pump returns 1
    // again.
    EXPECT_TRUE(TakeQuitRequest());
    EXPECT_FALSE(TakeQuitRequest()) << "taken once";
    EXPECT_EQ(PumpWaitingMessages(), 1);
}
