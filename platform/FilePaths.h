// SPDX-License-Identifier: MIT
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

// Path and folder helpers shared by every writer of files.

// The file-system path of a local path as the list writes it, where a
// backslash separates folders as a slash does: every backslash becomes a
// slash. File operations use this; the list and the log keep the path as
// written.
std::string FileSystemPathOf(const std::string& listedPath);

// The folder part of a path with its final '/', or "" for a bare name.
std::string FolderOf(const std::string& path);

// The name resolved against the working directory, for failures that name
// the full path.
std::string FullPathOf(const std::string& name);

// Whether a link may be followed: only one of the running user's, or one of
// the owner of the folder that holds it, as fs.protected_symlinks has it for
// sticky folders. Anyone else who may write the folder could otherwise point
// our writes at a file of theirs choosing.
bool MayFollowLink(const struct stat& link, const struct stat& folder);

// Whether a walk may step from folder into next, a folder or a link in it:
// never from a folder of the running user's or root's into one of another
// user (not root). He could move it aside and put his own in its place, a
// link or a folder of links, pointing wherever the running user may write.
// Once in another user's folder, the walk is where he decides anyway.
bool MayStepInto(const struct stat& folder, const struct stat& next);

// Whether no one but the running user (and root) may change which files
// the folder open as fd (O_PATH will do) holds: owned by the user or root,
// and writable by no one else (OnlyOwnerMayWrite, ACL and all), unless the
// sticky bit keeps others from renaming or removing the user's files in it.
bool IsSafeFolder(int fd, const struct stat& folder);

// Whether the file open as fd is the running user's and no one else may
// write to it (OnlyOwnerMayWrite, ACL and all), as ssh judges the keys it
// will use: another user must not decide what the program reads from it.
bool IsSafeFile(int fd, const struct stat& file);

// The mode a newly created file gets under the process's umask.
mode_t NewFileMode();

// Whether two statuses are of one file.
inline bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The file's mode has no write-permission bit at all: read-only for
// everyone, root included, who could write to it anyway.
inline bool IsReadOnlyForEveryone(unsigned mode) {
    return (mode & 0222) == 0;
}
