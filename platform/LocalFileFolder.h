// SPDX-License-Identifier: MIT
#pragma once

#include "platform/UniqueFd.h"

#include <string>

// A local file reached through a descriptor of the folder that holds it, so
// that whatever is swapped in at the path later cannot send a write elsewhere:
// every step after this one is openat, fstatat or renameat on the folder.
struct CLocalFileFolder {
    UniqueFd folder;   // opened for reading, so that it can also be synced
    std::string name;  // the file's name in that folder; never a link
    std::string path;  // the path it was reached by, for failure texts
};

// Whether folders on the way that do not exist yet are made, as `mkdir -p`
// makes them with the user's umask (WalkCreatingFolders).
enum class MissingFolders { leave, make };

// Opens the folder of path, resolved part by part (WalkToLastPart), links
// followed only where MayFollowLink allows it: a refused link, and a folder
// that should have been made but could not be, are failures naming the
// local file's full path. A folder that does not exist, a link loop and a
// path that names a folder are a bad path naming no file.
CLocalFileFolder OpenLocalFileFolder(const std::string& path, MissingFolders missing = MissingFolders::leave);
