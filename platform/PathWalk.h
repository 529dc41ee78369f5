// SPDX-License-Identifier: MIT
#pragma once

#include "platform/FileInFolder.h"
#include "platform/UniqueFd.h"

#include <string>

// Every local path the program writes or reads its list from is resolved
// here, one part at a time through descriptors: each part is opened with
// O_PATH|O_NOFOLLOW from its folder's descriptor, and a link, wherever it
// stands, is judged and read through that same descriptor, so nothing can be
// swapped in between the check and the use. Relative targets resolve from
// the link's folder, absolute ones from "/".

// Which links at the last part of a path are followed. Links at the folders
// on the way are always judged by MayFollowLink. Whatever the rule, the walk
// never steps from a folder of the running user's or root's into a folder or
// link of another user (MayStepInto): he could otherwise move it aside and
// put his own there, pointing anywhere the running user may write.
enum class LastLinkRule {
    protectedLinks,  // MayFollowLink, as on the way
    // Only the running user's own, in a folder no one else may change
    // (IsSafeFolder): another user must not decide what the list says.
    ownInSafeFolder,
};

struct CWalkFailure {
    int error = 0;               // errno; 0 when the walk succeeded
    bool linkRefused = false;    // a link or folder the rules refused (error is EACCES)
    bool folderMissing = false;  // a part on the way is missing or no folder (ENOENT, ENOTDIR)
    bool folderNotMade = false;  // a missing folder on the way could not be made
};

// Resolves path up to its last part, never a link that was followed (the
// folder an O_PATH descriptor), following links at the last part
// (chain and all) as rule allows. A last part that names no file ("", ".",
// "..") is EISDIR; more than 40 links is ELOOP.
CWalkFailure WalkToLastPart(const std::string& path, LastLinkRule rule, FileInFolder& walked);

// As WalkToLastPart with protectedLinks, but a folder on the way that does
// not exist is made (mode 0777 less the umask, as mkdir makes it) and the walk
// goes on into it, judged as any other part. Only folders written in path
// itself are made: a missing part of a link's target is missing, as
// whatever a link points at is not the path's to make.
CWalkFailure WalkCreatingFolders(const std::string& path, FileInFolder& walked);

// Resolves path as a folder, every part of it on the way, and returns its
// O_PATH descriptor in folder.
CWalkFailure WalkToFolder(const std::string& path, UniqueFd& folder);

// Keeps the working folder open while it lives, so that the walks of
// relative paths on this thread start from it rather than each opening "."
// anew: a run walks to its list, its lock and each of its files. As "."
// names the process's working folder whatever its path, that is the same
// folder, for as long as nothing changes the working folder meanwhile.
class WorkingFolderHold {
public:
    WorkingFolderHold();
    ~WorkingFolderHold();
    WorkingFolderHold(const WorkingFolderHold&) = delete;
    WorkingFolderHold& operator=(const WorkingFolderHold&) = delete;

private:
    UniqueFd m_folder;
};

// A real descriptor (not O_PATH) of a walked folder, for reading, syncing
// and creating files in it; the errno in error when it cannot be opened.
UniqueFd OpenWalkedFolder(int folder, int& error);
