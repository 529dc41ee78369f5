// SPDX-License-Identifier: MIT
#pragma once

#include "failure/FailureText.h"

#include <string>

class CException;
class IUpdateLog;

// The log line of a caught framework error, built through the bounded buffer.
std::string FailureLogLine(const CException& failure);

// From inside a catch block: the one line of the failure in flight (a
// CException, std::bad_alloc as "Out of memory.", or a CMessageError
// verbatim); rethrows anything else.
std::string CaughtFailureLine();

// What every catching place does: call from inside a catch block. Appends the
// one line of the failure in flight (a CException, std::bad_alloc as
// "Out of memory.", or a CMessageError verbatim) and rethrows anything else.
void LogCaughtFailure(IUpdateLog& log);

// Also from inside a catch block: whether the failure in flight belongs to
// the one file in hand, so that the run logs it and goes on with the next
// file. The file's own: its folder or its name refused (access denied, a
// link refused, a bad path, a folder that cannot be made) and its answer
// malformed. Everything else belongs to the run and ends it: a full disk, an
// I/O error, a connection lost or never made, memory, an abort.
bool CaughtFailureBelongsToOneFile();
