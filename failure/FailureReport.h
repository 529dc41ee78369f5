// SPDX-License-Identifier: MIT
#pragma once

#include "failure/FailureText.h"

#include <string>

class CException;
class IUpdateLog;

// The log line of a caught framework error, built through the bounded buffer.
std::string FailureLogLine(const CException& failure);

// What every catching place does: call from inside a catch block. Appends the
// one line of the failure in flight (a CException, std::bad_alloc as
// "Out of memory.", or a CMessageError verbatim) and rethrows anything else.
void LogCaughtFailure(IUpdateLog& log);
