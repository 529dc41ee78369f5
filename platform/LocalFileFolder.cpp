// SPDX-License-Identifier: MIT
#include "platform/LocalFileFolder.h"

#include "failure/Exceptions.h"
#include "platform/FilePaths.h"
#include "platform/PathWalk.h"

#include <cerrno>

// Runs the walk that missing selects, turns its failure into a file error, then opens the folder
// reached. The checks run from specific to general, since the last one takes whatever error is
// left.
FileInFolder OpenLocalFileFolder(const std::string& path, MissingFolders missing) {
    FileInFolder walked;
    const CWalkFailure failure = missing == MissingFolders::make
                                     ? WalkCreatingFolders(path, walked)
                                     : WalkToLastPart(path, LastLinkRule::protectedLinks, walked);
    if (failure.folderNotMade || failure.linkRefused)
        ThrowFileErrorFromOs(failure.error, FullPathOf(path));
    if (failure.folderMissing)
        ThrowFileError(CFileException::badPath, failure.error, "");
    if (failure.error != 0)
        ThrowFileErrorFromOs(failure.error, "");
    int error = 0;
    // Braced initializers run left to right, so error is set before the name and path are moved
    // out.
    FileInFolder spot{OpenWalkedFolder(walked.folder.get(), error), std::move(walked.name),
                      std::move(walked.path)};
    if (!spot.folder)
        ThrowFileErrorFromOs(error, "");
    return spot;
}
