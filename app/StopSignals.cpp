// SPDX-License-Identifier: MIT
#include "app/StopSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <stdexcept>

namespace {

// The pipe's write end while an owner lives, else -1.
volatile std::sig_atomic_t g_writeEnd = -1;

// Only write() is safe in here. A full pipe already holds a pending request,
// so a write that fails loses nothing.
void OnSignal(int) {
    const int savedErrno = errno;
    const char byte = 1;
    const int fd = g_writeEnd;
    if (fd >= 0)
        (void)!::write(fd, &byte, 1);
    errno = savedErrno;
}

}  // namespace

StopSignals::StopSignals(std::function<void()> onStop) : m_onStop(std::move(onStop)) {
    if (g_writeEnd >= 0)
        throw std::logic_error("StopSignals: one owner at a time");
    int fds[2];
    // Without the pipe the signals keep their default action and end the
    // program at once, which is what they did before.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_readEnd.reset(fds[0]);
    m_writeEnd.reset(fds[1]);
    m_notifier = std::make_unique<QSocketNotifier>(m_readEnd.get(), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { OnReadable(); });
    g_writeEnd = m_writeEnd.get();

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // the toolkit and libcurl need not see EINTR
    sigaction(SIGTERM, &action, &m_oldTerm);
    sigaction(SIGHUP, &action, &m_oldHangUp);
    m_installed = true;
}

StopSignals::~StopSignals() {
    if (!m_installed)
        return;
    // The handlers go before the pipe they write to.
    sigaction(SIGTERM, &m_oldTerm, nullptr);
    sigaction(SIGHUP, &m_oldHangUp, nullptr);
    g_writeEnd = -1;
}

void StopSignals::OnReadable() {
    // Several signals before this pass count as one request.
    char buffer[64];
    while (::read(m_readEnd.get(), buffer, sizeof buffer) > 0) {
    }
    m_onStop();
}
