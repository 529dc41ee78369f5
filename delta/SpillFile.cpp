// SPDX-License-Identifier: MIT
#include "delta/SpillFile.h"

#include "delta/DeltaRefused.h"
#include "delta/ReadAt.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

// Keeps bytes in an unnamed temporary file, reading and writing at offsets the caller chooses, so
// no call depends on where the last one ended. Open reports failure as null, while Write and Read
// throw.
std::unique_ptr<SpillFile> SpillFile::Open(int folder) {
    UniqueFd fd(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!fd)
        return nullptr;
    return std::make_unique<SpillFile>(std::move(fd));
}

void SpillFile::Write(std::int64_t offset, std::span<const std::uint8_t> bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::pwrite(m_fd.get(), bytes.data() + done, bytes.size() - done,
                                       static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (wrote < 0 && errno == EINTR)
            continue;
        // A result of 0 sets no errno, so it is reported as ENOSPC; retrying it could loop
        // forever.
        if (wrote <= 0)
            throw DeltaRefused(std::string("writing the block table aside failed: ") +
                               std::strerror(wrote < 0 ? errno : ENOSPC));
        done += static_cast<std::size_t>(wrote);
    }
}

void SpillFile::Read(std::int64_t offset, std::span<std::uint8_t> bytes) const {
    // ReadAt returns fewer bytes at the end of the file without throwing, so the count must be
    // checked here.
    if (ReadAt(m_fd.get(), bytes.data(), bytes.size(), offset, "the block table back") != bytes.size())
        throw DeltaRefused("reading the block table back failed: it ended short");
}
