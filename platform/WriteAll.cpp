// SPDX-License-Identifier: MIT
#include "platform/WriteAll.h"

#include <unistd.h>

#include <cerrno>

// Loops until count is zero, stepping past what each write took: 10 bytes, 4 taken, leaves 6.
// EINTR retries with nothing moved.
int WriteAll(int fd, const char* data, std::size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(fd, data, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        if (written == 0)
            return -1;
        data += written;
        count -= static_cast<std::size_t>(written);
    }
    return 0;
}
