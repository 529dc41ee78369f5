// SPDX-License-Identifier: MIT
#include "tests/support/ServerProcess.h"

#include "tests/support/LoopbackPorts.h"
#include "tests/support/Patience.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

pid_t StartListeningServer(const char* binary, const char* const* argv, std::uint16_t port,
                           std::chrono::seconds patience) {
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        execv(binary, const_cast<char* const*>(argv));
        _exit(127);
    }
    int status = 0;
    bool exited = false;
    const bool up = WaitFor(
        [&] {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                exited = true;
                return true;
            }
            return LoopbackPortAccepts(port);
        },
        patience);
    if (up && !exited)
        return pid;
    if (!exited)
        StopServerProcess(pid, std::chrono::seconds(5));
    return -1;
}

void StopServerProcess(pid_t pid, std::chrono::seconds grace) {
    kill(pid, SIGTERM);
    int status = 0;
    if (!WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, grace)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

StartedServer StartOnFreePort(const std::string& name,
                              const std::function<std::vector<std::string>(std::uint16_t port)>& configure,
                              const std::filesystem::path& failureLog) {
    std::string failure;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::uint16_t port = FreeLoopbackPort();
        const std::vector<std::string> args = configure(port);
        std::vector<const char*> argv;
        for (const std::string& arg : args)
            argv.push_back(arg.c_str());
        argv.push_back(nullptr);
        const pid_t pid = StartListeningServer(argv[0], argv.data(), port, kPatience);
        if (pid > 0)
            return {pid, port};
        failure = ReadFileBytesIfAny(failureLog);
    }
    throw std::runtime_error(name + " did not start: " + failure);
}

void ForEachAccessLogLine(const std::filesystem::path& path,
                          const std::function<void(std::istringstream& fields, std::string request)>& take) {
    std::istringstream lines(ReadFileBytesIfAny(path));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        const auto open = line.find('"');
        const auto close = line.rfind('"');
        take(fields, open != std::string::npos && close > open ? line.substr(open + 1, close - open - 1)
                                                               : std::string());
    }
}
