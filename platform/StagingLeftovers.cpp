// SPDX-License-Identifier: MIT
#include "platform/StagingLeftovers.h"

#include "platform/FilePaths.h"
#include "platform/FolderNames.h"
#include "platform/HiddenName.h"
#include "platform/OpenIfOurs.h"
#include "platform/OwnMark.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Removed only when all of it holds: the entry is a file of ours
// (OpenIfOurs), it carries our mark naming exactly name (a name alone proves
// nothing), and no run holds its lock.
void RemoveIfLeftOver(int folder, const std::string& entry, const std::string& name) {
    struct stat opened {};
    const UniqueFd fd = OpenIfOurs(folder, entry, O_RDONLY, opened);
    if (!fd || !HasOwnMarkFor(fd.get(), name))
        return;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return;  // a run is writing it
    // Removed while the lock is held, and only while the name is still this file.
    RemoveIfStill(folder, entry, opened);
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
        listed = m_candidates
                     .emplace(FolderId{status.st_dev, status.st_ino},
                              NamesInFolder(folder, [](const char* entry) { return MayBeHiddenName(entry); }))
                     .first;
    std::vector<std::string>& candidates = listed->second;
    // Each is tried once: what could not be removed now stays for a later run.
    std::erase_if(candidates, [&](const std::string& entry) {
        if (!IsHiddenNameFor(entry, name))
            return false;
        RemoveIfLeftOver(folder, entry, name);
        return true;
    });
}
