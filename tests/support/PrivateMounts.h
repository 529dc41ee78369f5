// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

// Set up once by the shared main(), before any thread starts: a mount
// namespace of this process alone, so a tmpfs mounted by a test never
// outlives the process. Empty when it exists, else why it could not be made.
void PreparePrivateMounts();
const std::string& PrivateMountsRefusal();

// A tmpfs of a few pages over a folder, within the private mount namespace.
class SmallTmpfs {
public:
    SmallTmpfs(const std::filesystem::path& folder, std::size_t bytes);
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    // Empty once mounted, else why it is not.
    const std::string& refusal() const { return m_refusal; }
    // Takes every free page with a file named "filler".
    void Fill() const;

private:
    std::filesystem::path m_folder;
    bool m_mounted = false;
    std::string m_refusal;
};

// A ramfs over a folder, within the private mount namespace: a file system
// without direct I/O (it refuses O_DIRECT) and without a size limit.
class Ramfs {
public:
    explicit Ramfs(const std::filesystem::path& folder);
    ~Ramfs();
    Ramfs(const Ramfs&) = delete;
    Ramfs& operator=(const Ramfs&) = delete;

    // Empty once mounted, else why it is not.
    const std::string& refusal() const { return m_refusal; }

private:
    std::filesystem::path m_folder;
    bool m_mounted = false;
    std::string m_refusal;
};

// An ext4 file system in an image file of `bytes`, made with mkfs.ext4 and
// mounted over a folder through a loop device, within the private mount
// namespace; the loop device goes with the mount.
class SmallExt4 {
public:
    SmallExt4(const std::filesystem::path& image, const std::filesystem::path& folder, std::size_t bytes,
              unsigned blockSize);
    ~SmallExt4();
    SmallExt4(const SmallExt4&) = delete;
    SmallExt4& operator=(const SmallExt4&) = delete;

    const std::string& refusal() const { return m_refusal; }
    // Bytes an unprivileged writer may still use.
    std::size_t FreeBytes() const;

private:
    std::filesystem::path m_folder;
    bool m_mounted = false;
    std::string m_refusal;
};
