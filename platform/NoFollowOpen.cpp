// SPDX-License-Identifier: MIT
#include "platform/NoFollowOpen.h"

#include "failure/Exceptions.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

UniqueFd OpenNoFollowAt(int folder, const std::string& name, int flags, const std::string& reportName,
                        struct stat& status) {
    // Non-blocking so that a FIFO in the file's place cannot hang the open.
    UniqueFd fd(::openat(folder, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    // A link where the caller's walk found none is not followed.
    if (!fd)
        ThrowFileErrorFromOs(errno == ELOOP ? EACCES : errno, reportName);
    if (::fstat(fd.get(), &status) != 0)
        ThrowFileErrorFromOs(errno, reportName);
    // A folder opens for reading, but no file can be read from it: refused
    // at the open, as an open for writing refuses it.
    if (S_ISDIR(status.st_mode))
        ThrowFileErrorFromOs(EISDIR, reportName);
    // O_NONBLOCK means nothing to a regular file's reads and writes.
    if (S_ISREG(status.st_mode))
        return fd;
    const int flagsNow = ::fcntl(fd.get(), F_GETFL);
    if (flagsNow == -1 || ::fcntl(fd.get(), F_SETFL, flagsNow & ~O_NONBLOCK) == -1)
        ThrowFileErrorFromOs(errno, reportName);
    return fd;
}
