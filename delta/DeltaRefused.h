// SPDX-License-Identifier: MIT
#pragma once

#include <stdexcept>
#include <string>

// Why a delta update cannot go on: a control file that is not usable, an
// answer to the ranges that does not fit what was asked, a result that is
// not the file the control file describes. Not a failure of the run: the
// caller falls back to the whole download and shows the text as a hint.
class DeltaRefused : public std::runtime_error {
public:
    explicit DeltaRefused(const std::string& reason) : std::runtime_error(reason) {}
};
