// SPDX-License-Identifier: MIT
#include "platform/FilePaths.h"

#include "platform/OwnerOnlyWrite.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

std::string FileSystemPathOf(const std::string& listedPath) {
    std::string path = listedPath;
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    // The slash stays, so folder plus name gives the path back: "a/b.txt" yields "a/", and "/b"
    // yields "/".
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string FullPathOf(const std::string& name) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(name, error);
    return error ? name : absolute.string();
}

bool MayFollowLink(const struct stat& link, const struct stat& folder) {
    return link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

bool MayStepInto(const struct stat& folder, const struct stat& next) {
    const uid_t self = ::geteuid();
    if (folder.st_uid != self && folder.st_uid != 0)
        return true;
    return next.st_uid == self || next.st_uid == 0;
}

bool IsSafeFolder(int fd, const struct stat& folder) {
    if (folder.st_uid != ::geteuid() && folder.st_uid != 0)
        return false;
    // The sticky bit alone settles it, before mode and ACL are looked at: root's /tmp with mode
    // 01777 passes, while the same folder with 0777 goes on to OnlyOwnerMayWrite.
    return (folder.st_mode & S_ISVTX) != 0 || OnlyOwnerMayWrite(fd, folder);
}

bool IsSafeFile(int fd, const struct stat& file) {
    // Stricter than IsSafeFolder: a file owned by root fails unless the program itself runs as
    // root.
    return file.st_uid == ::geteuid() && OnlyOwnerMayWrite(fd, file);
}

mode_t NewFileMode() {
    // umask can only be read by setting it; the program has one thread.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // Files start from 0666, without execute bits: a umask of 022 leaves 0644, one of 077 leaves
    // 0600.
    return 0666 & ~mask;
}
