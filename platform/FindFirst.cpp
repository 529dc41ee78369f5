// SPDX-License-Identifier: MIT
#include "platform/FindFirst.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

// Only * and ? are wildcards; fnmatch's other special characters are taken
// literally.
std::string FnmatchPattern(const std::string& wildcards) {
    std::string pattern;
    for (const char c : wildcards) {
        if (c == '\\' || c == '[' || c == ']')
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

std::optional<std::string> FirstMatchingName(const std::string& folder, const std::string& wildcards) {
    const std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
    if (!dir)
        return std::nullopt;
    const std::string pattern = FnmatchPattern(wildcards);
    std::optional<std::string> first;
    while (const dirent* entry = ::readdir(dir.get())) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        if (::fnmatch(pattern.c_str(), name, 0) != 0)
            continue;
        if (!first || std::strcmp(name, first->c_str()) < 0)
            first = name;
    }
    return first;
}

}  // namespace

std::optional<std::int64_t> FindFirstLastWriteTime(const std::string& path) {
    if (path.empty() || path.back() == '/')
        return std::nullopt;
    const std::size_t slash = path.rfind('/');
    const std::string prefix = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string last = path.substr(prefix.size());

    std::string found = path;
    if (last.find_first_of("*?") != std::string::npos) {
        const auto name = FirstMatchingName(prefix.empty() ? "." : prefix, last);
        if (!name)
            return std::nullopt;
        found = prefix + *name;
    }
    struct stat status {};
    if (::stat(found.c_str(), &status) != 0)
        return std::nullopt;
    return static_cast<std::int64_t>(status.st_mtime);
}
