// SPDX-License-Identifier: MIT
#include "platform/StagingLeftovers.h"

#include "platform/HiddenFile.h"
#include "platform/UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::vector<std::string> CandidatesIn(int folder, const std::string& name) {
    std::vector<std::string> names;
    UniqueFd listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing)
        return names;
    std::unique_ptr<DIR, CloseDir> dir(::fdopendir(listing.get()));
    if (!dir)
        return names;
    listing.release();  // the stream owns it now
    while (const dirent* entry = ::readdir(dir.get()))
        if (IsHiddenNameFor(entry->d_name, name))
            names.emplace_back(entry->d_name);
    return names;
}

void RemoveIfLeftOver(int folder, const std::string& entry) {
    struct stat before {};
    if (::fstatat(folder, entry.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(before.st_mode) ||
        before.st_uid != ::geteuid())
        return;
    UniqueFd fd(::openat(folder, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat opened {};
    if (!fd || ::fstat(fd.get(), &opened) != 0 || !SameFile(before, opened))
        return;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return;  // a run is writing it
    // Removed while the lock is held, and only while the name is still this file.
    struct stat now {};
    if (::fstatat(folder, entry.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(now, opened))
        ::unlinkat(folder, entry.c_str(), 0);
}

}  // namespace

void RemoveStagingLeftovers(int folder, const std::string& name) {
    for (const std::string& entry : CandidatesIn(folder, name))
        RemoveIfLeftOver(folder, entry);
}
