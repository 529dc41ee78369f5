// SPDX-License-Identifier: MIT
#include "tests/support/PrivateMounts.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fs = std::filesystem;

namespace {

std::string g_mountsRefusal = "the mount namespace was not prepared";

}  // namespace

void PreparePrivateMounts() {
    // Only a single-threaded process may enter a mount namespace of its own.
    if (::unshare(CLONE_NEWNS) != 0) {
        g_mountsRefusal = std::string("no mount namespace of its own: ") + std::strerror(errno);
        return;
    }
    // Mounts made here must not propagate back to the system's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        g_mountsRefusal = std::string("mounts cannot be made private: ") + std::strerror(errno);
        return;
    }
    g_mountsRefusal.clear();
}

const std::string& PrivateMountsRefusal() {
    return g_mountsRefusal;
}

SmallTmpfs::SmallTmpfs(const fs::path& folder, std::size_t bytes) : m_folder(folder) {
    fs::create_directories(folder);
    if (!PrivateMountsRefusal().empty()) {
        m_refusal = PrivateMountsRefusal();
        return;
    }
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        m_refusal = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        return;
    }
    m_mounted = true;
}

SmallTmpfs::~SmallTmpfs() {
    if (m_mounted)
        ::umount2(m_folder.c_str(), MNT_DETACH);
}

void SmallTmpfs::Fill() const {
    const int fd = ::open((m_folder / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const std::string block(4096, 'f');
    while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
    }
    // The last partial page too.
    while (fd >= 0 && ::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
}
