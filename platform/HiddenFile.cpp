// SPDX-License-Identifier: MIT
#include "platform/HiddenFile.h"

#include "platform/FilePaths.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int kMaxNameAttempts = 100;
constexpr std::size_t kSuffixLength = 6;

std::string RandomSuffix() {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[kSuffixLength] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // Only uniqueness matters, and O_EXCL guarantees it; any value will do.
        static unsigned counter = static_cast<unsigned>(::getpid());
        for (auto& b : bytes)
            b = static_cast<unsigned char>(counter++ * 2654435761u >> 24);
    }
    std::string suffix;
    for (unsigned char b : bytes)
        suffix += kAlphabet[b % (sizeof kAlphabet - 1)];
    return suffix;
}

}  // namespace

std::optional<CHiddenFile> CreateHiddenFileBeside(const std::string& target, int& error) {
    const std::string folder = FolderOf(target);
    // Hidden, so that file managers and globs pass it by; cut so that the
    // name stays within NAME_MAX however long the target's name is.
    const std::string pattern =
        folder + "." + target.substr(folder.size(), NAME_MAX - 2 - kSuffixLength) + ".";
    for (int attempt = 0;; ++attempt) {
        std::string name = pattern + RandomSuffix();
        UniqueFd fd(::open(name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                           0600));
        if (!fd) {
            error = errno;
            if (error == EEXIST && attempt + 1 < kMaxNameAttempts)
                continue;
            return std::nullopt;
        }
        CHiddenFile hidden{CPendingFile(std::move(name)), std::move(fd)};
        error = ::fstat(hidden.fd.get(), &hidden.created) != 0 ? errno : 0;
        if (error == 0 && !S_ISREG(hidden.created.st_mode))
            error = EACCES;
        if (error != 0)
            return std::nullopt;  // removes it
        return hidden;
    }
}

int TakeOverModeAndOwner(const CHiddenFile& hidden, const struct stat& replaced) {
    // Owner first: changing it may clear set-id bits that fchmod then restores.
    if (replaced.st_uid != hidden.created.st_uid || replaced.st_gid != hidden.created.st_gid)
        (void)!::fchown(hidden.fd.get(), replaced.st_uid,
                        replaced.st_gid);  // keeps the owner when allowed to
    return ::fchmod(hidden.fd.get(), replaced.st_mode & 07777) == 0 ? 0 : errno;
}
