// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/DropRoot.h"

// What a program run to its end left behind.
struct ProgramResult {
    int exitStatus = -1;  // -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs the program at path with args in the working directory, with
// standard input from /dev/null, and waits for its end. unprivileged: as the
// user nobody when the tests run as root, so that permissions refuse it as
// they refuse an ordinary user; as the current user otherwise.
ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                         bool unprivileged = false);

// As RunProgram, in folder and, when the tests run as root, as user and group
// id with no other groups (DropRootInChild).
ProgramResult RunProgramAs(uid_t id, const std::filesystem::path& folder, const std::string& path,
                           const std::vector<std::string>& args);
