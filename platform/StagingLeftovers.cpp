// SPDX-License-Identifier: MIT
#include "platform/StagingLeftovers.h"

#include "platform/FilePaths.h"
#include "platform/HiddenName.h"
#include "platform/OwnMark.h"
#include "platform/UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

std::vector<std::string> CandidatesIn(int folder) {
    std::vector<std::string> names;
    UniqueFd listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing)
        return names;
    std::unique_ptr<DIR, CloseDir> dir(::fdopendir(listing.get()));
    if (!dir)
        return names;
    listing.release();  // the stream owns it now
    while (const dirent* entry = ::readdir(dir.get()))
        if (MayBeHiddenName(entry->d_name))
            names.emplace_back(entry->d_name);
    return names;
}

// Removed only when all of it holds: the entry is a regular file of ours
// with one link, it carries our mark naming exactly name (a name alone proves
// nothing), and no run holds its lock.
void RemoveIfLeftOver(int folder, const std::string& entry, const std::string& name) {
    struct stat before {};
    if (::fstatat(folder, entry.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(before.st_mode) ||
        before.st_uid != ::geteuid() || before.st_nlink != 1)
        return;
    UniqueFd fd(::openat(folder, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (!fd || ::fstat(fd.get(), &opened) != 0 || !SameFile(before, opened) || opened.st_nlink != 1 ||
        !HasOwnMarkFor(fd.get(), name))
        return;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return;  // a run is writing it
    // Removed while the lock is held, and only while the name is still this file.
    struct stat now {};
    if (::fstatat(folder, entry.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, opened))
        ::unlinkat(folder, entry.c_str(), 0);
}

}  // namespace

void CStagingLeftovers::RemoveBeside(int folder, const std::string& name) {
    struct stat status {};
    if (::fstat(folder, &status) == 0)
        RemoveBeside(folder, status, name);
}

void CStagingLeftovers::RemoveBeside(int folder, const struct stat& status, const std::string& name) {
    auto listed = m_candidates.find({status.st_dev, status.st_ino});
    if (listed == m_candidates.end())
        listed = m_candidates.emplace(FolderId{status.st_dev, status.st_ino}, CandidatesIn(folder)).first;
    std::vector<std::string>& candidates = listed->second;
    // Each is tried once: what could not be removed now stays for a later run.
    std::erase_if(candidates, [&](const std::string& entry) {
        if (!IsHiddenNameFor(entry, name))
            return false;
        RemoveIfLeftOver(folder, entry, name);
        return true;
    });
}
