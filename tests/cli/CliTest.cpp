// SPDX-License-Identifier: MIT
#include "cli/RunCli.h"
#include "platform/FolderLock.h"
#include "tests/support/HiddenFiles.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/NginxServer.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ProxyForms.h"
#include "tests/support/WaitFor.h"
#include "tests/support/WorkFolder.h"
#include "updatelist/FileDateText.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

using Reply = TestHttpServer::Reply;

namespace {

// One text serves both as the date field of a list line and as the date given to Reply::Ok. A list
// saved after a download can therefore be predicted exactly: the line "a.dat" becomes "a.dat", a
// tab and this text.
const std::string kDate = "Mon, 10 Jul 2006 19:00:00 GMT";

// Runs the command line inside the test process, with string streams in place of standard output
// and standard error, so both can be compared byte for byte. The list is looked for in the working
// directory, so a test writes it with WriteList and runs without arguments.
class CliTest : public WorkFolderTest {
protected:
    // The streams are handed over by reference and keep what earlier calls wrote, so a test that
    // calls this more than once empties them with str("") in between. Tests that need a lock
    // limit, a terminal or environment variables build their own CliEnvironment and call RunCli
    // directly.
    int RunCommand(std::vector<std::string> args = {}) {
        CliEnvironment env{m_out, m_err};
        env.http = m_options;
        return RunCli(args, env);
    }

    std::ostringstream m_out;
    std::ostringstream m_err;
};

TEST_F(CliTest, ExitStatusFollowsTheOutcomeAndStdoutHoldsExactlyTheLog) {
    struct Row {
        const char* name;
        bool writeList;
        int status;  // what the server answers
        int exit;
        std::string out;
        std::string err;
    };
    // Only a failed request gets this line on standard error; the row answered 304 expects none.
    const std::string asked = "norvane-cli: asked for " + m_server.url("/a.dat") + "\n";
    const Row rows[] = {
        {"up to date", true, 304, kCliSucceeded,
         "Checking a.dat for updates...\nInfobase is up-to-date.\nUpdate completed successfully!\n", ""},
        {"server error", true, 500, kCliFailed,
         "Checking a.dat for updates...\nError: HTTP request returned code 500.\n"
         "Update completed with one or more errors.\n",
         asked},
        {"no list", false, 304, kCliNotLoaded, "norvane.ini was not found.\n",
         "norvane-cli: norvane.ini was looked for in " + std::filesystem::canonical(m_dir.path()).string() +
             "\nnorvane-cli: How to write one: man norvane-cli.\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The list of the row before has to go, or the "no list" row would find it and run.
        std::filesystem::remove(m_dir / "norvane.ini");
        if (row.writeList)
            WriteList({"a.dat\t" + kDate});
        WriteFileBytes(m_dir / "a.dat", "current");
        // The row is captured by reference, which holds because rows lives until the test ends and
        // the requests come only from the RunCommand call below.
        m_server.setHandler([&row](const TestHttpServer::Request&) { return Reply::Status(row.status); });
        m_out.str("");
        m_err.str("");

        EXPECT_EQ(RunCommand(), row.exit);
        EXPECT_EQ(m_out.str(), row.out);
        EXPECT_EQ(m_err.str(), row.err);
    }
}

// The log keeps its lines; standard error says once why every file fails,
// and which URL each was asked for.
TEST_F(CliTest, ABaseUrlWithoutItsFinalSlashIsPointedOutOnce) {
    std::string base = m_server.baseUrl();
    // Dropping the final slash keeps "/infobases" from being joined with two. The base then ends
    // in "/infobases" and a.dat is appended with nothing between, which makes the request path
    // "/infobasesa.dat".
    base.pop_back();
    WriteListWithBase(base + "/infobases", {"a.dat\t" + kDate, "b.dat\t" + kDate});
    m_server.setHandler([](const TestHttpServer::Request&) { return Reply::Status(404); });

    EXPECT_EQ(RunCommand(), kCliFailed);
    EXPECT_EQ(m_out.str(),
              "Checking a.dat for updates...\nError: HTTP request returned code 404.\n"
              "Checking b.dat for updates...\nError: HTTP request returned code 404.\n"
              "Update completed with one or more errors.\n");
    // The first file's line carries the remark about the slash in place of the plain "asked for"
    // line, and the second file gets the plain one. Two failures therefore give two lines, not
    // three.
    EXPECT_EQ(m_err.str(), "norvane-cli: the base URL does not end in '/', so a.dat was asked for as " +
                               base + "/infobasesa.dat\nnorvane-cli: asked for " + base +
                               "/infobasesb.dat\n");
    EXPECT_EQ(m_server.requests().at(0).requestLine, "GET /infobasesa.dat HTTP/1.0");
}

// A list that would never end, or one another user could have put there, is
// a list that could not be loaded.
TEST_F(CliTest, AListThatIsRefusedIsNotLoaded) {
    // The device behind the link would supply bytes without end, so the refusal has to come from
    // the kind of file, before its content is read to the end.
    std::filesystem::create_symlink("/dev/zero", m_dir / "norvane.ini");

    EXPECT_EQ(RunCommand(), kCliNotLoaded);
    EXPECT_EQ(m_out.str(), "norvane.ini is not a regular file.\n");
    EXPECT_EQ(m_server.requestCount(), 0u);

    // The second half gives the list to another uid, which only root can do. It returns instead of
    // skipping because the first half has already been checked and should count as a pass.
    if (::geteuid() != 0)
        return;
    std::filesystem::remove(m_dir / "norvane.ini");
    WriteList({"a.dat\t" + kDate});
    ASSERT_EQ(::chown((m_dir / "norvane.ini").c_str(), 64131, 64131), 0);
    m_out.str("");
    EXPECT_EQ(RunCommand(), kCliNotLoaded);
    EXPECT_EQ(m_out.str(), "Access to norvane.ini was denied.\n");
    EXPECT_EQ(m_server.requestCount(), 0u);
}

// The folder of -C is reached as every path is: another user's link on the
// way is not followed.
TEST_F(CliTest, DirectoryOptionFollowsNoOtherUsersLink) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's link needs root to make";
    std::filesystem::create_directory(m_dir / "books");
    WriteFileBytes(m_dir / "books" / "norvane.ini", ListText(m_server.baseUrl(), {"a.dat"}));
    // The target is relative to the link's own folder, so "theirs" leads to a folder with a usable
    // list. The link's owner is then the only reason left for a refusal.
    std::filesystem::create_directory_symlink("books", m_dir / "theirs");
    // lchown changes the link itself; chown would follow it and give away "books" instead.
    ASSERT_EQ(::lchown((m_dir / "theirs").c_str(), 64131, 64131), 0);
    const ScopedCwd start(m_dir.path());

    EXPECT_EQ(RunCommand({"-C", "theirs"}), kCliNotLoaded);
    EXPECT_EQ(m_out.str(), "");
    EXPECT_EQ(m_err.str(), "norvane-cli: cannot change to 'theirs': Permission denied\n");
    EXPECT_EQ(m_server.requestCount(), 0u);
}

// The wait for another copy ends at its limit with the status the service
// retries; the lock is never given up, so the limit only sets how long this takes.
TEST_F(CliTest, AWaitThatReachesItsLimitGivesTheRetryStatus) {
    WriteList({"a.dat\t" + kDate});
    // A second lock object on the same folder and list name plays the other copy. It must stay in
    // scope until RunCli has returned, as the test relies on the lock being held for the whole
    // wait.
    CFolderLock other(m_dir.path().string(), "norvane.ini");
    ASSERT_TRUE(other.TryLock());
    CliEnvironment env{m_out, m_err};
    env.http = m_options;
    env.lockWaitLimit = std::chrono::milliseconds(200);

    EXPECT_EQ(RunCli({}, env), kCliNotReached);
    EXPECT_EQ(m_out.str(),
              "Another update in this folder is still running; try again later.\n"
              "Update completed with one or more errors.\n");
    EXPECT_EQ(m_err.str(), "norvane-cli: Waiting for another update in this folder to finish...\n");
    EXPECT_EQ(m_server.requestCount(), 0u);
}

// A connection lost inside the body is worth another try, as one never made:
// the service retries the status.
TEST_F(CliTest, ABodyCutByTheConnectionGivesTheRetryStatus) {
    // An orderly close and a reset reach the client as different errors, and both have to end in
    // the same status. The error line between the file's line and the outcome is therefore not
    // compared.
    for (const auto end : {Reply::End::close, Reply::End::reset}) {
        WriteList({"a.dat\t" + kDate});
        m_server.setHandler([end](const TestHttpServer::Request&) {
            Reply reply = Reply::Ok(std::string(100000, 'x'), "Tue, 14 Nov 2023 22:13:20 GMT");
            // The reply announces 100000 bytes and stops after 5000, so the cut falls inside the
            // body and not before the headers.
            reply.bodyLimit = 5000;
            reply.end = end;
            return reply;
        });
        m_out.str("");
        EXPECT_EQ(RunCommand(), kCliNotReached);
        // The leading line break in the searched text demands that the outcome is a line of its
        // own after at least one other.
        EXPECT_NE(m_out.str().find("\nUpdate completed with one or more errors.\n"), std::string::npos)
            << m_out.str();
    }
}

// The one status the systemd service retries: nothing answered at all.
TEST_F(CliTest, AServerThatCannotBeReachedGivesItsOwnStatus) {
    RefusingPort closed;
    WriteListWithBase(closed.baseUrl(), {"a.dat\t" + kDate});

    EXPECT_EQ(RunCommand(), kCliNotReached);
    // The number is pinned besides the constant, since a service outside the program sees only the
    // number; changing the constant alone would go unnoticed by the line above.
    EXPECT_EQ(kCliNotReached, 75);
    EXPECT_NE(m_out.str().find("\nUpdate completed with one or more errors.\n"), std::string::npos)
        << m_out.str();
}

TEST_F(CliTest, HelpVersionAndUnknownArguments) {
    for (const std::string help : {"-h", "--help"}) {
        SCOPED_TRACE(help);
        m_out.str("");
        EXPECT_EQ(RunCommand({help}), kCliSucceeded);
        const std::string usage = m_out.str();
        // rfind with position 0 can match only at the very start, so a result of 0 means the usage
        // begins with exactly these two lines.
        EXPECT_EQ(usage.rfind("Usage: norvane-cli [-C DIR | --directory DIR]... [-q | --quiet]\n"
                              "                   [--limit-rate RATE] [-h | --help | -V | --version]\n",
                              0),
                  0u);
        EXPECT_NE(usage.find("0 the run completed successfully"), std::string::npos) << usage;
        EXPECT_NE(usage.find("64 wrong arguments"), std::string::npos) << usage;
        EXPECT_EQ(usage.find("up to date"), std::string::npos) << usage;
        EXPECT_EQ(m_err.str(), "");
    }
    for (const std::string version : {"-V", "--version"}) {
        m_out.str("");
        EXPECT_EQ(RunCommand({version}), kCliSucceeded);
        EXPECT_EQ(m_out.str(), "norvane-cli " NORVANE_VERSION "\n");
    }
    // One line and where to read more, as GNU tools answer.
    const std::string tryHelp = "Try 'norvane-cli --help'.\n";
    // The pairs also fix which complaint wins. "--force --help" is refused for its count before
    // "--force" is looked at, while "--limit-rate 5x --help" stops at the bad rate, although help
    // was asked for after it.
    const std::pair<std::vector<std::string>, std::string> wrongs[] = {
        {{"--force"}, "norvane-cli: unknown argument '--force'\n" + tryHelp},
        {{"--force", "--help"}, "norvane-cli: too many arguments\n" + tryHelp},
        {{"--help", "--version"}, "norvane-cli: too many arguments\n" + tryHelp},
        {{"-V", "--version"}, "norvane-cli: too many arguments\n" + tryHelp},
        {{"--limit-rate"}, "norvane-cli: option '--limit-rate' needs a rate\n" + tryHelp},
        {{"--limit-rate", "5x", "--help"},
         "norvane-cli: invalid rate '5x': bytes per second, optionally followed by k, M or G\n" + tryHelp},
        {{"--limit-rate="},
         "norvane-cli: invalid rate '': bytes per second, optionally followed by k, M or G\n" + tryHelp},
        // What is echoed cannot drive the terminal.
        {{"--limit-rate=1\x1b]0;x\a"},
         "norvane-cli: invalid rate '1\\x1B]0;x\\x07': bytes per second, optionally followed by k, M or G\n" +
             tryHelp},
        {{"--f\x1b[2J\r"}, "norvane-cli: unknown argument '--f\\x1B[2J\\x0D'\n" + tryHelp},
    };
    for (const auto& [args, err] : wrongs) {
        SCOPED_TRACE(args[0]);
        m_out.str("");
        m_err.str("");
        EXPECT_EQ(RunCommand(args), kCliUsage);
        EXPECT_EQ(m_out.str(), "") << "stdout carries log lines only";
        EXPECT_EQ(m_err.str(), err);
    }
    // Counted over the whole test, so neither help nor version may start a run either.
    EXPECT_EQ(m_server.requestCount(), 0u) << "no run with wrong arguments";
}

// Quiet, a failure is logged after the line of its file, with the outcome,
// and a run where every file is fine prints nothing at all; on a terminal, a
// last line on standard error sums the run, and none when quiet.
TEST_F(CliTest, QuietLogsOnlyFailuresAndTheOutcomeAndATerminalGetsTheSum) {
    // The three files get three different outcomes in one run: a.dat is replaced, b.dat is current
    // and c.dat fails. That lets one expected text show which lines quiet drops.
    m_server.setHandler([](const TestHttpServer::Request& request) {
        if (request.target.ends_with("/c.dat"))
            return Reply::Status(500);
        return request.target.ends_with("/a.dat") ? Reply::Ok("new", kDate) : Reply::Status(304);
    });
    const std::string all =
        "Checking a.dat for updates...\nUpdating a.dat...\nChecking b.dat for updates...\n"
        "Infobase is up-to-date.\nChecking c.dat for updates...\nError: HTTP request returned code 500.\n"
        "Update completed with one or more errors.\n";
    const std::string failures =
        "Checking c.dat for updates...\nError: HTTP request returned code 500.\n"
        "Update completed with one or more errors.\n";
    struct Row {
        const char* name;
        std::vector<std::string> args;
        bool terminal;
        std::string out;
        std::string err;
    };
    // The sum counts "new" as 3 B, and the clock that stands still gives 0.0 s. The quiet row on a
    // terminal has to lose the sum too, although progress is switched on for it.
    const Row rows[] = {
        {"plain", {}, false, all, ""},
        {"quiet", {"-q"}, false, failures, ""},
        {"terminal", {}, true, all, "3 files checked, 1 updated, 3 B in 0.0 s\n"},
        {"quiet on a terminal", {"--quiet"}, true, failures, ""},
    };
    WriteFileBytes(m_dir / "b.dat", "current");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A run saves new dates in the list, so it is written afresh for each row. The server
        // answers a.dat with 200 whatever date it is asked with, so each row updates it again.
        WriteList({"a.dat", "b.dat\t" + kDate, "c.dat"});
        m_out.str("");
        m_err.str("");
        CliEnvironment env{m_out, m_err};
        env.http = m_options;
        env.showProgress = row.terminal;
        // A clock that stands still: no rate, and no progress line drawn twice.
        const auto now = std::chrono::steady_clock::now();
        env.terminal = {[] { return 80; }, [now] { return now; }};

        EXPECT_EQ(RunCli(row.args, env), kCliFailed);
        EXPECT_EQ(m_out.str(), row.out);
        // The progress line ends erased; the sum follows on a line of its own.
        EXPECT_TRUE(m_err.str().ends_with(row.err)) << m_err.str();
        // Any text ends with an empty string, so the check above proves nothing for the rows that
        // expect no sum; here the word "checked" from the sum must be absent.
        if (row.err.empty()) {
            EXPECT_EQ(m_err.str().find("checked"), std::string::npos) << m_err.str();
        }
    }
}

// Quiet and every file fine, a run leaves the timer's journal and cron's
// mail empty: no line on either stream, a replaced file included.
TEST_F(CliTest, QuietPrintsNothingWhenEveryFileIsFine) {
    m_server.setHandler([](const TestHttpServer::Request& request) {
        return request.target.ends_with("/a.dat") ? Reply::Ok("new", kDate) : Reply::Status(304);
    });
    WriteFileBytes(m_dir / "b.dat", "current");
    WriteList({"a.dat", "b.dat\t" + kDate});

    EXPECT_EQ(RunCommand({"-q"}), kCliSucceeded);
    EXPECT_EQ(m_out.str(), "");
    EXPECT_EQ(m_err.str(), "");
    // Shows that the silent run did its work: the new content is in place although neither stream
    // says so.
    EXPECT_EQ(ReadFileBytes(m_dir / "a.dat"), "new");
}

// Pacing is libcurl's to keep and the benchmark's to measure; here the
// session gets the limit of the option, or of the variable without one, and
// a body larger than one receive, which the limit makes wait, arrives whole.
TEST_F(CliTest, TheRateLimitReachesTheSession) {
    // 256 KiB against the first row's limit of 128 KiB a second is about two seconds' worth of
    // data. The other limits are far above the size of the body, so only that row has to wait.
    const std::string body(256 * 1024, 'r');
    m_server.setHandler([&body](const TestHttpServer::Request&) { return Reply::Ok(body, kDate); });
    constexpr std::int64_t kGiB = std::int64_t{1} << 30;
    struct Row {
        const char* name;
        std::vector<std::string> args;
        const char* variable;  // NORVANE_LIMIT_RATE, or unset
        int exit;
        std::optional<std::int64_t> limit;
        std::string err;
    };
    // The suffixes count in powers of 1024 and in either case: "128k" is 131072 and "1g" is
    // 1073741824. An empty variable counts as unset, and a bad one is refused with the usage
    // status, naming the variable, before any file is asked for.
    const Row rows[] = {
        {"paced by the option", {"--limit-rate", "128k"}, nullptr, kCliSucceeded, 128 * 1024, ""},
        {"the option over the variable", {"--limit-rate=1G"}, "128k", kCliSucceeded, kGiB, ""},
        {"the variable", {}, "1g", kCliSucceeded, kGiB, ""},
        {"an empty variable", {}, "", kCliSucceeded, std::nullopt, ""},
        {"none", {}, nullptr, kCliSucceeded, std::nullopt, ""},
        {"a bad variable",
         {},
         "1 MB",
         kCliUsage,
         std::nullopt,
         "norvane-cli: invalid rate '1 MB' in NORVANE_LIMIT_RATE: bytes per second, optionally followed by "
         "k, M or G\nTry 'norvane-cli --help'.\n"},
        {"a variable with control bytes",
         {},
         "9\x9b\x1b[1m",
         kCliUsage,
         std::nullopt,
         "norvane-cli: invalid rate '9\\x9B\\x1B[1m' in NORVANE_LIMIT_RATE: bytes per second, optionally "
         "followed by k, M or G\nTry 'norvane-cli --help'.\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteList({"a.dat"});
        // Without this the body of an earlier row would satisfy the comparison below, even if this
        // row had downloaded nothing.
        std::filesystem::remove(m_dir / "a.dat");
        m_out.str("");
        m_err.str("");
        CliEnvironment env{m_out, m_err};
        env.http = m_options;
        // Stands in for the process environment, so a limit or proxy set where the tests run has
        // no effect through this lookup. A null pointer means unset, which differs from the empty
        // string of one row.
        env.http.environment = [&row](const char* name) -> const char* {
            return std::string_view(name) == "NORVANE_LIMIT_RATE" ? row.variable : nullptr;
        };

        EXPECT_EQ(RunCli(row.args, env), row.exit);
        // RunCli takes the environment by reference and leaves the limit it chose in env.http, so
        // it can be read back here without measuring any transfer.
        EXPECT_EQ(env.http.rateLimit, row.limit);
        EXPECT_EQ(m_err.str(), row.err);
        if (row.exit == kCliSucceeded) {
            EXPECT_EQ(ReadFileBytes(m_dir / "a.dat"), body);
        } else {
            EXPECT_EQ(m_out.str(), "") << "no run";
        }
    }
}

TEST_F(CliTest, DirectoryOptionChoosesTheFolderOfTheListBeforeAnythingElse) {
    namespace fs = std::filesystem;
    // The message about a missing list prints the working directory as the system resolves it. The
    // expected path has to be canonical too, or a temporary folder reached through a link would
    // not match.
    const fs::path books = fs::canonical(m_dir.path()) / "books";
    fs::create_directories(books / "old");
    WriteFileBytes(m_dir / "file", "not a folder");
    m_server.setHandler([](const TestHttpServer::Request&) { return Reply::Ok("new", kDate); });
    const std::string ran =
        "Checking a.dat for updates...\nUpdating a.dat...\nUpdate completed successfully!\n";
    const std::string version = "norvane-cli " NORVANE_VERSION "\n";
    const std::string notFound = "norvane-cli: norvane.ini was looked for in ";
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int exit;
        std::string out;  // "usage": starts with the usage
        std::string err;
        // Rows that end before a run leave this out. It decides both whether a list is written and
        // whether a downloaded a.dat is looked for afterwards.
        fs::path list = {};  // where the run found norvane.ini and wrote a.dat; empty: no run
    };
    // The folder options are dealt with in order, ahead of the rest. "-C books -C old" ends in
    // books/old, "-C missing --version" fails without printing the version, and "-C --help" takes
    // "--help" as the folder's name.
    const Row rows[] = {
        {"missing",
         {"-C", "missing"},
         kCliNotLoaded,
         "",
         "norvane-cli: cannot change to 'missing': No such file or directory\n"},
        {"a file",
         {"--directory", "file"},
         kCliNotLoaded,
         "",
         "norvane-cli: cannot change to 'file': Not a directory\n"},
        {"empty",
         {"-C", ""},
         kCliNotLoaded,
         "",
         "norvane-cli: cannot change to '': No such file or directory\n"},
        {"relative", {"-C", "books"}, kCliSucceeded, ran, "", books},
        {"absolute", {"--directory", books.string()}, kCliSucceeded, ran, "", books},
        {"joined", {"--directory=books"}, kCliSucceeded, ran, "", books},
        {"joined short", {"-Cbooks"}, kCliSucceeded, ran, "", books},
        {"the second relative to the first",
         {"-C", "books", "-C", "old"},
         kCliSucceeded,
         ran,
         "",
         books / "old"},
        {"no list there",
         {"-C", "books/old"},
         kCliNotLoaded,
         "norvane.ini was not found.\n",
         notFound + (books / "old").string() + "\nnorvane-cli: How to write one: man norvane-cli.\n"},
        {"with --version", {"-C", "books", "--version"}, kCliSucceeded, version, ""},
        {"before --help", {"--help", "--directory", "books"}, kCliSucceeded, "usage", ""},
        {"missing with --version",
         {"-C", "missing", "--version"},
         kCliNotLoaded,
         "",
         "norvane-cli: cannot change to 'missing': No such file or directory\n"},
        {"a folder named --help",
         {"-C", "--help"},
         kCliNotLoaded,
         "",
         "norvane-cli: cannot change to '--help': No such file or directory\n"},
        {"no folder",
         {"-C"},
         kCliUsage,
         "",
         "norvane-cli: option '-C' needs a folder\nTry 'norvane-cli --help'.\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both folders are cleared, so a list or an a.dat from an earlier row cannot make a run in
        // the wrong folder look right.
        for (const fs::path& folder : {books, books / "old"}) {
            fs::remove(folder / "a.dat");
            fs::remove(folder / "norvane.ini");
        }
        if (!row.list.empty())
            WriteFileBytes(row.list / "norvane.ini", ListText(m_server.baseUrl(), {"a.dat"}));
        // The option changes the working directory of the test process itself, so each row has to
        // begin in the work folder again for its relative names to mean the same.
        const ScopedCwd start(m_dir.path());
        m_out.str("");
        m_err.str("");

        EXPECT_EQ(RunCommand(row.args), row.exit);
        if (row.out == "usage")
            EXPECT_EQ(m_out.str().rfind("Usage: norvane-cli [-C DIR", 0), 0u) << m_out.str();
        else
            EXPECT_EQ(m_out.str(), row.out);
        EXPECT_EQ(m_err.str(), row.err);
        if (!row.list.empty()) {
            EXPECT_EQ(ReadFileBytes(row.list / "a.dat"), "new");
            // The download has to land beside the list that was chosen, not in the folder the
            // command was started from.
            EXPECT_FALSE(fs::exists(m_dir / "a.dat"));
        }
    }
}

// The real executable, as a user runs it.
class CliProcessTest : public CliTest {
protected:
    // The descriptors are the reading ends of the child's two pipes and belong to the test.
    // ReadAll closes the one it is given, and Wait must be called once to collect the process.
    struct Child {
        pid_t pid = -1;
        int outFd = -1;
        int errFd = -1;
    };

    // pipeSize: the capacity of the pipe the child logs into; 0 keeps the
    // system's. environment: "NAME=value" entries the child's environment
    // gets besides the tests' own.
    Child Start(int pipeSize = 0, const std::vector<std::string>& environment = {}) {
        // The entries passed in go before the inherited ones. Where a name occurs twice, getenv in
        // glibc returns the first, so a value given by a test wins over the one the tests were
        // started with.
        std::vector<std::string> variables(environment);
        for (char** variable = environ; *variable != nullptr; ++variable)
            variables.emplace_back(*variable);
        // The pointers are taken only once the vector is complete, as adding strings could move
        // the ones already there. execve wants the array to end with a null pointer.
        std::vector<char*> envp;
        for (std::string& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        int outPipe[2];
        int errPipe[2];
        EXPECT_EQ(::pipe(outPipe), 0);
        EXPECT_EQ(::pipe(errPipe), 0);
        if (pipeSize > 0) {
            // The kernel rounds the size up to whole pages and returns what it really set.
            // Equality is required because a test that fills the pipe counts on that exact
            // capacity.
            EXPECT_EQ(::fcntl(outPipe[0], F_SETPIPE_SZ, pipeSize), pipeSize);
        }
        // Everything that allocates is done before the fork. The child only calls dup2, close,
        // execve and _exit, which remain usable even if another thread held a lock when the
        // process was copied.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(outPipe[1], STDOUT_FILENO);
            ::dup2(errPipe[1], STDERR_FILENO);
            ::close(outPipe[0]);
            ::close(errPipe[0]);
            char name[] = "norvane-cli";
            char* argv[] = {name, nullptr};
            ::execve(NORVANE_CLI_PATH, argv, envp.data());
            ::_exit(127);
        }
        ::close(outPipe[1]);
        ::close(errPipe[1]);
        // The parent has closed its writing ends by now. Were they still open, reading a pipe
        // would not come to an end when the child exits.
        return {pid, outPipe[0], errPipe[0]};
    }

    // Reads until the last writing end is closed, normally by the child's exit, so it waits for
    // the run to finish. Tests read standard output to its end first, which works as long as
    // standard error fits into its pipe.
    static std::string ReadAll(int fd) {
        std::string text;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        return text;
    }

    // Returns the raw status, so callers check WIFEXITED before they read an exit code from it. A
    // child killed by a signal has none.
    static int Wait(pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return status;
    }

    // Whether a SIGINT waits to be taken by the process, as /proc shows it.
    static bool SigintPending(pid_t pid) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        // The masks in /proc are hexadecimal with signal n at bit n - 1, so SIGINT, number 2,
        // shows as the value 2.
        const unsigned long long bit = 1ULL << (SIGINT - 1);
        std::string line;
        while (std::getline(status, line)) {
            // One line holds the signals pending for the thread, the other those for the whole
            // process, where kill puts them. Both labels are seven characters long, which is what
            // substr drops; stoull skips the tab.
            if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
                if (std::stoull(line.substr(7), nullptr, 16) & bit)
                    return true;
            }
        }
        // Also the answer when the process is gone and its status cannot be opened, so a caller
        // waiting for the signal to be taken does not wait on a dead child.
        return false;
    }

    // 400000 bytes in pieces of 2000 make 200 pieces, 10 ms apart, so a body takes about two
    // seconds. That leaves time to send a signal in the middle. It also stays far below the
    // mebibyte that the resume tests need, and a stop here is expected to keep nothing.
    void ServeSlowly() {
        m_server.setHandler([](const TestHttpServer::Request&) {
            Reply reply = Reply::Ok(std::string(400000, 'x'), kDate);
            reply.chunkSize = 2000;
            reply.chunkDelay = std::chrono::milliseconds(10);
            return reply;
        });
        WriteList({"a.dat", "b.dat"});
    }
};

TEST_F(CliProcessTest, FirstInterruptAbortsLikeTheAbortButton) {
    ServeSlowly();
    const Child child = Start();
    ASSERT_TRUE(m_server.waitForRequests(1));
    // The request alone would be too early, since the answer may not have arrived. Once the child
    // has the download's file open, the signal falls inside the body and "Updating a.dat..."
    // belongs in the expected log.
    ASSERT_TRUE(WaitFor([&] { return IsStagingIn(child.pid, m_dir.path(), "a.dat"); }));
    ::kill(child.pid, SIGINT);

    const std::string out = ReadAll(child.outFd);
    const std::string err = ReadAll(child.errFd);
    const int status = Wait(child.pid);
    ASSERT_TRUE(WIFEXITED(status));
    // Ctrl-C has a status of its own; the tests for SIGTERM and SIGHUP expect the same log but
    // kCliFailed.
    EXPECT_EQ(WEXITSTATUS(status), kCliInterrupted);
    EXPECT_EQ(out,
              "Checking a.dat for updates...\nUpdating a.dat...\nAborted by user.\n"
              "Update completed with one or more errors.\n");
    EXPECT_EQ(err, "norvane-cli: the run stops after the piece in hand; a second Ctrl-C quits at once\n");
    EXPECT_FALSE(HasStagingFileFor(m_dir.path(), "a.dat")) << "an aborted download leaves nothing behind";
}

// In a folder the user may not write no copy of his can make the lock file,
// nor save its list there: the run goes on without a lock.
TEST_F(CliProcessTest, AFolderTheUserMayNotWriteIsRunWithoutALock) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a folder of another uid's own needs root";
    m_server.setHandler([](const TestHttpServer::Request&) { return Reply::Status(304); });
    const std::filesystem::path folder = m_dir / "read-only";
    std::filesystem::create_directory(folder);
    WriteFileBytes(folder / "norvane.ini", ListText(m_server.baseUrl(), {"a.dat\t" + kDate}));
    WriteFileBytes(folder / "a.dat", "current");
    // The list and the data file go to the uid the program runs as, since a list of another owner
    // would be refused and hide what is tested. The modes set below then let that uid pass through
    // the work folder but not write in its own.
    for (const auto& path : {folder, folder / "norvane.ini", folder / "a.dat"})
        ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    ::chmod(m_dir.path().c_str(), 0711);
    ::chmod(folder.c_str(), 0555);

    const ProgramResult result = RunProgramAs(kNobody, folder, NORVANE_CLI_PATH, {});

    EXPECT_EQ(result.exitStatus, kCliSucceeded) << result.out;
    EXPECT_EQ(result.out,
              "Checking a.dat for updates...\nInfobase is up-to-date.\nUpdate completed successfully!\n");
    EXPECT_EQ(result.err, "");
    ::chmod(folder.c_str(), 0755);
}

// The proxy's user name and password, set in the environment, reach neither
// the log on standard output nor standard error, whatever libcurl says.
TEST_F(CliProcessTest, NoOutputLineShowsAProxysUserNameOrPassword) {
    WriteList({"a.dat\t" + kDate});
    RefusingPort refusing;
    // The first port refuses the connection. The second is above 65535, the highest a port can be,
    // so messages about a malformed proxy address are covered as well as those about a failed
    // connection.
    for (const std::string& port : {std::to_string(refusing.port()), std::string("99999")}) {
        for (const ProxyForm& form : ProxyForms(port)) {
            SCOPED_TRACE(std::string(form.name) + ", port " + port);
            const Child child = Start(0, {form.variable + "=" + form.url});
            const std::string out = ReadAll(child.outFd);
            const std::string err = ReadAll(child.errFd);
            const int status = Wait(child.pid);

            ASSERT_TRUE(WIFEXITED(status));
            // Which of the two statuses comes depends on how the proxy fails, so either is
            // accepted; what matters here is the text.
            EXPECT_TRUE(WEXITSTATUS(status) == kCliFailed || WEXITSTATUS(status) == kCliNotReached)
                << WEXITSTATUS(status);
            EXPECT_TRUE(out.ends_with("\nUpdate completed with one or more errors.\n")) << out;
            for (const std::string& part : kProxySecretParts) {
                EXPECT_EQ(out.find(part), std::string::npos) << out;
                EXPECT_EQ(err.find(part), std::string::npos) << err;
            }
        }
    }
    // Shows that no run went round the proxy to the server directly, in which case there would
    // have been no proxy message to look at.
    EXPECT_EQ(m_server.requestCount(), 0u);
}

// timeout(1) signals the child, then its group; a closed terminal's SIGHUP
// comes beside a SIGTERM: a stop signalled twice at once is one stop, which
// ends with the run's outcome, not at once with 130.
TEST_F(CliProcessTest, AStopSignalledTwiceAtOnceIsOneStop) {
    // The outcome depends on how close together the signals arrive, and two equal ones may merge
    // while the first is pending. The SIGTERM pair is repeated to give the other timings a chance.
    const std::pair<int, int> pairs[] = {{SIGTERM, SIGTERM},
                                         {SIGTERM, SIGHUP},
                                         {SIGHUP, SIGTERM},
                                         {SIGTERM, SIGTERM},
                                         {SIGTERM, SIGTERM}};
    ServeSlowly();
    for (const auto& [first, second] : pairs) {
        SCOPED_TRACE(std::to_string(first) + " " + std::to_string(second));
        WriteFileBytes(m_dir / "a.dat", "old");
        const Child child = Start();
        // The wait comes before both signals, so nothing but the two kill calls lies between them.
        ASSERT_TRUE(WaitFor([&] { return IsStagingIn(child.pid, m_dir.path(), "a.dat"); }));
        ::kill(child.pid, first);
        ::kill(child.pid, second);

        const std::string out = ReadAll(child.outFd);
        ReadAll(child.errFd);
        const int status = Wait(child.pid);
        ASSERT_TRUE(WIFEXITED(status));
        // Had the second signal counted as a second stop, the process would have ended at once and
        // the outcome lines below would be absent.
        EXPECT_EQ(WEXITSTATUS(status), kCliFailed);
        EXPECT_EQ(out,
                  "Checking a.dat for updates...\nUpdating a.dat...\nAborted by user.\n"
                  "Update completed with one or more errors.\n");
    }
}

// What a stopped service, a logout or a shutdown sends stops the run as the
// first Ctrl-C does, and leaves nothing behind either.
class CliStopSignalTest : public CliProcessTest, public testing::WithParamInterface<int> {};

TEST_P(CliStopSignalTest, StopsTheRunLikeTheFirstInterruptAndLeavesNothing) {
    ServeSlowly();
    WriteFileBytes(m_dir / "a.dat", "old");
    const Child child = Start();
    // An open download file shows that the body has begun. A signal sent sooner could stop the run
    // before there was anything to clean up, and the last check would then prove little.
    ASSERT_TRUE(WaitFor([&] { return IsStagingIn(child.pid, m_dir.path(), "a.dat"); }));
    ::kill(child.pid, GetParam());

    const std::string out = ReadAll(child.outFd);
    ReadAll(child.errFd);
    const int status = Wait(child.pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kCliFailed);
    EXPECT_EQ(out,
              "Checking a.dat for updates...\nUpdating a.dat...\nAborted by user.\n"
              "Update completed with one or more errors.\n");
    // The local file is replaced only by a complete download, so a stopped run leaves the old
    // content as it was.
    EXPECT_EQ(ReadFileBytes(m_dir / "a.dat"), "old");
    EXPECT_TRUE(HiddenFilesIn(m_dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, CliStopSignalTest, testing::Values(SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& test) {
                             // Names the two cases after their signals, so a failure reads Sigterm
                             // or Sighup instead of an index.
                             return std::string(test.param == SIGTERM ? "Sigterm" : "Sighup");
                         });

// SIGTERM, as the service's time limit sends it, during a slow body keeps
// what arrived; the next run takes only the rest from nginx, which honours
// Range, and says where it continues.
class CliResumeTest : public CliProcessTest {
protected:
    // The size of the file pid writes the download of a.dat into.
    static std::int64_t StagingSize(pid_t pid, const std::filesystem::path& folder) {
        // The links in /proc show resolved paths, so the folder is resolved too. The slash at the
        // end keeps a neighbour whose name merely begins the same from matching.
        const std::string inFolder = std::filesystem::canonical(folder).string() + "/";
        std::error_code error;
        for (const auto& fd :
             std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
            // A file without a name shows in its link as the folder followed by "#" and a number,
            // and a named one begins with ".a.dat.". Both are accepted, since the file system
            // decides which kind is used.
            const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
            struct stat status {};
            if (!error && target.starts_with(inFolder) &&
                (target.starts_with(inFolder + "#") || target.starts_with(inFolder + ".a.dat.")) &&
                ::stat(fd.path().c_str(), &status) == 0)
                return status.st_size;
        }
        // No such file yet counts as size 0, so a caller polling for a size simply tries again.
        return 0;
    }
};

TEST_F(CliResumeTest, SigtermDuringASlowBodyKeepsWhatArrivedAndNginxSendsTheRest) {
    if (!NginxServer::Available())
        GTEST_SKIP() << "nginx is not installed at " << NginxServer::kBinary;
    TempDir site;
    // The bytes follow from their position, so a rest joined a few bytes off would show in the
    // comparison. At i = 100 the product is 791900, shifted it is 3093, and the low eight bits
    // give 21.
    std::string body(3 * 1024 * 1024 + 5000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>((i * 7919) >> 8);
    WriteFileBytes(site / "a.dat", body);
    // This is the same moment as the date the test server sends below, 14 Nov 2023 22:13:20 GMT.
    // Both servers thus describe one version of the file.
    const utimbuf times{1700000000, 1700000000};
    ASSERT_EQ(::utime((site / "a.dat").c_str(), &times), 0);
    NginxServer nginx(site.path());

    // The first two MiB as nginx would send them, then nothing more.
    char etag[64];
    // nginx builds its ETag from the modification time and the size, both in hexadecimal. Here
    // that is "6553f100-301388", for 1700000000 and 3150728 bytes. It has to match, or nginx would
    // answer the continued request with the whole file.
    std::snprintf(etag, sizeof etag, "ETag: \"%x-%zx\"", 1700000000u, body.size());
    m_server.setHandler([&](const TestHttpServer::Request&) {
        Reply reply = Reply::Ok(body, "Tue, 14 Nov 2023 22:13:20 GMT");
        reply.header(etag);
        reply.bodyLimit = 2 * 1024 * 1024;
        // The connection stays open without sending more, so the signal is what ends this download
        // and not a cut by the server.
        reply.end = Reply::End::stall;
        return reply;
    });
    WriteList({"a.dat"});
    const Child first = Start();
    // Waits for 64 KiB more than a mebibyte. The kept part is trimmed to whole pages, and the
    // margin keeps it from falling below the size checked further down.
    ASSERT_TRUE(WaitFor([&] { return StagingSize(first.pid, m_dir.path()) >= 1024 * 1024 + 65536; }));
    ::kill(first.pid, SIGTERM);
    EXPECT_EQ(ReadAll(first.outFd),
              "Checking a.dat for updates...\nUpdating a.dat...\nAborted by user.\n"
              "Update completed with one or more errors.\n");
    ReadAll(first.errFd);
    Wait(first.pid);
    // The download's own file is gone under its staging name, and the kept part is the only hidden
    // file left.
    ASSERT_EQ(HiddenFilesIn(m_dir.path()), std::vector<std::string>{".a.dat.partial"});
    ASSERT_GE(std::filesystem::file_size(m_dir / ".a.dat.partial"), 1024u * 1024u);

    // The list now leads to another server. The part is still continued, so it is not tied to the
    // base URL it came from.
    WriteListWithBase(nginx.baseUrl(), {"a.dat"});
    const Child second = Start();
    const std::string out = ReadAll(second.outFd);
    const std::string err = ReadAll(second.errFd);
    const int status = Wait(second.pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(err.find("norvane-cli: continuing the cut download at byte "), std::string::npos) << err;
    EXPECT_EQ(ReadFileBytes(m_dir / "a.dat"), body);
    EXPECT_TRUE(HiddenFilesIn(m_dir.path()).empty());
    // nginx writes its log line after it has sent the answer, so the line may appear only after
    // the client has ended.
    ASSERT_TRUE(WaitFor([&] { return nginx.accessLog().size() == 1; }));
    EXPECT_EQ(nginx.accessLog()[0].status, 206);
    const std::size_t at = err.find("at byte ") + 8;
    // Ties the message to the transfer: continuing at byte 2097152 would leave 3150728 - 2097152 =
    // 1053576 bytes for nginx to send. The offset begins after the eight characters of "at byte ",
    // and stoll stops at the first character that is no digit.
    EXPECT_EQ(nginx.accessLog()[0].bodyBytes,
              static_cast<std::int64_t>(body.size()) - std::stoll(err.substr(at)));
}

// A 200 the server cuts past a mebibyte: the process gives the retry
// status and keeps what arrived, and the next run asks for the rest only and
// ends with the whole file.
TEST_F(CliProcessTest, ABodyCutPastAMebibyteIsKeptAndTheNextRunContinuesIt) {
    std::string body(2 * 1024 * 1024 + 5000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i)
        body[i] = static_cast<char>((i * 7919) >> 8);
    const std::string etag = "\"cut-1\"";
    // The cut comes at 1348576 of 2102152 bytes, which leaves enough for a part of at least a
    // mebibyte and a real rest to ask for.
    static constexpr std::size_t kCutAt = 1024 * 1024 + 300000;
    m_server.setHandler([body, etag](const TestHttpServer::Request& request) {
        const std::string range = request.header("Range").value_or("");
        // A request without a range is the first run's and gets the short body. Later ones must
        // ask for a range, so a second run that started from the beginning would be cut again and
        // fail.
        if (range.empty()) {
            Reply reply = Reply::Ok(body, kDate);
            reply.header("ETag: " + etag);
            reply.bodyLimit = kCutAt;
            reply.end = Reply::End::close;
            return reply;
        }
        // Only "bytes=N-" with the validator the cut answer gave.
        std::size_t from = body.size();
        // The first character after "bytes=" that is no digit must be the last one. In
        // "bytes=1343488-" that is position 13 of 14 characters. The length check turns away
        // "bytes=-", which has no digits for stoul to read.
        if (range.starts_with("bytes=") && range.size() > 7 &&
            range.find_first_not_of("0123456789", 6) == range.size() - 1)
            from = std::stoul(range.substr(6));
        // A malformed range leaves from at the body's size, so it ends here with a 400, as does a
        // wrong or absent validator.
        if (from >= body.size() || request.header("If-Range") != etag)
            return Reply::Status(400);
        Reply reply = Reply::Ok(body.substr(from), kDate);
        reply.status = 206;
        reply.header("ETag: " + etag);
        // The last position is inclusive, so it is one less than the size: "bytes
        // 1343488-2102151/2102152".
        reply.header("Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) +
                     "/" + std::to_string(body.size()));
        return reply;
    });
    WriteList({"a.dat"});
    const auto run = [this](std::string& out) {
        const Child child = Start();
        out = ReadAll(child.outFd);
        ReadAll(child.errFd);
        const int status = Wait(child.pid);
        // A child ended by a signal yields -1, which no exit code equals, so the comparisons below
        // fail instead of reading a meaningless number.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };

    std::string out;
    EXPECT_EQ(run(out), kCliNotReached) << out;
    EXPECT_FALSE(std::filesystem::exists(m_dir / "a.dat"));
    ASSERT_EQ(HiddenFilesIn(m_dir.path()), std::vector<std::string>{".a.dat.partial"});
    const std::uintmax_t kept = std::filesystem::file_size(m_dir / ".a.dat.partial");
    EXPECT_GE(kept, 1024u * 1024u);

    EXPECT_EQ(run(out), kCliSucceeded) << out;
    EXPECT_EQ(ReadFileBytes(m_dir / "a.dat"), body);
    EXPECT_TRUE(HiddenFilesIn(m_dir.path()).empty());
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 2u);
    const std::string range = requests[1].header("Range").value_or("");
    ASSERT_TRUE(range.starts_with("bytes=")) << range;
    const std::uintmax_t from = std::stoull(range.substr(6));
    // The offset is held between two bounds, because the kept part is trimmed to whole pages and
    // may be shorter than what was sent. It can never lie past the cut.
    EXPECT_GE(from, 1024u * 1024u);
    EXPECT_LE(from, kCutAt);
}

TEST_F(CliProcessTest, FirstInterruptWhileTheServerIsSilentAbortsThere) {
    // The server takes the request and never answers it.
    m_server.setHandler([](const TestHttpServer::Request&) { return Reply::Stall(); });
    WriteFileBytes(m_dir / "a.dat", "old");
    WriteList({"a.dat\t" + kDate, "b.dat\t" + kDate});
    const std::string listBefore = ReadFileBytes(m_dir / "norvane.ini");
    const Child child = Start();
    // With no answer there is no download file to wait for, so the request's arrival is the sign
    // that the child is waiting for the server.
    ASSERT_TRUE(m_server.waitForRequests(1));
    ::kill(child.pid, SIGINT);

    const std::string out = ReadAll(child.outFd);
    const std::string err = ReadAll(child.errFd);
    const int status = Wait(child.pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kCliInterrupted);
    // There is no "Updating a.dat..." line, since the stop came before any answer said that the
    // file was new.
    EXPECT_EQ(out,
              "Checking a.dat for updates...\nAborted by user.\nUpdate completed with one or more errors.\n");
    EXPECT_EQ(err, "norvane-cli: the run stops after the piece in hand; a second Ctrl-C quits at once\n");
    EXPECT_EQ(m_server.requestCount(), 1u) << "b.dat is never queried";
    EXPECT_EQ(ReadFileBytes(m_dir / "a.dat"), "old");
    // Compared as bytes, so a stopped run may not rewrite the list even where the dates stay the
    // same.
    EXPECT_EQ(ReadFileBytes(m_dir / "norvane.ini"), listBefore);
}

TEST_F(CliProcessTest, SecondInterruptEndsAtOnceAndLeavesFilesWhole) {
    // The run is held where it cannot act on the first interrupt: writing a
    // log line into a full pipe that the test does not read yet. a.dat is
    // replaced first; the log lines up to then and of 23 current files with
    // names of 127 bytes fill a pipe of 4096 bytes exactly (48 + 23 * 176).
    const std::string fresh = "new a";
    Lines lines = {"a.dat"};
    std::vector<std::string> names;
    // 23 files fill the pipe, so 30 leave the run with more to log when it is full. Counting from
    // 100 keeps each index at three digits, which with 120 letters and ".dat" makes 127
    // characters.
    for (int i = 0; i < 30; ++i) {
        const std::string index = std::to_string(100 + i);
        names.push_back(std::string(127 - 4 - index.size(), 'b') + index + ".dat");
        lines.push_back(names.back() + "\t" + kDate);
        WriteFileBytes(m_dir / names.back(), "current");
    }
    m_server.setHandler([&](const TestHttpServer::Request& request) {
        return request.target == "/a.dat" ? Reply::Ok(fresh, kDate) : Reply::Status(304);
    });
    WriteList(lines);
    // The list as it should stand once a.dat has been replaced: its date filled in and the other
    // lines unchanged.
    lines[0] = "a.dat\t" + kDate;
    const std::string listAfterA = ListText(m_server.baseUrl(), lines);

    const Child child = Start(4096);
    ASSERT_TRUE(WaitFor([&] {
        int held = 0;
        // FIONREAD reports the bytes waiting in the pipe. At 4096 the pipe is full, so the child's
        // next log line blocks, and the first interrupt cannot bring the run to its orderly end.
        return ::ioctl(child.outFd, FIONREAD, &held) == 0 && held == 4096;
    }));
    ::kill(child.pid, SIGINT);
    // Two signals sent back to back may merge into one; the second goes once the first was taken.
    ASSERT_TRUE(WaitFor([&] { return !SigintPending(child.pid); }));
    ::kill(child.pid, SIGINT);

    // Read only once it has ended: room in the pipe would let the held line through first.
    const int status = Wait(child.pid);
    const std::string out = ReadAll(child.outFd);
    ReadAll(child.errFd);
    ASSERT_TRUE(WIFEXITED(status));
    // 128 plus the signal's number, 2 for SIGINT, as shells report a program ended by it.
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_EQ(out.size(), 4096u) << "nothing was logged after the pipe filled";
    EXPECT_EQ(out.substr(0, 48), "Checking a.dat for updates...\nUpdating a.dat...\n");
    EXPECT_EQ(ReadFileBytes(m_dir / "a.dat"), fresh);
    // The new date is already in the list although the process was ended abruptly, so the file and
    // the list agree without an orderly end of the run.
    EXPECT_EQ(ReadFileBytes(m_dir / "norvane.ini"), listAfterA);
    EXPECT_FALSE(HasStagingFileFor(m_dir.path(), "a.dat"));
}

// Two copies replacing the same file: the in-process run stands for the
// window, norvane-cli for the timer. Each answer of the server is a newer
// version, and whichever copy goes second must leave the list claiming the
// date of the version its file holds.
class TwoCopiesTest : public CliProcessTest {
protected:
    // Shared between the test and the server's handler. The handler counts its answers and may
    // wait on the future, and the test reads the count and calls Release.
    struct Versions {
        std::atomic<int> served{0};
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        bool holdFirst = false;
        std::once_flag releasedOnce;
        // The window's pump calls this again and again, and setting a promise a second time
        // throws, so only the first call gets through.
        void Release() {
            std::call_once(releasedOnce, [this] { release.set_value(); });
        }
        ~Versions() { Release(); }
    };

    // Version 2 gives "Mon, 12 Jul 2006 19:00:00 GMT". The version fills a single digit, so it has
    // to stay between 0 and 9.
    static std::string DateOf(int version) {
        return "Mon, 1" + std::to_string(version) + " Jul 2006 19:00:00 GMT";
    }

    std::shared_ptr<Versions> Serve(bool holdFirst) {
        auto versions = std::make_shared<Versions>();
        versions->holdFirst = holdFirst;
        m_server.setHandler([versions](const TestHttpServer::Request& request) {
            if (request.target != "/x.dat")
                return Reply::Status(304);
            const int version = ++versions->served;
            // Holding the first answer keeps the copy that asked for it in the middle of its run,
            // lock included, until the test lets it go on.
            if (version == 1 && versions->holdFirst)
                versions->released.wait();
            return Reply::Ok("version " + std::to_string(version), DateOf(version));
        });
        WriteFileBytes(m_dir / "x.dat", "version 0");
        WriteFileBytes(m_dir / "y.dat", "current");
        WriteList({"x.dat\t" + DateOf(0), "y.dat"});
        return versions;
    }

    // The list claims the date of what x.dat holds, that is the second copy's;
    // y.dat, read without a date, is saved with its file's.
    void ExpectListMatchesTheFile() {
        // Two runs mean two answers, so the file must hold the second. A copy that saved a list
        // read before its wait could leave another date beside it.
        EXPECT_EQ(ReadFileBytes(m_dir / "x.dat"), "version 2");
        EXPECT_EQ(ListFile(), ListText(m_server.baseUrl(),
                                       {"x.dat\t" + DateOf(2), "y.dat\t" + GetFileDateText("y.dat")}));
    }

    // May take in more than the wanted text, so everything read stays in text for the caller to
    // add to. It leaves the descriptor open and also stops at the end of the stream.
    static void ReadUntil(int fd, const std::string& wanted, std::string& text) {
        char buffer[256];
        ssize_t n = 0;
        while (text.find(wanted) == std::string::npos && (n = ::read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
    }

    // Both copies ask for the same target, so the last match is the request of the copy that went
    // second.
    TestHttpServer::Request LastRequestFor(const std::string& target) const {
        TestHttpServer::Request last;
        for (const auto& request : m_server.requests())
            if (request.target == target)
                last = request;
        return last;
    }

    const std::string kNote = "norvane-cli: Waiting for another update in this folder to finish...\n";
};

TEST_F(TwoCopiesTest, ConsoleStartedDuringAWindowRunWaitsThenInstallsTheNewerFile) {
    auto versions = Serve(false);
    std::optional<Child> child;
    std::string err;
    // Called while the window's run is under way. The first call starts the console and holds the
    // window's run here until the console says it is waiting, which proves that the two overlap.
    m_window.onPump = [&](RecordingWindow&) {
        if (child)
            return;
        child = Start();
        ReadUntil(child->errFd, kNote, err);
    };

    EXPECT_EQ(Run(), RunOutcome::Succeeded);
    ASSERT_TRUE(child.has_value());
    EXPECT_EQ(versions->served.load(), 1) << "the console waited for the window's run";
    const std::string out = ReadAll(child->outFd);
    // Adds to what the pump already read, so the comparison below covers the console's whole
    // standard error and finds the note exactly once.
    err += ReadAll(child->errFd);
    const int status = Wait(child->pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kCliSucceeded);
    EXPECT_EQ(err, kNote);
    EXPECT_EQ(out,
              "Checking x.dat for updates...\nUpdating x.dat...\nChecking y.dat for updates...\n"
              "Infobase is up-to-date.\nUpdate completed successfully!\n");
    EXPECT_EQ(LastRequestFor("/x.dat").header("If-Modified-Since"), DateOf(1))
        << "the console read the list the window had saved";
    ExpectListMatchesTheFile();
}

TEST_F(TwoCopiesTest, WindowRunStartedDuringAConsoleRunWaitsThenInstallsTheNewerFile) {
    auto versions = Serve(true);
    const Child child = Start();
    // The console's request shows that it has the lock and is waiting for the held answer; only
    // then does the window's run begin.
    ASSERT_TRUE(m_server.waitForRequests(1));
    // The answer is released only after the window has shown its note. Released sooner, the
    // console could finish first and the window would have nothing to wait for.
    m_window.onPump = [&](RecordingWindow& window) {
        if (!window.notes.empty())
            versions->Release();
    };

    EXPECT_EQ(Run(), RunOutcome::Succeeded);
    EXPECT_EQ(m_window.notes,
              std::vector<std::string>{"Waiting for another update in this folder to finish..."});
    ReadAll(child.outFd);
    EXPECT_EQ(ReadAll(child.errFd), "");
    EXPECT_EQ(LastRequestFor("/x.dat").header("If-Modified-Since"), DateOf(1))
        << "the window read the list the console had saved";
    const int status = Wait(child.pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kCliSucceeded);
    ExpectListMatchesTheFile();
}

}  // namespace

namespace {

// A folder the user may not enter. Root may enter any, so the program runs as
// nobody when the tests run as root.
TEST(CliFolderPermissions, AFolderThatCannotBeEnteredIsRefusedBeforeAnythingElse) {
    TempDir dir;
    const ScopedCwd cwd(dir.path());
    // nobody must reach the folder from the working directory.
    std::filesystem::permissions(dir.path(),
                                 std::filesystem::perms::owner_all | std::filesystem::perms::others_exec);
    std::filesystem::create_directory(dir / "locked");
    // With no permissions left the folder can still be found but not entered, so the refusal reads
    // "Permission denied" and not that it is missing.
    std::filesystem::permissions(dir / "locked", std::filesystem::perms::none);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-C", "locked"},
          std::vector<std::string>{"--directory", "locked", "--version"}}) {
        SCOPED_TRACE(args.back());
        const ProgramResult result = RunProgram(NORVANE_CLI_PATH, args, true);
        EXPECT_EQ(result.exitStatus, kCliNotLoaded);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "norvane-cli: cannot change to 'locked': Permission denied\n");
    }
    // Gives the permissions back, so the temporary folder can be removed by a user other than root
    // as well.
    std::filesystem::permissions(dir / "locked", std::filesystem::perms::owner_all);
}

}  // namespace
