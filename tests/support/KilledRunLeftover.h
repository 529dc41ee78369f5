// SPDX-License-Identifier: MIT
#pragma once

#include "platform/ReplacedFile.h"
#include "tests/support/HiddenFiles.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

// What a run killed while it wrote the new file for the file called name in
// folder leaves behind: a named staging file made through the program's own
// primitive, in a child that is then killed, so that no cleanup runs and its
// lock goes with it. The hidden files already there are held meanwhile, so
// that the child's own sweep leaves the leftovers made before alone. Returns
// the leftover's name, "" when none was made.
inline std::string LeaveKilledRunsStagingFile(const std::filesystem::path& folder, const std::string& name) {
    const std::vector<std::string> before = HiddenFilesIn(folder);
    std::vector<int> held;
    for (const std::string& entry : before) {
        const int fd = ::open((folder / entry).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) == 0)
            held.push_back(fd);
        else if (fd >= 0)
            ::close(fd);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        CReplaceBatch batch;
        CReplacedFile file;
        if (dir < 0 || file.Create(dir, name, CReplacedFile::Placement::named, batch) != 0 ||
            ::write(file.Fd(), "left by a killed run", 20) != 20)
            ::_exit(1);
        ::kill(::getpid(), SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    const bool killed = pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFSIGNALED(status);
    for (const int fd : held)
        ::close(fd);
    if (!killed)
        return "";
    for (const std::string& entry : HiddenFilesIn(folder))
        if (std::find(before.begin(), before.end(), entry) == before.end())
            return entry;
    return "";
}
