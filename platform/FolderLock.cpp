// SPDX-License-Identifier: MIT
#include "platform/FolderLock.h"

#include "failure/Exceptions.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace {

UniqueFd OpenFolder(const std::string& folder, const std::string& reportName) {
    // O_PATH would need no read permission, but flock refuses such descriptors.
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        ThrowFileErrorFromOs(errno, reportName);
    return fd;
}

}  // namespace

CFolderLock::CFolderLock(const std::string& folder, const std::string& reportName)
    : m_reportName(reportName), m_fd(OpenFolder(folder, reportName)) {}

bool CFolderLock::TryLock() {
    for (;;) {
        if (::flock(m_fd.get(), LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno == EWOULDBLOCK)
            return false;
        if (errno != EINTR)
            ThrowFileErrorFromOs(errno, m_reportName);
    }
}
