// SPDX-License-Identifier: MIT
#include "platform/LocalFileFolder.h"

#include "failure/Exceptions.h"
#include "platform/FilePaths.h"
#include "platform/PathWalk.h"

#include <cerrno>

CLocalFileFolder OpenLocalFileFolder(const std::string& path) {
    CWalkedPath walked;
    const CWalkFailure failure = WalkToLastPart(path, LastLinkRule::protectedLinks, walked);
    if (failure.linkRefused)
        ThrowFileErrorFromOs(EACCES, FullPathOf(path));
    if (failure.folderMissing)
        ThrowFileError(CFileException::badPath, failure.error, "");
    if (failure.error != 0)
        ThrowFileErrorFromOs(failure.error, "");
    int error = 0;
    CLocalFileFolder spot{OpenWalkedFolder(walked.folder.get(), error), std::move(walked.name),
                          std::move(walked.path)};
    if (!spot.folder)
        ThrowFileErrorFromOs(error, "");
    return spot;
}
