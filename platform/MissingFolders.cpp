// SPDX-License-Identifier: MIT
#include "platform/MissingFolders.h"

#include "failure/Exceptions.h"
#include "platform/FilePaths.h"
#include "platform/PathWalk.h"

// Walks only to make folders: the place reached is dropped, and a failure without folderNotMade
// returns silently.
void CreateMissingFolders(const std::string& localPath) {
    CWalkedPath walked;
    const CWalkFailure failure = WalkCreatingFolders(localPath, walked);
    if (failure.folderNotMade)
        ThrowFileErrorFromOs(failure.error, FullPathOf(localPath));
}
