// SPDX-License-Identifier: MIT
#include "platform/OpenIfOurs.h"

#include "platform/FilePaths.h"

#include <fcntl.h>
#include <unistd.h>

// Judges an entry by name, opens it, then judges the descriptor again, so that a file swapped in
// between is refused; removal compares the name with an earlier status first.
UniqueFd OpenIfOurs(int folder, const std::string& entry, int access, struct stat& status) {
    struct stat before {};
    if (::fstatat(folder, entry.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(before.st_mode) ||
        before.st_uid != ::geteuid() || before.st_nlink != 1)
        return {};
    // O_NONBLOCK keeps a read-only open from waiting for a writer if a FIFO took the name
    // meanwhile.
    UniqueFd fd(::openat(folder, entry.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd || ::fstat(fd.get(), &status) != 0 || !SameFile(before, status) || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid() || status.st_nlink != 1)
        return {};
    return fd;
}

void RemoveIfStill(int folder, const std::string& entry, const struct stat& status) {
    struct stat now {};
    // A failed lookup or another file under the name leaves the entry alone.
    if (::fstatat(folder, entry.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, status))
        ::unlinkat(folder, entry.c_str(), 0);
}
