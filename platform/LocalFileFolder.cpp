// SPDX-License-Identifier: MIT
#include "platform/LocalFileFolder.h"

#include "failure/Exceptions.h"
#include "platform/FilePaths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace {

constexpr int kMaxLinkHops = 40;

[[noreturn]] void ThrowUnnamed(int error) {
    ThrowFileErrorFromOs(error, "");
}

// The folder part of path opened relative to base (AT_FDCWD or a folder).
UniqueFd OpenFolder(int base, const std::string& folder) {
    UniqueFd fd(::openat(base, folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            ThrowFileError(CFileException::badPath, error, "");
        ThrowUnnamed(error);
    }
    return fd;
}

}  // namespace

CLocalFileFolder OpenLocalFileFolder(const std::string& path) {
    CLocalFileFolder spot;
    std::string folder = FolderOf(path);
    spot.path = path;
    spot.name = path.substr(folder.size());
    spot.folder = OpenFolder(AT_FDCWD, folder);
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        if (spot.name.empty() || spot.name == "." || spot.name == "..")
            ThrowFileError(CFileException::badPath, EISDIR, "");
        struct stat status {};
        if (::fstatat(spot.folder.get(), spot.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                return spot;
            ThrowUnnamed(errno);
        }
        if (!S_ISLNK(status.st_mode))
            return spot;
        struct stat folderStatus {};
        if (::fstat(spot.folder.get(), &folderStatus) != 0)
            ThrowUnnamed(errno);
        if (!MayFollowLink(status, folderStatus))
            ThrowUnnamed(EACCES);

        std::string target(PATH_MAX, '\0');
        const ssize_t length =
            ::readlinkat(spot.folder.get(), spot.name.c_str(), target.data(), target.size());
        if (length < 0)
            ThrowUnnamed(errno);
        target.resize(static_cast<std::size_t>(length));
        folder = FolderOf(target);
        spot.folder = OpenFolder(target.starts_with('/') ? AT_FDCWD : spot.folder.get(), folder);
        spot.path = target.starts_with('/') ? target : FolderOf(spot.path) + target;
        spot.name = target.substr(folder.size());
    }
    ThrowUnnamed(ELOOP);
}
