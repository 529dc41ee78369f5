// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

// Ends the process with a message when its owner outlives the limit, so a
// hanging test fails at once instead of stalling the whole suite. Its thread
// is waiting once the constructor returns: a test that forks must not find
// it halfway through its start, holding a lock of the allocator that the
// child would then wait for for ever.
class Watchdog {
public:
    Watchdog(std::chrono::seconds limit, std::string what);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::condition_variable m_waiting;
    bool m_finished = false;
    bool m_started = false;
    std::thread m_thread;
};

// Registers a GoogleTest listener that puts every test under a Watchdog.
// Call from a test program's main() after InitGoogleTest.
void InstallTestWatchdog(std::chrono::seconds limitPerTest);
