// SPDX-License-Identifier: MIT
// norvane-cli killed with SIGKILL at many moments of a run that replaces
// several files: whatever the moment, norvane.ini loads and is exactly its
// old text or one that a save of this run wrote, and every local file is
// byte for byte its old or its new version.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "tests/fault/FaultSupport.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

extern char** environ;

namespace {

constexpr int kKills = 50;
constexpr int kMaxAttempts = 150;

// Version v of a file: its own length and bytes, so a mix or a part of two
// versions never equals either.
std::string Content(const std::string& name, int version) {
    std::seed_seq seed(name.begin(), name.end());
    std::mt19937 generator(seed);
    generator.discard(static_cast<unsigned long long>(version) * 7);
    std::string bytes(30000 + 97 * static_cast<std::size_t>(version) + name.size(), '\0');
    for (auto& c : bytes)
        c = static_cast<char>(generator());
    return bytes;
}

std::string DateOf(int version) {
    char text[64];
    std::snprintf(text, sizeof text, "Fri, 01 Jan 2010 %02d:%02d:00 GMT", version / 60 % 24, version % 60);
    return text;
}

pid_t StartCli() {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char name[] = "norvane-cli";
    char* argv[] = {name, nullptr};
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, NORVANE_CLI_PATH, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

// Waits for the child until the moment, then kills it if it still runs.
// True when the kill met a running process; else `ran` is how long it ran.
bool KillAt(pid_t pid, std::chrono::microseconds moment, std::chrono::microseconds& ran) {
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    while (std::chrono::steady_clock::now() - start < moment) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            ran = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                        start);
            return false;
        }
        std::this_thread::sleep_for(200us);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

class CrashConsistencyTest : public FaultRunTest {
protected:
    struct Entry {
        std::string path;  // as listed
        std::string name;  // the file-name part, which the server is asked for
    };

    std::string ListWith(const std::vector<std::string>& dates) const {
        Lines lines;
        for (std::size_t i = 0; i < m_entries.size(); ++i)
            lines.push_back(m_entries[i].path + "\t" + dates[i]);
        return ListText(m_server.baseUrl(), lines);
    }

    std::vector<Entry> m_entries;
};

TEST_F(CrashConsistencyTest, SigkillAtAnyMomentLeavesOldOrNewVersionsOnly) {
    fs::create_directory(m_dir / "data");
    // Three files in a folder of their own, and one in the working directory
    // beside norvane.ini.
    for (const char* name : {"a.dat", "b.dat", "c.dat"})
        m_entries.push_back({(m_dir / "data" / name).string(), name});
    m_entries.push_back({"d.dat", "d.dat"});

    std::atomic<int> version{0};
    m_server.setHandler([&version](const TestHttpServer::Request& request) {
        const int v = version.load();
        if (request.header("If-Modified-Since") == DateOf(v))
            return Reply::Status(304);
        Reply reply = Reply::Ok(Content(request.target.substr(1), v), DateOf(v));
        reply.chunkSize = 4096;
        reply.chunkDelay = 2ms;
        return reply;
    });

    std::vector<std::string> dates(m_entries.size(), DateOf(0));
    for (const auto& entry : m_entries)
        WriteFileBytes(entry.path, Content(entry.name, 0));
    WriteFileBytes(m_dir / CUpdateList::kFileName, ListWith(dates));

    // One whole run first: it shows the run works and how long it takes,
    // which spreads the kills over the whole of a run.
    version = 1;
    const auto start = std::chrono::steady_clock::now();
    const pid_t first = StartCli();
    ASSERT_GT(first, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    auto span = std::max<std::chrono::microseconds>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start),
        20ms);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (auto& date : dates)
        date = DateOf(1);
    ASSERT_EQ(ListFile(), ListWith(dates));
    for (const auto& entry : m_entries)
        ASSERT_EQ(ReadFileBytes(entry.path), Content(entry.name, 1)) << entry.path;

    int kills = 0;
    std::vector<int> replacedCounts(m_entries.size() + 1, 0);
    for (int attempt = 0; attempt < kMaxAttempts && kills < kKills; ++attempt) {
        const int v = version.load() + 1;
        version = v;
        const std::string listBefore = ListFile();
        const std::vector<std::string> datesBefore = dates;
        std::vector<std::string> filesBefore;
        for (const auto& entry : m_entries)
            filesBefore.push_back(ReadFileBytes(entry.path));

        // Moments spread over the run and a little past it, in a scrambled order.
        const auto moment = span * 11 / 10 * ((attempt * 37) % kKills) / kKills;
        const pid_t pid = StartCli();
        ASSERT_GT(pid, 0);
        std::chrono::microseconds ran{};
        if (KillAt(pid, moment, ran)) {
            ++kills;
        } else {
            // Runs take less than the first did: aim the kills at what they take now.
            span = std::max<std::chrono::microseconds>(ran, 20ms);
        }
        SCOPED_TRACE("attempt " + std::to_string(attempt) + ", version " + std::to_string(v) +
                     ", killed after " + std::to_string(moment.count()) + "us");

        // The list loads, as the next start would load it.
        RecordingWindow window;
        CUpdateList list(window);
        ASSERT_TRUE(list.LoadUpdateList()) << window.log.at(0);
        ASSERT_EQ(list.m_items.size(), m_entries.size());

        // Its text is the old one or one that a save of this run wrote: the
        // items replaced so far, in list order, carry the new date.
        const std::string listAfter = ListFile();
        std::size_t saved = 0;
        bool known = listAfter == listBefore;
        for (std::size_t n = 1; n <= m_entries.size() && !known; ++n) {
            std::vector<std::string> candidate = datesBefore;
            std::fill_n(candidate.begin(), n, DateOf(v));
            if (listAfter == ListWith(candidate)) {
                known = true;
                saved = n;
            }
        }
        ASSERT_TRUE(known) << "norvane.ini holds neither its old text nor a saved one:\n" << listAfter;

        std::size_t replaced = 0;
        for (std::size_t i = 0; i < m_entries.size(); ++i) {
            const std::string bytes = ReadFileBytes(m_entries[i].path);
            const bool isNew = bytes == Content(m_entries[i].name, v);
            ASSERT_TRUE(isNew || bytes == filesBefore[i])
                << m_entries[i].path << " is neither its old nor its new version (" << bytes.size()
                << " bytes)";
            if (isNew)
                ++replaced;
            ASSERT_EQ(isNew, i < replaced) << "files are replaced in list order";
            if (i < saved) {
                ASSERT_TRUE(isNew) << "the list names a version of " << m_entries[i].path
                                   << " that is not there";
            }
            dates[i] = list.m_items[i]->m_strDate;
        }
        ++replacedCounts[replaced];

        // A kill may leave a hidden staging file, but never a visible name.
        Lines visible;
        for (const auto& entry : fs::directory_iterator(m_dir / "data"))
            if (!entry.path().filename().string().starts_with("."))
                visible.push_back(entry.path().filename().string());
        std::sort(visible.begin(), visible.end());
        ASSERT_EQ(visible, (Lines{"a.dat", "b.dat", "c.dat"}));
    }
    EXPECT_GE(kills, kKills) << "too few kills met a running process";

    std::string spread;
    for (std::size_t n = 0; n < replacedCounts.size(); ++n)
        spread += " " + std::to_string(n) + " replaced: " + std::to_string(replacedCounts[n]) + ";";
    RecordProperty("spread", spread);
    std::printf("kills: %d; run of %lldus;%s\n", kills, static_cast<long long>(span.count()), spread.c_str());
}

}  // namespace
