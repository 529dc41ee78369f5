// SPDX-License-Identifier: MIT
#include "updatelist/ListFilePlace.h"

#include "failure/Exceptions.h"
#include "platform/FilePaths.h"
#include "platform/NoFollowOpen.h"
#include "platform/PathWalk.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

// Walks to the folder that holds the list, checks that folder through its open descriptor, and
// only then opens it again for the caller. The result pairs the folder with the last name part,
// which OpenListFile opens relative to it.
FileInFolder FindListFile(const std::string& name) {
    FileInFolder walked;
    const CWalkFailure failure = WalkToLastPart(name, LastLinkRule::ownInSafeFolder, walked);
    if (failure.error != 0)
        ThrowFileErrorFromOs(failure.error, name);
    struct stat folderStatus {};
    if (::fstat(walked.folder.get(), &folderStatus) != 0)
        ThrowFileErrorFromOs(errno, name);
    if (!IsSafeFolder(walked.folder.get(), folderStatus))
        ThrowFileErrorFromOs(EACCES, name);
    int error = 0;
    FileInFolder place{OpenWalkedFolder(walked.folder.get(), error), std::move(walked.name),
                       std::move(walked.path)};
    if (!place.folder)
        ThrowFileErrorFromOs(error, name);
    return place;
}

UniqueFd OpenListFile(const FileInFolder& place, int flags, bool regularOnly, struct stat& status,
                      const std::string& reportName) {
    const int folder = place.folder.get();
    const char* name = place.name.c_str();
    // Looks before opening, since merely opening a device or FIFO can have effects. Folders, links
    // and a failed look go on to the open below, which reports them.
    if (regularOnly && ::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode) && !S_ISLNK(status.st_mode))
        throw CFileRefusedException(CFileRefusedException::notRegularFile, reportName);
    UniqueFd fd = OpenNoFollowAt(folder, place.name, flags, reportName, status);
    // Checked again on what was really opened, as the name may have been given to another file
    // since the first look.
    if (regularOnly && !S_ISREG(status.st_mode))
        throw CFileRefusedException(CFileRefusedException::notRegularFile, reportName);
    if (S_ISREG(status.st_mode) && !IsSafeFile(fd.get(), status))
        ThrowFileErrorFromOs(EACCES, reportName);
    return fd;
}
