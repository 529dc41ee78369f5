// SPDX-License-Identifier: MIT
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

// Removes the named staging files that killed runs left beside the files a
// run replaces. Only what is provably ours and no longer in use goes: a
// regular file under our hidden name pattern for that file
// (".<name>.norvane-XXXXXX"), owned by us, with one link, that carries our
// mark naming exactly that file (OwnMark.h), and whose flock can be taken
// without waiting (a run writing it holds one). Anything else, another
// user's file or one of the user's own hidden files above all, is left
// alone; so is a leftover on a file system that took no mark.
//
// Each folder is listed once in this object's life, so a run over thousands
// of files in one folder does not read that folder once per file; a leftover
// that appears later is the next run's to remove.
class CStagingLeftovers {
public:
    // The leftovers beside the file called name in folder.
    void RemoveBeside(int folder, const std::string& name);
    // The same where the folder's status is known already.
    void RemoveBeside(int folder, const struct stat& folderStatus, const std::string& name);

private:
    using FolderId = std::pair<dev_t, ino_t>;
    // Per folder, the entries that look like hidden names; usually none.
    std::map<FolderId, std::vector<std::string>> m_candidates;
};
