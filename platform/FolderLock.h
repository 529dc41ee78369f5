// SPDX-License-Identifier: MIT
#pragma once

#include "platform/UniqueFd.h"

#include <string>

// Runs in one folder take turns through an exclusive flock on a lock file
// there, kLockFileName: created exclusively, private (0600) and never
// followed. A user who may only read the folder can open neither the file
// nor, since he cannot write the folder, a file of his own under its name,
// so he cannot hold the lock; a lock on the folder or on the list itself
// could be held by any reader (flock and fcntl read locks need only a
// readable descriptor). A killed holder's lock goes with its descriptor;
// its file stays until the next run that takes the lock removes it.
class CFolderLock {
public:
    static constexpr const char* kLockFileName = ".norvane.lock";

    // Opens the folder; a failure is a file error from errno naming reportName.
    CFolderLock(const std::string& folder, const std::string& reportName);
    // Removes the lock file while still holding the lock, so a copy that
    // opened it meanwhile sees the name gone and makes its own.
    ~CFolderLock();
    CFolderLock(const CFolderLock&) = delete;
    CFolderLock& operator=(const CFolderLock&) = delete;

    // Takes the lock without waiting: false while another copy holds it.
    // In a folder that takes no new file there is no lock to take, and no
    // copy can save its list there either: true without a lock. A lock file
    // that is not a private regular file of this user is refused as access
    // denied to kLockFileName; any other failure is a file error naming it.
    bool TryLock();

private:
    UniqueFd m_folder;  // O_PATH: the folder needs no read permission
    UniqueFd m_lock;    // the lock file while held
};
