// SPDX-License-Identifier: MIT
#include "tests/support/PrivateMounts.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Mounts small file systems for tests in a mount namespace of the process's own.
// PreparePrivateMounts() must succeed first: this text starts out non-empty and is cleared only at
// its end, and while it is non-empty the constructors copy it to m_refusal and mount nothing. A
// mount that fails also leaves its reason in m_refusal. m_mounted is set last, so the destructors
// unmount only what was really mounted.
std::string g_mountsRefusal = "the mount namespace was not prepared";

// Runs a program with its output dropped; true when it exits with 0.
bool RunQuietly(std::vector<std::string> arguments) {
    // argv points into the strings of arguments, which must stay unchanged until the exec. It is
    // built before the fork, so that the child allocates nothing.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    // A program that cannot be executed ends its child with 127, and one killed by a signal has
    // not exited normally; both count as failure.
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

void PreparePrivateMounts() {
    // Only a single-threaded process may enter a mount namespace of its own.
    if (::unshare(CLONE_NEWNS) != 0) {
        g_mountsRefusal = std::string("no mount namespace of its own: ") + std::strerror(errno);
        return;
    }
    // Mounts made here must not propagate back to the system's namespace.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        // The process is already in its new namespace here, but the refusal keeps the classes
        // below from mounting anything that could propagate.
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
    // tmpfs counts in whole pages, so a size that is not a multiple of the page size is rounded
    // up.
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        m_refusal = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        return;
    }
    m_mounted = true;
}

SmallTmpfs::~SmallTmpfs() {
    // Detaching takes the mount out of the tree even while a file on it is still open.
    if (m_mounted)
        ::umount2(m_folder.c_str(), MNT_DETACH);
}

// Writes until the file system takes no more. The filler file remains, so the space stays taken
// until it is deleted or the mount goes.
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

// Unlike tmpfs, ramfs has no size limit, so no size is passed.
Ramfs::Ramfs(const fs::path& folder) : m_folder(folder) {
    fs::create_directories(folder);
    if (!PrivateMountsRefusal().empty()) {
        m_refusal = PrivateMountsRefusal();
        return;
    }
    if (::mount("ramfs", folder.c_str(), "ramfs", 0, nullptr) != 0) {
        m_refusal = std::string("cannot mount a ramfs: ") + std::strerror(errno);
        return;
    }
    m_mounted = true;
}

Ramfs::~Ramfs() {
    if (m_mounted)
        ::umount2(m_folder.c_str(), MNT_DETACH);
}

SmallExt4::SmallExt4(const fs::path& image, const fs::path& folder, std::size_t bytes, unsigned blockSize)
    : m_folder(folder) {
    fs::create_directories(folder);
    if (!PrivateMountsRefusal().empty()) {
        m_refusal = PrivateMountsRefusal();
        return;
    }
    { std::ofstream create(image, std::ios::trunc); }
    // Extends the empty file without writing its blocks; mkfs needs the full size in place to lay
    // out the file system.
    fs::resize_file(image, bytes);
    // No blocks kept for root, so that root and others see the same free space.
    if (!RunQuietly({"mkfs.ext4", "-q", "-F", "-m", "0", "-b", std::to_string(blockSize), image.string()})) {
        m_refusal = "mkfs.ext4 failed";
        return;
    }
    // Uses the mount program instead of the system call because it sets up the loop device itself.
    if (!RunQuietly({"mount", "-t", "ext4", "-o", "loop", image.string(), folder.string()})) {
        m_refusal = "cannot mount an ext4 image through a loop device";
        return;
    }
    m_mounted = true;
}

SmallExt4::~SmallExt4() {
    // A loop device mounted by mount(8) is set to go with its last mount.
    if (m_mounted)
        ::umount2(m_folder.c_str(), 0);
}

std::size_t SmallExt4::FreeBytes() const {
    struct statvfs status {};
    if (::statvfs(m_folder.c_str(), &status) != 0)
        return 0;
    // f_bavail is what ordinary users may still take, in units of f_frsize: 100 blocks of 1024
    // give 102400 bytes. A failed query above returns 0, the same as a full file system.
    return status.f_bavail * status.f_frsize;
}
