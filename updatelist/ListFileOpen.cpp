/*
 * Opens a file under an exclusive lock that lasts as long as the open file does, and makes names
 * absolute without failing.
 */
#include "updatelist/ListFileOpen.h"

#include "update/failure/Exceptions.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

UniqueFd OpenLocked(const std::string& path, int flags, const std::string& reportName) {
    // Non-blocking so that a FIFO in the file's place cannot hang the open.
    UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd)
        ThrowFileErrorFromOs(errno, reportName);
    // Fails at once, instead of waiting, when another open of the file holds the lock.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        ThrowFileErrorFromOs(errno, reportName);
    // Clears only the non-blocking flag and keeps the other status flags.
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status == -1 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) == -1)
        ThrowFileErrorFromOs(errno, reportName);
    return fd;
}

std::string FullPathOf(const std::string& name) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(name, error);
    return error ? name : absolute.string();
}
