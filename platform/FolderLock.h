// SPDX-License-Identifier: MIT
#pragma once

#include "platform/UniqueFd.h"

#include <string>

// Runs in one folder take turns through an exclusive flock on a lock file
// that only the running user can make: "<device>-<inode>.lock", named after
// the list's folder, in the user's private lock folder (PrivateLockFolder.h).
// No other user can put anything under that name, so none can hold the
// lock or block a run; copies of one user in one folder always meet there.
// Copies of two users in one folder do not exclude each other: a list is
// one user's own (ListFilePlace.h), and so is its run. The file is created
// exclusively, private (0600) and never followed. A killed holder's lock
// goes with its descriptor; its file stays until the next run that takes
// the lock removes it.
//
// Where the user has no such folder (a sandbox that lets the run write only
// in the list's folder), the lock file is kLockFileName in the list's
// folder, as before: a user who may only read that folder can open neither
// the file nor, since he cannot write the folder, a file of his own under
// its name; but one who may write it (a sticky folder) can, and blocks runs.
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
    // In a list folder that takes no new file there is no lock to take, and
    // no copy can save its list there either: true without a lock. A lock
    // file that is not a private regular file of this user is refused as
    // access denied naming it; any other failure is a file error naming it.
    bool TryLock();

    // Where the lock file is: the private lock folder's path and the name,
    // or kLockFileName in the list's folder.
    const std::string& LockFilePath() const { return m_shown; }

private:
    UniqueFd m_folder;       // O_PATH: the folder needs no read permission
    std::string m_name;      // the lock file's name there
    std::string m_shown;     // as failures name it
    bool m_private = false;  // m_folder is the private lock folder
    UniqueFd m_lock;         // the lock file while held
};
