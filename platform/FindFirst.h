// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The last-write time (seconds since 1970, UTC) of the first entry that a
// find-first search for path returns. The last component may hold the
// wildcards * and ?; of several matches the one whose name comes first in
// byte order wins, "." and ".." never match. A path naming a directory
// finds that directory. Nothing is found for an empty path or one that
// ends in '/'.
std::optional<std::int64_t> FindFirstLastWriteTime(const std::string& path);
