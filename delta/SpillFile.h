// SPDX-License-Identifier: MIT
#pragma once

#include "platform/UniqueFd.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

// A private file without a name (O_TMPFILE, mode 0600) for what a large
// control file asks to keep per block: its records and the index over them.
// The file never gets a name, so it leaves nothing behind on any exit. It is
// read with pread, not mapped: mapped pages would count in the process's
// memory, pages in the cache do not.
class SpillFile {
public:
    // One in folder (a descriptor of it), or nothing when the file system or
    // the kernel takes no such file or refuses one there: the caller then
    // keeps the data in memory.
    static std::unique_ptr<SpillFile> Open(int folder);
    explicit SpillFile(UniqueFd fd) : m_fd(std::move(fd)) {}

    // Throw DeltaRefused when the file cannot be written (a full disk) or
    // read back whole.
    void Write(std::int64_t offset, std::span<const std::uint8_t> bytes) const;
    void Read(std::int64_t offset, std::span<std::uint8_t> bytes) const;

private:
    UniqueFd m_fd;
};
