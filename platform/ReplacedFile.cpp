// SPDX-License-Identifier: MIT
#include "platform/ReplacedFile.h"

#include "failure/Exceptions.h"
#include "platform/FilePaths.h"
#include "platform/HiddenName.h"
#include "platform/OwnMark.h"
#include "platform/Sync.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int kMaxNameAttempts = 100;

// Makes a new name beside name with make, which returns 0 or an errno,
// trying fresh hidden names while the one tried is taken.
template <typename Make>
int WithFreshHiddenName(const std::string& name, std::string& hidden, Make make) {
    for (int attempt = 0;; ++attempt) {
        hidden = HiddenNameFor(name);
        const int error = make(hidden);
        if (error != EEXIST || attempt + 1 >= kMaxNameAttempts)
            return error;
    }
}

}  // namespace

int CReplaceBatch::SyncNow(const CReplacedFile& file) {
    std::erase_if(m_pending,
                  [&](const Pending& pending) { return SameFile(pending.status, file.FolderStatus()); });
    return SyncToDisk(file.Folder());
}

void CReplaceBatch::SyncLater(const CReplacedFile& file, const std::string& name) {
    for (Pending& pending : m_pending) {
        if (SameFile(pending.status, file.FolderStatus())) {
            pending.name = name;
            return;
        }
    }
    UniqueFd copy(::fcntl(file.Folder(), F_DUPFD_CLOEXEC, 0));
    if (copy) {
        m_pending.push_back({std::move(copy), file.FolderStatus(), name});
        return;
    }
    // Not to be kept for later: synced now.
    if (const int error = SyncToDisk(file.Folder()); error != 0)
        ThrowFileError(CFileException::diskFull, error, FullPathOf(name));
}

void CReplaceBatch::SyncPending() {
    while (!m_pending.empty()) {
        const Pending pending = std::move(m_pending.back());
        m_pending.pop_back();
        if (const int error = SyncToDisk(pending.folder.get()); error != 0)
            ThrowFileError(CFileException::diskFull, error, FullPathOf(pending.name));
    }
}

mode_t CReplaceBatch::NewFileMode() {
    if (!m_newFileMode)
        m_newFileMode = ::NewFileMode();
    return *m_newFileMode;
}

int CReplacedFile::Create(int folder, const std::string& name, Placement placement, CReplaceBatch& batch) {
    m_fd.reset();
    m_entry = CFolderEntry();
    m_folder = folder;
    m_name = name;
    if (::fstat(folder, &m_folderStatus) != 0)
        return errno;
    batch.Leftovers().RemoveBeside(folder, m_folderStatus, name);
    // Any refusal of an unnamed file (no support in the file system or the
    // kernel) leaves it to the named file, which reports what goes wrong.
    if (placement == Placement::unnamedWhereSupported) {
        m_fd.reset(::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
        // Locked like a named one: it has a name between its link and the
        // rename, and a part kept from it has one for good.
        if (m_fd && ::flock(m_fd.get(), LOCK_EX | LOCK_NB) != 0)
            m_fd.reset();
    }
    const int error = m_fd ? 0 : CreateNamed();
    if (error != 0)
        return error;
    // Marked only once locked, so a later run that finds the mark also finds
    // the file in use. A file system that takes no mark still takes the file.
    SetOwnMark(m_fd.get(), name);
    if (::fstat(m_fd.get(), &m_created) != 0)
        return errno;
    return 0;
}

int CReplacedFile::CreateNamed() {
    std::string hidden;
    const int error = WithFreshHiddenName(m_name, hidden, [&](const std::string& candidate) {
        m_fd.reset(::openat(m_folder, candidate.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                            0600));
        return m_fd ? 0 : errno;
    });
    if (error != 0)
        return error;
    m_entry = CFolderEntry(m_folder, std::move(hidden));
    // The lock tells a later run that this file is in use, not left over.
    if (::flock(m_fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int lockError = errno;
        m_fd.reset();
        m_entry = CFolderEntry();  // removes it
        return lockError;
    }
    return 0;
}

int CReplacedFile::TakeOverModeAndOwner(const struct stat* replaced, CReplaceBatch& batch) {
    mode_t mode = 0;
    if (!replaced) {
        mode = batch.NewFileMode();
    } else {
        bool ownerKept = replaced->st_uid == m_created.st_uid;
        if (replaced->st_uid != m_created.st_uid || replaced->st_gid != m_created.st_gid)
            ownerKept = ::fchown(m_fd.get(), replaced->st_uid, replaced->st_gid) == 0 || ownerKept;
        mode = ownerKept ? replaced->st_mode & 0777 : batch.NewFileMode();
    }
    // Created 0600: nothing to change when that is the mode wanted.
    if (mode == (m_created.st_mode & 07777))
        return 0;
    return ::fchmod(m_fd.get(), mode) == 0 ? 0 : errno;
}

int CReplacedFile::Sync() const {
    return SyncToDisk(m_fd.get());
}

int CReplacedFile::LinkUnnamed() {
    const std::string self = "/proc/self/fd/" + std::to_string(m_fd.get());
    std::string hidden;
    const int error = WithFreshHiddenName(m_name, hidden, [&](const std::string& candidate) {
        int result = ::linkat(AT_FDCWD, self.c_str(), m_folder, candidate.c_str(), AT_SYMLINK_FOLLOW);
        if (result != 0 && errno == ENOENT)  // no /proc: needs CAP_DAC_READ_SEARCH
            result = ::linkat(m_fd.get(), "", m_folder, candidate.c_str(), AT_EMPTY_PATH);
        return result == 0 ? 0 : errno;
    });
    if (error == 0)
        m_entry = CFolderEntry(m_folder, std::move(hidden));
    return error;
}

int CReplacedFile::NameHoldsOurs() {
    if (!m_entry)
        return LinkUnnamed();
    struct stat now {};
    if (::fstatat(m_folder, m_entry.name().c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (!SameFile(now, m_created)) {
        m_entry.Keep();  // not ours to remove
        return EACCES;
    }
    return 0;
}

int CReplacedFile::Placed() {
    m_entry.Keep();
    // In its place the file is the user's, and carries nothing of ours.
    ClearOwnMark(m_fd.get());
    // Closed only now: a named file's lock covers it up to the rename.
    return ::close(m_fd.release()) == 0 ? 0 : errno;
}

int CReplacedFile::Replace() {
    if (const int error = NameHoldsOurs(); error != 0)
        return error;
    if (::renameat(m_folder, m_entry.name().c_str(), m_folder, m_name.c_str()) != 0)
        return errno;
    return Placed();
}

int CReplacedFile::Exchange() {
    if (const int error = NameHoldsOurs(); error != 0)
        return error;
    if (::renameat2(m_folder, m_entry.name().c_str(), m_folder, m_name.c_str(), RENAME_EXCHANGE) != 0)
        return errno;
    m_exchanged = true;
    return 0;
}

bool CReplacedFile::CameOut(const struct stat& replaced) const {
    struct stat out {};
    return m_exchanged && ::fstatat(m_folder, m_entry.name().c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0 &&
           SameFile(out, replaced);
}

int CReplacedFile::ExchangeBack() {
    if (!m_exchanged || !m_entry)
        return 0;
    m_exchanged = false;
    if (::renameat2(m_folder, m_entry.name().c_str(), m_folder, m_name.c_str(), RENAME_EXCHANGE) != 0) {
        const int error = errno;
        m_entry.Keep();  // holds the file that came out: not ours to remove
        return error;
    }
    // Another writer's rename in between left its file where ours was.
    struct stat now {};
    if (::fstatat(m_folder, m_entry.name().c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFile(now, m_created))
        m_entry.Keep();
    return 0;
}

int CReplacedFile::FinishExchange(const struct stat& replaced) {
    if (!CameOut(replaced))
        return EACCES;
    m_exchanged = false;
    // The file that came out is the one replaced: it goes as a rename would
    // have taken it.
    if (::unlinkat(m_folder, m_entry.name().c_str(), 0) != 0)
        return errno;
    return Placed();
}

int CReplacedFile::Adopt(int folder, const std::string& name, const std::string& entry, UniqueFd file) {
    m_fd = std::move(file);
    m_entry = CFolderEntry(folder, entry);
    m_folder = folder;
    m_name = name;
    return ::fstat(m_fd.get(), &m_created) == 0 ? 0 : errno;
}

int CReplacedFile::Keep(const std::string& entry) {
    if (m_entry && m_entry.name() == entry) {
        m_entry.Keep();
    } else if (!m_entry) {
        const std::string self = "/proc/self/fd/" + std::to_string(m_fd.get());
        int result = ::linkat(AT_FDCWD, self.c_str(), m_folder, entry.c_str(), AT_SYMLINK_FOLLOW);
        if (result != 0 && errno == ENOENT)  // no /proc: needs CAP_DAC_READ_SEARCH
            result = ::linkat(m_fd.get(), "", m_folder, entry.c_str(), AT_EMPTY_PATH);
        if (result != 0)
            return errno;
    } else {
        // Linked, not renamed: an entry that exists is never replaced. The
        // hidden name goes with m_entry.
        if (::linkat(m_folder, m_entry.name().c_str(), m_folder, entry.c_str(), 0) != 0)
            return errno;
    }
    return ::close(m_fd.release()) == 0 ? 0 : errno;
}
