// SPDX-License-Identifier: MIT
#pragma once

#include "platform/UniqueFd.h"

#include <sys/stat.h>

#include <string>

// Opens entry in folder with access (O_RDONLY, O_RDWR) only when it is a
// file this program may call its own: a regular file of the running user
// with one link, never through a link, and the same file that stood under
// the name before it was opened. Anything else stays closed and untouched;
// status is the opened file's. What else proves it ours (a mark, a trailer,
// a mode) is the caller's to check.
UniqueFd OpenIfOurs(int folder, const std::string& entry, int access, struct stat& status);

// Removes entry from folder when it still holds the file of status.
void RemoveIfStill(int folder, const std::string& entry, const struct stat& status);
