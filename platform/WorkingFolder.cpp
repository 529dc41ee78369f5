// SPDX-License-Identifier: MIT
#include "platform/WorkingFolder.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

std::string EnterWorkingFolder(const std::string& folder) {
    // chdir refuses a missing folder, a file and a folder the user may not
    // search, each with its own errno; an empty name is not "here".
    if (::chdir(folder.c_str()) == 0)
        return {};
    const int error = errno;
    return "cannot change to '" + folder + "': " + std::system_category().message(error);
}

std::string WorkingFolderName() {
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    return error ? std::string("the current directory") : folder.string();
}
