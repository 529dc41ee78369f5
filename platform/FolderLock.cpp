// SPDX-License-Identifier: MIT
#include "platform/FolderLock.h"

#include "failure/Exceptions.h"
#include "platform/FilePaths.h"
#include "platform/PathWalk.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Only a private regular file of ours may be a lock: anyone else who could
// open it could hold it.
bool IsOurPrivateFile(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

[[noreturn]] void RefuseLockFile() {
    ThrowFileError(CFileException::accessDenied, EACCES, CFolderLock::kLockFileName);
}

// No copy of ours can make a file there now, so none can hold a lock file.
bool FolderTakesNoNewFile(int error) {
    return error == EACCES || error == EPERM || error == EROFS || error == ENOSPC || error == EDQUOT;
}

}  // namespace

CFolderLock::CFolderLock(const std::string& folder, const std::string& reportName) {
    if (const int error = WalkToFolder(folder, m_folder).error; error != 0)
        ThrowFileErrorFromOs(error, reportName);
}

CFolderLock::~CFolderLock() {
    if (!m_lock)
        return;
    struct stat held {};
    struct stat named {};
    if (::fstat(m_lock.get(), &held) == 0 &&
        ::fstatat(m_folder.get(), kLockFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(held, named))
        ::unlinkat(m_folder.get(), kLockFileName, 0);
}

bool CFolderLock::TryLock() {
    if (m_lock)
        return true;
    for (;;) {
        // Read-only is enough for flock, and opens nothing for writing.
        UniqueFd fd(::openat(m_folder.get(), kLockFileName,
                             O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd) {
            // A umask that takes the owner's read bit would refuse the next copy.
            (void)::fchmod(fd.get(), 0600);
        } else if (errno == EEXIST) {
            // Left by a killed run, or another copy's: known only by its owner
            // and mode. O_NONBLOCK: a FIFO planted here must not hang the open.
            fd.reset(::openat(m_folder.get(), kLockFileName,
                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
            if (!fd && errno == ENOENT)
                continue;  // its holder removed it just now
            if (!fd && (errno == ELOOP || errno == EACCES))
                RefuseLockFile();
        } else if (FolderTakesNoNewFile(errno)) {
            return true;
        }
        if (!fd)
            ThrowFileErrorFromOs(errno, kLockFileName);

        struct stat opened {};
        if (::fstat(fd.get(), &opened) != 0)
            ThrowFileErrorFromOs(errno, kLockFileName);
        if (!IsOurPrivateFile(opened))
            RefuseLockFile();

        while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EWOULDBLOCK)
                return false;
            if (errno != EINTR)
                ThrowFileErrorFromOs(errno, kLockFileName);
        }
        // The holder before us may have removed the name after we opened it:
        // a lock on a file without that name locks nothing.
        struct stat named {};
        if (::fstatat(m_folder.get(), kLockFileName, &named, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            ThrowFileErrorFromOs(errno, kLockFileName);
        }
        if (!SameFile(opened, named))
            continue;
        m_lock = std::move(fd);
        return true;
    }
}
