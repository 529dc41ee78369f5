#include "cli/RunCli.h"

#include "cli/ConsoleWindow.h"
#include "update/UpdateRun.h"
#include "updatelist/UpdateList.h"

#include <cstring>

namespace {

constexpr const char* kUsage =
    "Usage: norvane-cli [--help | --version]\n"
    "\n"
    "Checks every file listed in norvane.ini in the current directory for a\n"
    "newer copy on the server and replaces the files that have one.\n"
    "The log goes to standard output; a progress line to standard error when\n"
    "it is a terminal. Ctrl-C once aborts the download in hand; twice quits.\n"
    "\n"
    "Exit status: 0 all files are up to date, 1 one or more errors,\n"
    "2 norvane.ini could not be loaded.\n";

}  // namespace

int runCli(const std::vector<std::string>& args, CliEnvironment& env) {
    if (!args.empty()) {
        if (args.size() == 1 && args[0] == "--help") {
            env.out << kUsage;
            return kCliSucceeded;
        }
        if (args.size() == 1 && args[0] == "--version") {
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
        return kCliNotLoaded;
    case RunOutcome::Succeeded:
        return kCliSucceeded;
    case RunOutcome::Failed:
        break;
    }
    return kCliFailed;
}
