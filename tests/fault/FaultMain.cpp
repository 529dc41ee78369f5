/*
 * Sets up private mounts, GoogleTest and a 90-second watchdog, then runs the registered tests.
 */
#include <gtest/gtest.h>

#include "tests/fault/FaultSupport.h"
#include "tests/support/Watchdog.h"

int main(int argc, char** argv) {
    PreparePrivateMounts();
    ::testing::InitGoogleTest(&argc, argv);
    InstallTestWatchdog(std::chrono::seconds(90));
    return RUN_ALL_TESTS();
}
