// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>

class CException;
class IUpdateLog;

// Capacity of a catching place's message buffer, terminator included,
// so no text reaches the log with more than 254 bytes.
inline constexpr std::size_t kMessageBufferCapacity = 255;

// Copies text into buffer, cut to capacity - 1 bytes without splitting a
// UTF-8 sequence, and terminates it.
void CopyFailureText(const std::string& text, char* buffer, std::size_t capacity);

// The log line of a caught framework error, built through the bounded buffer.
std::string FailureLogLine(const CException& failure);

// What every catching place does: call from inside a catch block. Appends the
// one line of the failure in flight (a CException, std::bad_alloc as
// "Out of memory.", or a CMessageError verbatim) and rethrows anything else.
void LogCaughtFailure(IUpdateLog& log);
