// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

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

// In a child process about to exec or do its work: gives up root for the
// user and group nobody (65534), supplementary groups included. Returns false
// when that failed; does nothing and returns true when not root.
bool DropRootInChild();
