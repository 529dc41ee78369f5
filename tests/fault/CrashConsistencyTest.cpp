// SPDX-License-Identifier: MIT
// norvane-cli killed with SIGKILL at many moments of a run that replaces
// several files: whatever the moment, norvane.ini loads and is exactly its
// old text or one that a save of this run wrote, and every local file is
// byte for byte its old or its new version. A kill keeps what the page cache
// holds, so what a power cut may lose is checked on the run's durable steps
// as strace records them: at every moment of the run, a crash leaves no list
// that claims a date its file does not hold, and after the run nothing is
// left to lose.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <regex>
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

// One durable step of a run: a sync of a file's data or of a folder, or a
// rename into a folder.
struct DurableStep {
    enum Kind { dataSync, folderSync, rename } kind;
    fs::path folder;   // the folder synced, or the one the file is (renamed) in
    std::string name;  // a rename's new name; a data sync's file name
};

// The successful syncs and renames of norvane-cli run under strace, in order.
std::vector<DurableStep> TraceDurableSteps(const fs::path& log) {
    Spawn({"strace", "-f", "-qq", "-y", "-o", log.string(), "-e",
           "trace=fsync,fdatasync,rename,renameat,renameat2", NORVANE_CLI_PATH});
    const fs::path cwd = fs::current_path();
    // -y shows a descriptor as 3</path>; an unnamed file as 3</path/#123>(deleted).
    static const std::regex sync(R"re((?:fsync|fdatasync)\(\d+<([^>]*)>(?:\(deleted\))?\) += 0)re");
    static const std::regex renameAt(
        R"re(renameat2?\((?:\d+<([^>]*)>|AT_FDCWD), "[^"]*", (?:\d+<([^>]*)>|AT_FDCWD), "([^"]*)".*\) += 0)re");
    static const std::regex renamePlain(R"re(rename\("[^"]*", "([^"]*)"\) += 0)re");
    std::vector<DurableStep> steps;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, sync)) {
            fs::path path = m[1].str();
            if (fs::is_directory(path)) {
                steps.push_back({DurableStep::folderSync, path, {}});
            } else {
                std::string name = path.filename().string();
                steps.push_back({DurableStep::dataSync, path.parent_path(), name});
            }
        } else if (std::regex_search(line, m, renameAt) || std::regex_search(line, m, renamePlain)) {
            const bool at = m.size() > 3;
            const fs::path target = m[at ? 3 : 1].str();
            fs::path folder = at && m[2].matched ? fs::path(m[2].str()) : cwd;
            if (target.has_parent_path())
                folder =
                    target.parent_path().is_absolute() ? target.parent_path() : folder / target.parent_path();
            steps.push_back({DurableStep::rename, fs::weakly_canonical(folder), target.filename().string()});
        }
    }
    return steps;
}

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

TEST_F(CrashConsistencyTest, DurableStepsLeaveNoListAheadOfItsFilesAndNothingPendingAtTheEnd) {
    if (Spawn({"strace", "-qq", "-o", "/dev/null", "true"}) != 0)
        GTEST_SKIP() << "strace is missing or may not trace here";
    const fs::path dir = fs::canonical(m_dir.path());
    const fs::path data = dir / "data";
    fs::create_directory(data);
    // Files beside the list and in a folder of their own, in turns, so that
    // a file's folder sync covers the list's last rename or does not.
    m_entries = {{(data / "a.dat").string(), "a.dat"},
                 {"d.dat", "d.dat"},
                 {(data / "b.dat").string(), "b.dat"},
                 {"e.dat", "e.dat"}};
    m_server.setHandler([](const TestHttpServer::Request& request) {
        return Reply::Ok(Content(request.target.substr(1), 1), DateOf(1));
    });
    for (const auto& entry : m_entries)
        WriteFileBytes(entry.path, Content(entry.name, 0));
    WriteFileBytes(m_dir / CUpdateList::kFileName,
                   ListWith(std::vector<std::string>(m_entries.size(), DateOf(0))));

    const std::vector<DurableStep> steps = TraceDurableSteps(dir / "strace.log");
    ASSERT_EQ(ListFile(), ListWith(std::vector<std::string>(m_entries.size(), DateOf(1))))
        << "the traced run did not replace every file";

    // Replays the steps as a crash could cut them: a rename is durable once
    // its folder has been synced after it, and a file's data once synced.
    std::map<fs::path, std::size_t> lastFolderSync;  // step index + 1
    std::map<fs::path, std::size_t> lastDataSync;    // per folder
    std::map<std::string, std::size_t> renamedAt;    // a local file's last rename
    std::map<std::string, fs::path> renamedIn;
    std::size_t replaced = 0;
    std::size_t listRenamedAt = 0;
    std::size_t lastListDataSync = 0;
    int syncs = 0;
    auto durable = [&](const std::string& name) {
        const auto at = renamedAt.find(name);
        return at != renamedAt.end() && lastFolderSync[renamedIn[name]] > at->second;
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const DurableStep& step = steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        if (step.kind == DurableStep::folderSync) {
            lastFolderSync[step.folder] = i + 1;
            ++syncs;
        } else if (step.kind == DurableStep::dataSync) {
            if (step.name.find(CUpdateList::kFileName) != std::string::npos)
                lastListDataSync = i + 1;
            else
                lastDataSync[step.folder] = i + 1;
            ++syncs;
        } else if (step.name == CUpdateList::kFileName) {
            // The list that may now survive claims every file replaced so far.
            ASSERT_EQ(step.folder, dir);
            ASSERT_GT(lastListDataSync, listRenamedAt) << "the list's new file was not synced";
            ASSERT_GT(replaced, 0u);
            for (std::size_t n = 0; n < replaced; ++n) {
                const std::string name = fs::path(m_entries[n].path).filename().string();
                ASSERT_TRUE(durable(name)) << "the list claims " << name << " before its rename is durable";
            }
            listRenamedAt = i + 1;
        } else {
            ASSERT_EQ(step.name, fs::path(m_entries.at(replaced).path).filename().string()) << "list order";
            ASSERT_GT(lastDataSync[step.folder], listRenamedAt)
                << step.name << " renamed before its data was synced";
            renamedAt[step.name] = i + 1;
            renamedIn[step.name] = step.folder;
            ++replaced;
        }
    }
    ASSERT_EQ(replaced, m_entries.size());
    for (const auto& entry : m_entries) {
        const std::string name = fs::path(entry.path).filename().string();
        EXPECT_TRUE(durable(name)) << name << " may still be lost after the run";
    }
    EXPECT_GT(lastFolderSync[dir], listRenamedAt) << "the list's last rename may still be lost after the run";
    EXPECT_EQ(syncs, 3 * static_cast<int>(m_entries.size()) + 1)
        << "three syncs per replaced file and the list's folder once at the end";
}

}  // namespace
