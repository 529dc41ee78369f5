#include "tests/support/Watchdog.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Requests go to loopback servers directly; a proxy of the caller's
    // environment would take them elsewhere. The proxy test sets its own.
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTPS_PROXY", "ALL_PROXY",
                             "NO_PROXY"})
        unsetenv(name);
    InstallTestWatchdog(std::chrono::seconds(60));
    return RUN_ALL_TESTS();
}
