// SPDX-License-Identifier: MIT
#include "platform/PrivateLockFolder.h"

#include "platform/OwnerOnlyWrite.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace {

constexpr const char* kFolderName = "norvane";

// The folder name in base when it is the user's own and no one else may
// change it; made 0700 first when missing and asked to. A link is followed
// only at the start, where the user's own setting names the folder.
UniqueFd OpenOwnFolder(int base, const char* name, bool make) {
    if (make && ::mkdirat(base, name, 0700) != 0 && errno != EEXIST)
        return {};
    const int noFollow = base == AT_FDCWD ? 0 : O_NOFOLLOW;
    UniqueFd fd(::openat(base, name, O_PATH | O_DIRECTORY | noFollow | O_CLOEXEC));
    struct stat status {};
    if (!fd || ::fstat(fd.get(), &status) != 0 || status.st_uid != ::geteuid() ||
        !OnlyOwnerMayWrite(fd.get(), status))
        return {};
    return fd;
}

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return home;
    std::vector<char> buffer(16384);
    struct passwd user {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &user, buffer.data(), buffer.size(), &found) != 0 || !found || !user.pw_dir)
        return {};
    return user.pw_dir;
}

// "norvane" in base, which must be ours and writable now: a read-only
// mount (a sandboxed service's) takes no lock file.
UniqueFd OpenLockFolderIn(const std::string& base, const char* between = nullptr) {
    if (base.empty() || base.front() != '/')
        return {};
    UniqueFd folder = OpenOwnFolder(AT_FDCWD, base.c_str(), false);
    if (folder && between)
        folder = OpenOwnFolder(folder.get(), between, true);
    if (!folder)
        return {};
    UniqueFd locks = OpenOwnFolder(folder.get(), kFolderName, true);
    if (!locks || ::faccessat(locks.get(), ".", W_OK, AT_EACCESS) != 0)
        return {};
    return locks;
}

}  // namespace

CPrivateLockFolder OpenPrivateLockFolder() {
    std::vector<std::pair<std::string, const char*>> bases;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"))
        bases.emplace_back(runtime, nullptr);
    bases.emplace_back("/run/user/" + std::to_string(::geteuid()), nullptr);
    if (::geteuid() == 0)
        bases.emplace_back("/run", nullptr);
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache == '/')
        bases.emplace_back(cache, nullptr);
    else if (const std::string home = HomeFolder(); !home.empty())
        bases.emplace_back(home, ".cache");
    for (const auto& [base, between] : bases) {
        if (UniqueFd folder = OpenLockFolderIn(base, between)) {
            std::string path = base + "/";
            if (between)
                path += std::string(between) + "/";
            return {std::move(folder), path + kFolderName};
        }
    }
    return {};
}
