// SPDX-License-Identifier: MIT
#include "cli/RunCli.h"

#include "cli/ConsoleWindow.h"
#include "update/UpdateRun.h"
#include "updatelist/UpdateList.h"

#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

constexpr const char* kUsage =
    "Usage: norvane-cli [-h | --help | --version]\n"
    "\n"
    "Checks every file listed in norvane.ini in the current directory for a\n"
    "newer copy on the server and replaces the files that have one.\n"
    "The log goes to standard output; a progress line to standard error when\n"
    "it is a terminal. Ctrl-C once stops the run after the piece in hand;\n"
    "a second Ctrl-C quits at once.\n"
    "\n"
    "Exit status: 0 the run completed successfully, 1 it completed with one\n"
    "or more errors, 2 norvane.ini could not be loaded, 64 wrong arguments,\n"
    "75 the server or its proxy could not be reached, 130 a second Ctrl-C.\n";

// The folder a relative norvane.ini was looked for in.
std::string WorkingFolder() {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    return error ? std::string("the current directory") : folder.string();
}

}  // namespace

int RunCli(const std::vector<std::string>& args, CliEnvironment& env) {
    if (!args.empty()) {
        if (args.size() > 1) {
            env.err << "norvane-cli: too many arguments\n" << kUsage;
            return kCliUsage;
        }
        if (args[0] == "-h" || args[0] == "--help") {
            env.out << kUsage;
            return kCliSucceeded;
        }
        if (args[0] == "--version") {
            env.out << "norvane-cli " NORVANE_VERSION "\n";
            return kCliSucceeded;
        }
        env.err << "norvane-cli: unknown argument '" << args[0] << "'\n" << kUsage;
        return kCliUsage;
    }

    ConsoleWindow window(env.out, env.err, env.showProgress, env.abortRequested);
    CUpdateList list(window);
    switch (OnCheckForUpdates(list, window, env.http)) {
    case RunOutcome::NotLoaded:
        // The log line names only norvane.ini; say where it was looked for.
        env.err << "norvane-cli: norvane.ini was looked for in " << WorkingFolder() << "\n";
        return kCliNotLoaded;
    case RunOutcome::Succeeded:
        return kCliSucceeded;
    case RunOutcome::NotReached:
        return kCliNotReached;
    case RunOutcome::Failed:
        break;
    }
    return kCliFailed;
}
