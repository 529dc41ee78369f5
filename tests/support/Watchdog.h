// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// Ends the process with a message when its owner outlives the limit, so a
// hanging test fails at once instead of stalling the whole suite.
class Watchdog {
public:
    Watchdog(std::chrono::seconds limit, std::string what);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    std::thread m_thread;
};

// Registers a GoogleTest listener that puts every test under a Watchdog.
// Call from a test program's main() after InitGoogleTest.
void InstallTestWatchdog(std::chrono::seconds limitPerTest);
