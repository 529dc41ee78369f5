// SPDX-License-Identifier: MIT
#include "platform/HiddenFile.h"

#include "platform/FilePaths.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

namespace {

constexpr int kMaxNameAttempts = 100;
constexpr std::size_t kSuffixLength = 6;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string RandomSuffix() {
    unsigned char bytes[kSuffixLength] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // Only uniqueness matters, and O_EXCL guarantees it; any value will do.
        static unsigned counter = static_cast<unsigned>(::getpid());
        // The counter is static, so a retry goes on from where the last call stopped instead of
        // repeating its suffix.
        for (auto& b : bytes)
            b = static_cast<unsigned char>(counter++ * 2654435761u >> 24);
    }
    std::string suffix;
    // sizeof counts the terminating null, so one less leaves the 62 letters and digits.
    for (unsigned char b : bytes)
        suffix += kAlphabet[b % (sizeof kAlphabet - 1)];
    return suffix;
}

// Hidden, so that file managers and globs pass it by; cut so that the name
// stays within NAME_MAX however long the target's name is.
std::string HiddenPrefixFor(const std::string& name) {
    // Appended in place: GCC 12's release build takes "." + a temporary for
    // an overlapping copy (-Wrestrict).
    std::string prefix(1, '.');
    // With NAME_MAX at 255 this keeps up to 247 bytes of the name: 1 + 247 + 1 + 6 for dot, name,
    // dot and suffix makes exactly 255.
    prefix.append(name, 0, NAME_MAX - 2 - kSuffixLength);
    prefix += '.';
    return prefix;
}

}  // namespace

std::string HiddenNameFor(const std::string& name) {
    return HiddenPrefixFor(name) + RandomSuffix();
}

// For "notes.txt" an entry like ".notes.txt.aB3xY9" matches. Long names that agree in the bytes
// HiddenPrefixFor keeps share one prefix and cannot be told apart here.
bool IsHiddenNameFor(const std::string& entry, const std::string& name) {
    const std::string prefix = HiddenPrefixFor(name);
    return entry.size() == prefix.size() + kSuffixLength && entry.starts_with(prefix) &&
           entry.find_first_not_of(kAlphabet, prefix.size()) == std::string::npos;
}

// Judges the form alone, without a target name, so true is only a maybe: ".a.config" passes too,
// as "config" has six letters.
bool MayBeHiddenName(const std::string& entry) {
    // "." + at least one byte of the name + "." + the suffix.
    return entry.size() >= 3 + kSuffixLength && entry.front() == '.' &&
           entry[entry.size() - kSuffixLength - 1] == '.' &&
           entry.find_first_not_of(kAlphabet, entry.size() - kSuffixLength) == std::string::npos;
}

std::optional<CHiddenFile> CreateHiddenFileIn(int folder, const std::string& name, int& error) {
    for (int attempt = 0;; ++attempt) {
        std::string hiddenName = HiddenNameFor(name);
        UniqueFd fd(::openat(folder, hiddenName.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                             0600));
        if (!fd) {
            error = errno;
            // Only a name already taken is worth another suffix; other errors would come back on
            // each try.
            if (error == EEXIST && attempt + 1 < kMaxNameAttempts)
                continue;
            return std::nullopt;
        }
        CHiddenFile hidden{CFolderEntry(folder, std::move(hiddenName)), std::move(fd)};
        error = ::fstat(hidden.fd.get(), &hidden.created) != 0 ? errno : 0;
        if (error == 0 && !S_ISREG(hidden.created.st_mode))
            error = EACCES;
        // Does not wait: if another process has locked the new file first, creation fails with
        // EWOULDBLOCK.
        if (error == 0 && ::flock(hidden.fd.get(), LOCK_EX | LOCK_NB) != 0)
            error = errno;
        if (error != 0)
            return std::nullopt;  // removes it
        // Moving the entry out empties the local one's name, so its destructor unlinks nothing.
        return hidden;
    }
}

int TakeOverModeAndOwner(int fd, const struct stat& created, const struct stat& replaced) {
    bool ownerKept = replaced.st_uid == created.st_uid;
    if (replaced.st_uid != created.st_uid || replaced.st_gid != created.st_gid)
        ownerKept = ::fchown(fd, replaced.st_uid, replaced.st_gid) == 0 || ownerKept;
    // Chosen after the fchown, as it depends on the result: a file that could not get the old
    // owner is given a new file's mode instead. The mask drops setuid, setgid and sticky bits, so
    // 04755 becomes 0755.
    const mode_t mode = ownerKept ? replaced.st_mode & 0777 : NewFileMode();
    // fchmod ignores the umask, which is why NewFileMode has already applied it. A failed fchown
    // is not reported, only a failure here.
    return ::fchmod(fd, mode) == 0 ? 0 : errno;
}

int TakeOverModeAndOwner(const CHiddenFile& hidden, const struct stat& replaced) {
    return TakeOverModeAndOwner(hidden.fd.get(), hidden.created, replaced);
}
