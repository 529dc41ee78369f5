// SPDX-License-Identifier: MIT
#pragma once

#include "cli/ConsoleWindow.h"
#include "cli/TerminalColumns.h"
#include "http/HttpOptions.h"
#include "update/UpdateRun.h"

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

// Exit statuses of norvane-cli.
enum CliStatus {
    kCliSucceeded = 0,  // RunOutcome::Succeeded
    kCliFailed = 1,     // RunOutcome::Failed
    kCliNotLoaded = 2,  // RunOutcome::NotLoaded, or the folder of -C could not be entered
    kCliUsage = 64,     // an unknown argument, two requests, or -C without a folder
    // RunOutcome::NotReached or Postponed: worth another try later
    // (EX_TEMPFAIL), which the systemd service makes.
    kCliNotReached = 75,
    kCliInterrupted = 130,  // Ctrl-C, once or twice
};

struct CliEnvironment {
    CliEnvironment(std::ostream& outStream, std::ostream& errStream) : out(outStream), err(errStream) {}

    std::ostream& out;  // the log lines, one per line, and nothing else
    // Usage errors, a refused -C folder, the folder searched for norvane.ini,
    // and the progress line and the run's last line when showProgress.
    std::ostream& err;
    bool showProgress = false;
    // The width and clock the progress line is drawn with.
    ProgressTerminal terminal{StderrColumns};
    // Polled at every pump: true once the user asked to abort (Ctrl-C).
    std::function<bool()> abortRequested = [] { return false; };
    // The run's; --limit-rate or NORVANE_LIMIT_RATE sets its rate limit.
    HttpSessionOptions http;
    std::chrono::milliseconds lockWaitLimit = kLockWaitLimit;
};

// One update run in the current working directory, or in the folder that
// -C names, which it changes into first; reported on env.out.
int RunCli(const std::vector<std::string>& args, CliEnvironment& env);
