// SPDX-License-Identifier: MIT
// The main() of every test binary. Built twice from this one source: plain,
// and with NORVANE_TEST_MAIN_GUI for the window's tests, which need a
// QApplication on the offscreen platform.
#include "tests/support/Patience.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/TempDir.h"
#include "tests/support/Watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#ifdef NORVANE_TEST_MAIN_GUI
#include <QApplication>
#endif

namespace {

// Requests go to loopback servers directly; a proxy of the caller's
// environment would take them elsewhere. The proxy tests set their own.
void ClearProxyVariables() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ftp_proxy",
                             "FTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        unsetenv(name);
}

}  // namespace

int main(int argc, char** argv) {
    // Both need a process that has started no thread yet.
    ClearProxyVariables();
    PreparePrivateMounts();
#ifdef NORVANE_TEST_MAIN_GUI
    // Selected here, not by the test environment: test discovery runs this
    // binary without it, and CI has no display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The window keeps its size in the user's settings; a test keeps it in
    // a folder of its own, which starts empty like a first start.
    const TempDir configHome;
    setenv("XDG_CONFIG_HOME", configHome.path().c_str(), 1);
    QApplication application(argc, argv);
#endif
    // Runs take their folder locks in the user's runtime folder; a test
    // binary keeps them in one of its own, private like the real one.
    const TempDir runtimeFolder;
    setenv("XDG_RUNTIME_DIR", runtimeFolder.path().c_str(), 1);
    testing::InitGoogleTest(&argc, argv);
    // Beyond any one wait of a test, so a wait that fails says what it waited for.
    InstallTestWatchdog(5 * kPatience);
    return RUN_ALL_TESTS();
}
