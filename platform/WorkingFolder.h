// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <span>
#include <string>

// The folder that holds norvane.ini and against which relative paths
// resolve, chosen on the command line with -C DIR or --directory DIR.

// Makes folder the working directory, reached part by part as WalkToFolder
// has it, so a link another user planted on the way is not followed (the
// refusal reads "Permission denied"). Returns "" on success, or the text
// that says why it was refused, naming the folder as given, for example
// "cannot change to 'books': No such file or directory".
std::string EnterWorkingFolder(const std::string& folder);

// The working directory's absolute name, or "the current directory" when it
// cannot be told (it was removed, say).
std::string WorkingFolderName();

// A folder option that begins a command line's rest: -C DIR, --directory
// DIR or --directory=DIR. The folder of -C and --directory is the next
// argument, whatever it looks like, as getopt takes it.
struct FolderOption {
    std::size_t taken = 0;  // arguments it spans; 0 when the first names no folder
    std::string folder;
    std::string error;  // "option '-C' needs a folder" when it ends the arguments
};
FolderOption ReadFolderOption(std::span<const std::string> rest);
