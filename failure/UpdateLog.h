// SPDX-License-Identifier: MIT
#pragma once

#include <string>

// Where failures and steps are reported: one log line per call. The list
// layer needs only this; the run's window operations extend it.
class IUpdateLog {
public:
    virtual ~IUpdateLog() = default;
    // Adds text as the new last line of the log.
    virtual void AppendLog(std::string text) = 0;
};
