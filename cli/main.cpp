#include "cli/RunCli.h"

#include <unistd.h>

#include <csignal>
#include <iostream>

namespace {

volatile std::sig_atomic_t g_interrupts = 0;

// The first Ctrl-C asks the run to abort at its next pump: after the piece in
// hand, or within 100 ms while it waits for the server. A second ends the
// process at once, which is safe because files are only ever replaced by an
// atomic rename.
void OnInterrupt(int) {
    if (g_interrupts != 0)
        _exit(130);
    g_interrupts = 1;
}

}  // namespace

int main(int argc, char** argv) {
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);

    std::ios::sync_with_stdio(false);
    CliEnvironment env{std::cout, std::cerr};
    env.showProgress = isatty(STDERR_FILENO) == 1;
    env.abortRequested = [] { return g_interrupts > 0; };
    return runCli({argv + 1, argv + argc}, env);
}
