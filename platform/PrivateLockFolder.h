// SPDX-License-Identifier: MIT
#pragma once

#include "platform/UniqueFd.h"

#include <string>

// A folder where only the running user can make, remove or rename files, for
// the locks that copies of the program take turns by: "norvane" in the first
// of these that is the user's own, writable by no one else (ACL and all) and
// writable now, made (0700) when missing:
//   $XDG_RUNTIME_DIR, /run/user/<uid>, /run (root only),
//   $XDG_CACHE_HOME, else the home folder's .cache (made when missing).
// /run/user/<uid> comes second so that a copy started without the variable
// (cron, a system timer) finds the folder a session's copy uses while the
// session lasts.
struct CPrivateLockFolder {
    UniqueFd folder;   // O_PATH; closed when there is no such folder
    std::string path;  // for failure texts
};
CPrivateLockFolder OpenPrivateLockFolder();
