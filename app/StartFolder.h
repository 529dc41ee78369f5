// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

// Exit status of norvane when the folder of -C cannot be entered, as with
// norvane-cli.
inline constexpr int kFolderRefused = 2;

// Changes into each folder that -C DIR, --directory DIR or --directory=DIR
// names, in order, so a later one is taken relative to an earlier one. Returns
// "" or, for the first folder refused or a -C that ends the arguments, the
// line for standard error.
std::string EnterStartFolders(const std::vector<std::string>& args);

// Whether args name a folder with -C DIR, --directory DIR or --directory=DIR.
bool NamesAFolder(const std::vector<std::string>& args);

// Removes the folder arguments from argv (argv[0] stays) and returns the new
// argc, so that the toolkit never reads a folder named like one of its own
// options (-reverse, -style).
int DropFolderArguments(int argc, char** argv);
