// SPDX-License-Identifier: MIT
#include "platform/Sync.h"

#include <unistd.h>

#include <cerrno>

// Hands back errno straight after a failed fsync, without retrying.
int SyncToDisk(int fd) {
    return ::fsync(fd) == 0 ? 0 : errno;
}
