// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// zlib's window bits for each wrapper of a deflate stream.
inline constexpr int kGzipWindow = 16 + 15;
inline constexpr int kZlibWindow = 15;
inline constexpr int kRawWindow = -15;

// plain compressed whole into one stream with the wrapper that window names,
// as a server sends a coded body; level 9 unless given.
std::string Deflate(const std::string& plain, int window, int level = 9);
