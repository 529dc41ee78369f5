// SPDX-License-Identifier: MIT
#include "platform/WorkingFolder.h"

#include "platform/PathWalk.h"
#include "platform/UniqueFd.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string_view>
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

FolderOption ReadFolderOption(std::span<const std::string> rest) {
    constexpr std::string_view kJoined = "--directory=";
    if (rest.empty())
        return {};
    const std::string& arg = rest.front();
    if (arg.starts_with(kJoined))
        return {1, arg.substr(kJoined.size()), {}};
    if (arg != "-C" && arg != "--directory")
        return {};
    if (rest.size() == 1)
        return {1, {}, "option '" + arg + "' needs a folder"};
    return {2, rest[1], {}};
}
