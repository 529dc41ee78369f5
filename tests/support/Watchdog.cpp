// SPDX-License-Identifier: MIT
#include "tests/support/Watchdog.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

// Aborts the process when its owner outlives a time limit, so that a hung test ends with its name
// on stderr. A thread sleeps on m_done until the destructor sets m_finished or the limit passes;
// the listener below gives each test a fresh one. The constructor returns only after the thread
// has started.
Watchdog::Watchdog(std::chrono::seconds limit, std::string what) {
    m_thread = std::thread([this, limit, what = std::move(what)] {
        std::unique_lock lock(m_mutex);
        m_started = true;
        m_waiting.notify_one();
        if (!m_done.wait_for(lock, limit, [this] { return m_finished; })) {
            std::fprintf(stderr, "\nWatchdog: %s still running after %llds; aborting.\n", what.c_str(),
                         static_cast<long long>(limit.count()));
            std::fflush(stderr);
            std::abort();
        }
    });
    // Taken back only once the thread waits, as wait_for lets go of it.
    std::unique_lock lock(m_mutex);
    m_waiting.wait(lock, [this] { return m_started; });
}

Watchdog::~Watchdog() {
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock, so the change cannot slip in between the thread's check and its
        // sleep and lose the wake-up.
        m_finished = true;
    }
    m_done.notify_all();
    m_thread.join();
}

namespace {

class WatchdogListener : public testing::EmptyTestEventListener {
public:
    explicit WatchdogListener(std::chrono::seconds limit) : m_limit(limit) {}

    void OnTestStart(const testing::TestInfo& info) override {
        m_watchdog =
            std::make_unique<Watchdog>(m_limit, std::string(info.test_suite_name()) + "." + info.name());
    }
    void OnTestEnd(const testing::TestInfo&) override { m_watchdog.reset(); }

private:
    std::chrono::seconds m_limit;
    std::unique_ptr<Watchdog> m_watchdog;
};

}  // namespace

void InstallTestWatchdog(std::chrono::seconds limitPerTest) {
    // The listener list takes ownership, so gtest deletes the object.
    testing::UnitTest::GetInstance()->listeners().Append(new WatchdogListener(limitPerTest));
}
