// SPDX-License-Identifier: MIT
#pragma once

#include "delta/DeltaRefused.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// Reads count bytes at offset, or as many as come before the end of the
// file, resuming after interruptions and short reads; the file's offset
// stays. Returns the bytes read. Throws DeltaRefused, "reading <what>
// failed: ...", when a read fails.
inline std::size_t ReadAt(int fd, void* buffer, std::size_t count, std::int64_t offset, const char* what) {
    auto* bytes = static_cast<char*>(buffer);
    std::size_t got = 0;
    while (got < count) {
        const ssize_t read = ::pread(fd, bytes + got, count - got,
                                     static_cast<off_t>(offset + static_cast<std::int64_t>(got)));
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            throw DeltaRefused(std::string("reading ") + what + " failed: " + std::strerror(errno));
        if (read == 0)
            break;
        got += static_cast<std::size_t>(read);
    }
    return got;
}
