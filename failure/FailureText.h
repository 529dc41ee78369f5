// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>

// Rules every failure text passes before it is shown.

// Capacity of a catching place's message buffer, terminator included,
// so no text reaches the log with more than 254 bytes.
inline constexpr std::size_t kMessageBufferCapacity = 255;

// Copies text into buffer, cut to capacity - 1 bytes without splitting a
// UTF-8 sequence, and terminates it.
void CopyFailureText(const std::string& text, char* buffer, std::size_t capacity);

// text with the user name and password taken out of every URL in it
// ("scheme://user:password@host" becomes "scheme://host"). The URL is taken
// to run to the next space, quote or control byte, and the user part to end
// at its last '@', so an unencoded '@', '/', '?' or '#' in a password
// leaves none of it behind.
std::string WithoutUrlUserParts(std::string text);
