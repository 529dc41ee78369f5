// SPDX-License-Identifier: MIT
#include "platform/FilePaths.h"

#include "failure/Exceptions.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <system_error>

namespace {

constexpr int kMaxLinkHops = 40;

}  // namespace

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

std::string FollowLinks(const std::string& name, const std::string& reportName) {
    std::string path = name;
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return path;
        const std::string folder = FolderOf(path);
        struct stat folderStatus {};
        if (::stat(folder.empty() ? "." : folder.c_str(), &folderStatus) != 0)
            ThrowFileErrorFromOs(errno, reportName);
        if (!MayFollowLink(status, folderStatus))
            ThrowFileErrorFromOs(EACCES, reportName);
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
        if (length < 0)
            ThrowFileErrorFromOs(errno, reportName);
        target.resize(static_cast<std::size_t>(length));
        path = target.starts_with('/') ? target : FolderOf(path).append(target);
    }
    ThrowFileErrorFromOs(ELOOP, reportName);
}

mode_t NewFileMode() {
    // umask can only be read by setting it; the program has one thread.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

int SyncFolder(const std::string& folder) {
    UniqueFd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return errno;
    return ::fsync(dir.get()) == 0 ? 0 : errno;
}
