// SPDX-License-Identifier: MIT
#pragma once

#include "platform/UniqueFd.h"

#include <string>

// A file reached through a descriptor of the folder that holds it, so that
// whatever is swapped in at its path later cannot send a step elsewhere:
// every step after the one that found it is openat, fstatat or renameat on
// the folder. What kind of descriptor the folder is (O_PATH from a walk, or
// opened for reading, so that it can also be listed and synced) is said
// where one is made.
struct FileInFolder {
    UniqueFd folder;
    std::string name;  // the file's name in that folder, which need not exist; never a link
    std::string path;  // the path it was reached by, links at the last part replaced by their targets
};
