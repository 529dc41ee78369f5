#include <gtest/gtest.h>

#include <QApplication>
#include <QByteArray>
#include <chrono>

#include "tests/support/Watchdog.h"

int main(int argc, char** argv) {
    // Selected here, not by the test environment: test discovery runs this
    // binary at build time without it, and CI has no display.
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("offscreen"));
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    InstallTestWatchdog(std::chrono::seconds(60));
    return RUN_ALL_TESTS();
}
