// SPDX-License-Identifier: MIT
#pragma once

#include "platform/PendingFile.h"
#include "platform/UniqueFd.h"

#include <sys/stat.h>

#include <optional>
#include <string>

// Every file the program writes starts as one of these: new, private (0600)
// and hidden beside the file it is to replace, ".<name>.XXXXXX", created
// exclusively, so that nothing that exists is ever opened, truncated or
// followed. It is removed again unless kept, and renamed into place.
struct CHiddenFile {
    CPendingFile file;  // declared before the descriptor: closed first, then removed
    UniqueFd fd;
    struct stat created {};  // to know the file again at the rename
};

// A new hidden file beside target (a path whose links are already followed),
// or nothing with the errno of the failure in error.
std::optional<CHiddenFile> CreateHiddenFileBeside(const std::string& target, int& error);

// Gives the file the mode of the file it replaces, and its owner and group
// where the process may set them. Returns 0 or the errno of a failed fchmod.
int TakeOverModeAndOwner(const CHiddenFile& hidden, const struct stat& replaced);
