// SPDX-License-Identifier: MIT
#pragma once

#include "platform/UniqueFd.h"

#include <sys/stat.h>

#include <string>

// Opens name in folder with flags, never through a link. The file is not
// locked: anyone who may read it could hold such a lock and so fail every
// run; copies of the program take turns by their folder's private lock file
// instead. A failure is a file error from errno naming reportName; a folder
// or a link is refused access. status is the opened file's.
UniqueFd OpenNoFollowAt(int folder, const std::string& name, int flags, const std::string& reportName,
                        struct stat& status);
