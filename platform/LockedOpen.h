// SPDX-License-Identifier: MIT
#pragma once

#include "platform/UniqueFd.h"

#include <string>

// Opening a file "without sharing": an exclusive flock taken without
// waiting, so two copies of the program never interleave reads and writes.

// Opens name in folder with flags, never through a link, and locks it if it
// is a regular file. A failure of either step is a file error from errno
// naming reportName; a lock held elsewhere is a sharing violation, and a
// folder or a link is refused access.
UniqueFd OpenLockedAt(int folder, const std::string& name, int flags, const std::string& reportName);
