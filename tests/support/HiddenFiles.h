// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

// The hidden files in a folder: where staging files and new lists live
// until they are renamed into place, so a run that left any behind shows here.
inline std::vector<std::string> HiddenFilesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with('.'))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Whether a staging file for the local file `name` exists in folder.
inline bool HasStagingFileFor(const std::filesystem::path& folder, const std::string& name) {
    const std::vector<std::string> hidden = HiddenFilesIn(folder);
    return std::any_of(hidden.begin(), hidden.end(),
                       [&](const std::string& h) { return h.starts_with("." + name + "."); });
}

// Whether process pid has a staging file for `name` open in folder: a hidden
// one, or an unnamed one, which /proc shows as "<folder>/#<inode> (deleted)".
inline bool IsStagingIn(pid_t pid, const std::filesystem::path& folder, const std::string& name) {
    if (HasStagingFileFor(folder, name))
        return true;
    const std::string unnamed = std::filesystem::canonical(folder).string() + "/#";
    std::error_code error;
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::filesystem::path target = std::filesystem::read_symlink(fd.path(), error);
        if (!error && target.string().starts_with(unnamed))
            return true;
    }
    return false;
}
