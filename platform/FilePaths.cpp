// SPDX-License-Identifier: MIT
#include "platform/FilePaths.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

std::string FileSystemPathOf(const std::string& listedPath) {
    std::string path = listedPath;
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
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

namespace {

// Whether the group gid is the private group of user uid: the user's
// primary group, named as the user, with no other listed member.
bool IsPrivateGroupOf(gid_t gid, uid_t uid) {
    std::vector<char> buffer(16384);
    struct passwd user {};
    struct passwd* userFound = nullptr;
    if (::getpwuid_r(uid, &user, buffer.data(), buffer.size() / 2, &userFound) != 0 || !userFound ||
        user.pw_gid != gid)
        return false;
    struct group group {};
    struct group* groupFound = nullptr;
    if (::getgrgid_r(gid, &group, buffer.data() + buffer.size() / 2, buffer.size() / 2, &groupFound) != 0 ||
        !groupFound || std::strcmp(group.gr_name, user.pw_name) != 0)
        return false;
    for (char** member = group.gr_mem; member && *member; ++member)
        if (std::strcmp(*member, user.pw_name) != 0)
            return false;
    return true;
}

// Writable by no one but its owner, a private group counting as the owner.
bool OnlyOwnerMayWrite(const struct stat& status) {
    if ((status.st_mode & S_IWOTH) != 0)
        return false;
    return (status.st_mode & S_IWGRP) == 0 || IsPrivateGroupOf(status.st_gid, status.st_uid);
}

}  // namespace

bool IsSafeFolder(const struct stat& folder) {
    if (folder.st_uid != ::geteuid() && folder.st_uid != 0)
        return false;
    return (folder.st_mode & S_ISVTX) != 0 || OnlyOwnerMayWrite(folder);
}

bool IsSafeFile(const struct stat& file) {
    return file.st_uid == ::geteuid() && OnlyOwnerMayWrite(file);
}

mode_t NewFileMode() {
    // umask can only be read by setting it; the program has one thread.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}
