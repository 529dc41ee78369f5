// SPDX-License-Identifier: MIT
#pragma once

#include "platform/FileInFolder.h"
#include "platform/UniqueFd.h"

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

// Where the list file lies, resolved part by part as every local path is,
// and under the list's own rule: no other user may decide what a run writes.
// The list, a link to it and the folder that holds it must be ones that no
// one but the running user (and, for its folders, root) may have put there
// or changed: the user's own list and links, in folders that only the user
// or root may change or whose sticky bit keeps others from replacing the
// user's files. Anything else is refused as access denied.

// The largest list read; anything larger is refused rather than read into
// memory, as is anything that is not a regular file (a device that never
// ends, say).
inline constexpr std::uint64_t kListFileLimit = 16 * 1024 * 1024;

// Resolves name (norvane.ini, relative to the working folder). Failures are
// file errors naming name as passed.
FileInFolder FindListFile(const std::string& name);

// Opens the list at place with flags (O_RDONLY or O_WRONLY) as OpenNoFollowAt
// does, and fills status. A regular file must be the running
// user's and writable by no one else; a folder is refused access. With
// regularOnly, anything else that is no regular file is refused before it is
// opened (CFileRefusedException). Other failures are file errors from errno
// naming reportName.
UniqueFd OpenListFile(const FileInFolder& place, int flags, bool regularOnly, struct stat& status,
                      const std::string& reportName);
