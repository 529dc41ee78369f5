// SPDX-License-Identifier: MIT
#include "platform/WorkingFolder.h"

#include "platform/PathWalk.h"
#include "platform/UniqueFd.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

std::string EnterWorkingFolder(const std::string& folder) {
    // Walked part by part as every path the program writes through, since the
    // list is found there; fchdir refuses a folder the user may not search.
    // An empty name is not "here".
    UniqueFd walked;
    int error = WalkToFolder(folder, walked).error;
    if (error == 0 && ::fchdir(walked.get()) == 0)
        return {};
    if (error == 0)
        error = errno;
    return "cannot change to '" + folder + "': " + std::system_category().message(error);
}

std::string WorkingFolderName() {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    return error ? std::string("the current directory") : folder.string();
}
