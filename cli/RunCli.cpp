// SPDX-License-Identifier: MIT
#include "cli/RunCli.h"

#include "cli/ConsoleWindow.h"
#include "cli/EchoedText.h"
#include "cli/ProgressLine.h"
#include "cli/RateLimit.h"
#include "platform/WorkingFolder.h"
#include "update/UpdateRun.h"
#include "updatelist/UpdateList.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace {

// The exit statuses listed here have to be kept in step with what RunCli returns.
constexpr const char* kUsage =
    "Usage: norvane-cli [-C DIR | --directory DIR]... [-q | --quiet]\n"
    "                   [--limit-rate RATE] [-h | --help | -V | --version]\n"
    "\n"
    "Checks every file listed in norvane.ini in the current directory for a\n"
    "newer copy on the server and replaces the files that have one.\n"
    "-C DIR, --directory DIR: change to DIR first; norvane.ini and relative\n"
    "paths are then looked for there. Given again, it is taken relative to the\n"
    "previous one.\n"
    "-q, --quiet: print nothing while every file is fine; a failure prints the\n"
    "file's line, the failure's line and the outcome. No progress.\n"
    "--limit-rate RATE: receive at most RATE bytes per second; k, M or G after\n"
    "the number count 1024, 1024^2 or 1024^3 bytes (8M, 1.5M, 512k); 0 sets no\n"
    "limit. Without it, the variable NORVANE_LIMIT_RATE sets the rate.\n"
    "The log goes to standard output; a progress line and a last line that\n"
    "sums the run to standard error when it is a terminal. Ctrl-C once stops\n"
    "the run after the piece in hand; a second Ctrl-C quits at once.\n"
    "\n"
    "Exit status: 0 the run completed successfully, 1 it completed with one\n"
    "or more errors, 2 norvane.ini could not be loaded or DIR could not be\n"
    "entered, 64 wrong arguments, 75 the server or its proxy could not be\n"
    "reached or another run in the folder went on too long, 130 stopped by\n"
    "Ctrl-C.\n";

constexpr const char* kTryHelp = "Try 'norvane-cli --help'.\n";

constexpr std::string_view kLimitRate = "--limit-rate";

// `where` names the variable when the rate came from there.
std::string InvalidRate(const std::string& text, const std::string& where = {}) {
    // The text is echoed as the user or the environment gave it, so it goes through EchoedText
    // before it reaches a terminal.
    return "invalid rate '" + EchoedText(text) + "'" + where +
           ": bytes per second, optionally followed by k, M or G";
}

// What the command line asks for, before anything is acted on. When error is set the other fields
// may be filled only in part and are not to be used.
struct Arguments {
    std::vector<std::string> folders;  // of -C and --directory, in order
    bool quiet = false;
    // Empty when the option was not given, which lets the variable apply; 0 is a given rate that
    // sets no limit and overrides the variable.
    std::optional<std::int64_t> rateLimit;  // of the last --limit-rate
    std::string request;                    // -h, --help or --version (-V too), or empty
    std::string error;                      // the usage error, or empty
};

// Reads the arguments from left to right without side effects. A faulty folder or rate ends the
// parse at once; arguments that fit no option are gathered and judged at the end.
Arguments ParseArguments(const std::vector<std::string>& args) {
    Arguments parsed;
    std::vector<std::string> others;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Tried before the other options, so that in "-C -q" the -q is a folder and does not make
        // the run quiet.
        if (FolderOption folder = ReadFolderOption(std::span(args).subspan(i)); folder.taken > 0) {
            if (!folder.error.empty()) {
                parsed.error = folder.error;
                return parsed;
            }
            parsed.folders.push_back(std::move(folder.folder));
            // The loop's own ++i steps over the last argument taken, so an option of two arguments
            // adds 1 here.
            i += folder.taken - 1;
        } else if (arg.starts_with("-C")) {
            parsed.folders.push_back(arg.substr(2));  // -CDIR, as getopt takes it
        } else if (arg == kLimitRate || arg.starts_with(std::string(kLimitRate) + "=")) {
            // The next argument is the rate whatever it looks like, as for -C.
            if (arg == kLimitRate && i + 1 == args.size()) {
                parsed.error = "option '" + arg + "' needs a rate";
                return parsed;
            }
            // In "--limit-rate=8M" the rate starts after 12 + 1 characters. "--limit-rate=" gives
            // an empty text, which ParseRate refuses.
            const std::string text = arg == kLimitRate ? args[++i] : arg.substr(kLimitRate.size() + 1);
            // A later rate replaces an earlier one, but each must be valid: a bad first one is an
            // error even if a good one follows.
            parsed.rateLimit = ParseRate(text);
            if (!parsed.rateLimit) {
                parsed.error = InvalidRate(text);
                return parsed;
            }
        } else if (arg == "-q" || arg == "--quiet") {
            parsed.quiet = true;
        } else if (arg == "-V") {
            // Turned into the long form, so that the checks below and in RunCli know a single
            // spelling.
            others.emplace_back("--version");
        } else {
            others.push_back(arg);
        }
    }
    // The count is checked first: "--help x" is too many arguments, while "x" alone is an unknown
    // one. A request given twice is refused as well.
    if (others.size() > 1)
        parsed.error = "too many arguments";
    else if (others.size() == 1 && others[0] != "-h" && others[0] != "--help" && others[0] != "--version")
        parsed.error = "unknown argument '" + EchoedText(others[0]) + "'";
    else if (others.size() == 1)
        parsed.request = others[0];
    return parsed;
}

}  // namespace

// Parses everything first, then enters the folders, answers a request, settles the rate and makes
// the run. Each step that fails returns its own status, so a usage error on the command line
// changes no folder.
int RunCli(const std::vector<std::string>& args, CliEnvironment& env) {
    const Arguments parsed = ParseArguments(args);
    if (!parsed.error.empty()) {
        env.err << "norvane-cli: " << parsed.error << "\n" << kTryHelp;
        return kCliUsage;
    }
    // Each folder is entered from the one before it, so "-C a -C b" ends in a/b. This comes before
    // the requests: --version with a folder that is refused prints the refusal and no version. The
    // process stays in the folder after the return.
    for (const std::string& folder : parsed.folders) {
        const std::string refusal = EnterWorkingFolder(folder);
        if (!refusal.empty()) {
            env.err << "norvane-cli: " << EchoedText(refusal) << "\n";
            return kCliNotLoaded;
        }
    }
    if (parsed.request == "--version") {
        env.out << "norvane-cli " NORVANE_VERSION "\n";
        return kCliSucceeded;
    }
    // ParseArguments lets through only three requests, so what is left here is -h or --help.
    if (!parsed.request.empty()) {
        env.out << kUsage;
        return kCliSucceeded;
    }

    // The variable stands in for an option not given, as for the service.
    if (parsed.rateLimit) {
        // With the option given the variable is not even read, so a faulty value in it cannot stop
        // the run.
        env.http.rateLimit = parsed.rateLimit;
    } else if (const char* text = env.http.environment(kLimitRateVariable); text && *text) {
        // A variable that is set but empty counts as not set and does not get this far.
        env.http.rateLimit = ParseRate(text);
        if (!env.http.rateLimit) {
            env.err << "norvane-cli: " << InvalidRate(text, std::string(" in ") + kLimitRateVariable) << "\n"
                    << kTryHelp;
            return kCliUsage;
        }
    }

    // Quiet turns off the progress line and the summary alike, even on a terminal.
    const bool onTerminal = env.showProgress && !parsed.quiet;
    // Built just before the run, because the elapsed time in the summary starts with its
    // construction.
    ConsoleWindow window(env.out, env.err, onTerminal, env.abortRequested, env.terminal);
    window.SetQuiet(parsed.quiet);
    // Takes the window as its log, and is declared after it so that it is destroyed first.
    CUpdateList list(window);
    const RunOutcome outcome = OnCheckForUpdates(list, window, env.http, env.lockWaitLimit);
    // Without a loaded list no file was checked, and a summary of zeros would only follow the
    // error.
    if (onTerminal && outcome != RunOutcome::NotLoaded) {
        env.err << FormatRunSummary(window.Summary()) << "\n";
        env.err.flush();
    }
    // There is no default case, so that a compiler can warn of an outcome added to RunOutcome and
    // not handled here; until then it would return kCliFailed.
    switch (outcome) {
    case RunOutcome::NotLoaded:
        return kCliNotLoaded;
    case RunOutcome::Succeeded:
        return kCliSucceeded;
    // Both mean that the run could not do its work for now, and share one status so that a caller
    // can tell them from a run with errors.
    case RunOutcome::NotReached:
    case RunOutcome::Postponed:
        return kCliNotReached;
    case RunOutcome::Failed:
    case RunOutcome::Stopped:
        break;
    }
    return kCliFailed;
}
