// SPDX-License-Identifier: MIT
#include "cli/RunCli.h"

#include <unistd.h>

#include <csignal>
#include <ctime>
#include <iostream>

namespace {

volatile std::sig_atomic_t g_interrupts = 0;
volatile std::sig_atomic_t g_ctrlC = 0;            // one of them was SIGINT
volatile std::sig_atomic_t g_firstStopSecond = 0;  // CLOCK_MONOTONIC, at the first signal
bool g_stderrIsTerminal = false;

constexpr char kStoppingNote[] =
    "norvane-cli: the run stops after the piece in hand; a second Ctrl-C quits at once\n";
constexpr char kClearLine[] = "\r\033[K";  // the progress line, when one is shown

// The first Ctrl-C asks the run to abort at its next pump: after the piece in
// hand, or within 100 ms while it waits for the server. A second ends the
// process at once, which is safe because files are only ever replaced by an
// atomic rename. SIGTERM (a stopped service, logout, shutdown) and SIGHUP
// count as Ctrl-C, so a download is stopped as Abort stops it (a part worth
// continuing is kept, anything else removed) on the way out; only a
// Ctrl-C makes the exit status 130, the run's own status is the service's.
// A stop is often signalled twice at once (timeout(1) signals the child,
// then its group; a closed terminal sends SIGHUP beside a SIGTERM): within
// a second a second SIGTERM or SIGHUP is the same stop; a second Ctrl-C
// always ends at once. Only write() and clock_gettime() are safe in here.
bool SameStop(int signal) {
    if (signal == SIGINT)
        return false;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec - g_firstStopSecond <= 1;
}

void OnInterrupt(int signal) {
    if (g_interrupts != 0) {
        if (SameStop(signal))
            return;
        _exit(kCliInterrupted);
    }
    g_interrupts = 1;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    g_firstStopSecond = static_cast<std::sig_atomic_t>(now.tv_sec);
    if (signal == SIGINT)
        g_ctrlC = 1;
    if (g_stderrIsTerminal)
        (void)!::write(STDERR_FILENO, kClearLine, sizeof kClearLine - 1);
    (void)!::write(STDERR_FILENO, kStoppingNote, sizeof kStoppingNote - 1);
}

}  // namespace

int main(int argc, char** argv) {
    g_stderrIsTerminal = isatty(STDERR_FILENO) == 1;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    // One handler at a time, so the first signal's time is set before a second looks.
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&action.sa_mask, signal);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);

    std::ios::sync_with_stdio(false);
    CliEnvironment env{std::cout, std::cerr};
    env.showProgress = g_stderrIsTerminal;
    env.abortRequested = [] { return g_interrupts > 0; };
    const int status = RunCli({argv + 1, argv + argc}, env);
    return g_ctrlC != 0 ? kCliInterrupted : status;
}
