// SPDX-License-Identifier: MIT
#include "platform/FolderLock.h"

#include "failure/Exceptions.h"
#include "platform/FilePaths.h"
#include "platform/PathWalk.h"
#include "platform/PrivateLockFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

// Only a private regular file of ours may be a lock: anyone else who could
// open it could hold it.
bool IsOurPrivateFile(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

[[noreturn]] void RefuseLockFile(const std::string& shown) {
    ThrowFileError(CFileException::accessDenied, EACCES, shown);
}

std::string Hex(unsigned long long value) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%llx", value);
    return digits;
}

// No copy of ours can make a file there now, so none can hold a lock file.
bool FolderTakesNoNewFile(int error) {
    return error == EACCES || error == EPERM || error == EROFS || error == ENOSPC || error == EDQUOT;
}

}  // namespace

CFolderLock::CFolderLock(const std::string& folder, const std::string& reportName) {
    UniqueFd listFolder;
    if (const int error = WalkToFolder(folder, listFolder).error; error != 0)
        ThrowFileErrorFromOs(error, reportName);
    struct stat status {};
    if (::fstat(listFolder.get(), &status) != 0)
        ThrowFileErrorFromOs(errno, reportName);
    CPrivateLockFolder locks = OpenPrivateLockFolder();
    if (locks.folder) {
        m_folder = std::move(locks.folder);
        m_name = Hex(status.st_dev) + "-" + Hex(status.st_ino) + ".lock";
        m_shown = locks.path + "/" + m_name;
        m_private = true;
    } else {
        m_folder = std::move(listFolder);
        m_name = m_shown = kLockFileName;
    }
}

CFolderLock::~CFolderLock() {
    if (!m_lock)
        return;
    struct stat held {};
    struct stat named {};
    if (::fstat(m_lock.get(), &held) == 0 &&
        ::fstatat(m_folder.get(), m_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(held, named))
        ::unlinkat(m_folder.get(), m_name.c_str(), 0);
}

bool CFolderLock::TryLock() {
    if (m_lock)
        return true;
    for (;;) {
        // Read-only is enough for flock, and opens nothing for writing.
        UniqueFd fd(::openat(m_folder.get(), m_name.c_str(),
                             O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd) {
            // A umask that takes the owner's read bit would refuse the next copy.
            (void)::fchmod(fd.get(), 0600);
        } else if (errno == EEXIST) {
            // Left by a killed run, or another copy's: known only by its owner
            // and mode. O_NONBLOCK: a FIFO planted here must not hang the open.
            fd.reset(::openat(m_folder.get(), m_name.c_str(),
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            if (!fd && errno == ENOENT)
                continue;  // its holder removed it just now
            if (!fd && (errno == ELOOP || errno == EACCES))
                RefuseLockFile(m_shown);
        } else if (!m_private && FolderTakesNoNewFile(errno)) {
            return true;
        }
        if (!fd)
            ThrowFileErrorFromOs(errno, m_shown);

        struct stat opened {};
        if (::fstat(fd.get(), &opened) != 0)
            ThrowFileErrorFromOs(errno, m_shown);
        if (!IsOurPrivateFile(opened))
            RefuseLockFile(m_shown);

        while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                return false;
            if (errno != EINTR)
                ThrowFileErrorFromOs(errno, m_shown);
        }
        // The holder before us may have removed the name after we opened it:
        // a lock on a file without that name locks nothing.
        struct stat named {};
        if (::fstatat(m_folder.get(), m_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            ThrowFileErrorFromOs(errno, m_shown);
        }
        if (!SameFile(opened, named))
            continue;
        m_lock = std::move(fd);
        return true;
    }
}
