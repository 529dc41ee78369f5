// SPDX-License-Identifier: MIT
#pragma once

#include "platform/FolderEntry.h"
#include "platform/UniqueFd.h"

#include <sys/stat.h>

#include <optional>
#include <string>

// Every file the program writes starts as one of these: new, private (0600)
// and hidden beside the file it is to replace, ".<name>.XXXXXX", created
// exclusively, so that nothing that exists is ever opened, truncated or
// followed. It holds a flock while in use, by which a later run tells a
// killed run's leftover (CStagingLeftovers) from a file in use. It is removed
// again unless kept, and renamed into place.
struct CHiddenFile {
    CFolderEntry file;  // declared before the descriptor: closed first, then removed
    UniqueFd fd;
    struct stat created {};  // to know the file again at the rename
};

// A fresh hidden name for a file beside the file called name (no folder):
// ".<name>.XXXXXX", the name cut so that the whole stays within NAME_MAX.
std::string HiddenNameFor(const std::string& name);
// Whether entry is a name HiddenNameFor could have made for name.
bool IsHiddenNameFor(const std::string& entry, const std::string& name);
// Whether entry could be a name HiddenNameFor made for some name.
bool MayBeHiddenName(const std::string& entry);

// A new hidden file, locked, in folder beside the file called name there, or
// nothing with the errno of the failure in error. The folder's descriptor
// must outlive it.
std::optional<CHiddenFile> CreateHiddenFileIn(int folder, const std::string& name, int& error);

// Gives the new file fd (created as `created`) the owner and group of the
// file it replaces where the process may set them, and its permission bits
// only when the owner is ours or was kept: another user's mode on our file
// could grant what they never meant to. Set-uid, set-gid and sticky bits are
// never taken over, so a download never becomes a set-id program; without
// the old mode the file gets a new file's. Returns 0 or the errno of a failed
// fchmod.
int TakeOverModeAndOwner(int fd, const struct stat& created, const struct stat& replaced);
int TakeOverModeAndOwner(const CHiddenFile& hidden, const struct stat& replaced);
