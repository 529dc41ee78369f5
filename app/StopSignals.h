// SPDX-License-Identifier: MIT
#pragma once

#include <csignal>
#include <functional>
#include <memory>

#include "platform/UniqueFd.h"

class QSocketNotifier;

// Turns SIGTERM and SIGHUP (a stopped service, logout, shutdown, a closed
// terminal) into a call of onStop on the GUI thread, at the next pass of the
// event loop or of a run's pump. The handler only writes a byte to a pipe,
// which a socket notifier reads. While the owner lives the two signals no
// longer end the process; its destruction restores their former actions.
// One owner at a time.
class StopSignals {
public:
    explicit StopSignals(std::function<void()> onStop);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    void OnReadable();

    std::function<void()> m_onStop;
    UniqueFd m_readEnd;
    UniqueFd m_writeEnd;
    std::unique_ptr<QSocketNotifier> m_notifier;
    struct sigaction m_oldTerm {};
    struct sigaction m_oldHangUp {};
    bool m_installed = false;
};
