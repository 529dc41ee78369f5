// SPDX-License-Identifier: MIT
#include "tests/support/ProgramRun.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/UniqueFd.h"
#include "tests/support/TempDir.h"

namespace {

// Reads both pipes to their ends together, so that neither fills while the
// other is read.
void ReadBoth(int outFd, int errFd, std::string& out, std::string& err) {
    std::array<pollfd, 2> fds{{{outFd, POLLIN, 0}, {errFd, POLLIN, 0}}};
    std::array<std::string*, 2> texts{&out, &err};
    int open = 2;
    while (open > 0) {
        if (::poll(fds.data(), fds.size(), -1) < 0)
            break;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                texts[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

// The environment a program run as user id starts with. In the coverage
// build, a program run as another user could not write its counters beside
// the build's objects, and the complaint the coverage runtime prints on
// standard error would reach the tests that compare it; its counters go to
// a folder that user may write instead, and are dropped with the folder.
class ChildEnvironment {
public:
    explicit ChildEnvironment([[maybe_unused]] std::optional<uid_t> id) {
#ifdef NORVANE_COVERAGE
        if (!id || ::geteuid() != 0)
            return;
        m_counters = std::make_unique<TempDir>();
        if (::chown(m_counters->path().c_str(), *id, *id) != 0)
            return;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string_view text = *variable;
            if (!text.starts_with("GCOV_PREFIX=") && !text.starts_with("GCOV_PREFIX_STRIP="))
                m_variables.emplace_back(text);
        }
        m_variables.push_back("GCOV_PREFIX=" + m_counters->path().string());
        for (std::string& variable : m_variables)
            m_pointers.push_back(variable.data());
        m_pointers.push_back(nullptr);
#endif
    }
    ChildEnvironment(const ChildEnvironment&) = delete;
    ChildEnvironment& operator=(const ChildEnvironment&) = delete;

    char** get() {
        return m_pointers.empty() ? environ : m_pointers.data();
    }

private:
    std::unique_ptr<TempDir> m_counters;
    std::vector<std::string> m_variables;
    std::vector<char*> m_pointers;
};

// Runs the program in folder (the current one when empty) as user id, when
// given, and waits for its end.
ProgramResult Run(const std::string& path, const std::vector<std::string>& args, std::optional<uid_t> id,
                  const std::filesystem::path& folder) {
    // Opened while still root: another uid may not be able to reach the
    // build folder (a clone in root's private home), but it may run the
    // program it is handed, as the program's own mode allows.
    const UniqueFd program(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!program)
        return {};
    int outPipe[2];
    int errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0)
        return {};
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ChildEnvironment environment(id);

    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open("/dev/null", O_RDONLY);
        if (in < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(outPipe[1], STDOUT_FILENO) < 0 ||
            ::dup2(errPipe[1], STDERR_FILENO) < 0)
            ::_exit(126);
        if (!folder.empty() && ::chdir(folder.c_str()) != 0)
            ::_exit(126);
        if (id && !DropRootInChild(*id))
            ::_exit(125);
        ::fexecve(program.get(), argv.data(), environment.get());
        ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ProgramResult result;
    ReadBoth(outPipe[0], errPipe[0], result.out, result.err);
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.exitStatus = WEXITSTATUS(status);
    return result;
}

}  // namespace

ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args, bool unprivileged) {
    return Run(path, args, unprivileged ? std::optional<uid_t>(kNobody) : std::nullopt, {});
}

ProgramResult RunProgramAs(uid_t id, const std::filesystem::path& folder, const std::string& path,
                           const std::vector<std::string>& args) {
    return Run(path, args, id, folder);
}
