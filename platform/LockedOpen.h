// SPDX-License-Identifier: MIT
#pragma once

#include "platform/UniqueFd.h"

#include <string>

// Opening a file "without sharing": an exclusive flock taken without
// waiting, so two copies of the program never interleave reads and writes.

// Opens path with flags and locks it if it is a regular file. A failure of
// either step is a file error from errno naming reportName; a lock held
// elsewhere is a sharing violation, and a folder is refused access.
UniqueFd OpenLocked(const std::string& path, int flags, const std::string& reportName);
