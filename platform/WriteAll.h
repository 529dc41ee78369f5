// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>

// Writes all count bytes, resuming after interruptions and short writes.
// Returns 0, the errno of a failed write, or -1 when a write took nothing.
int WriteAll(int fd, const char* data, std::size_t count);
