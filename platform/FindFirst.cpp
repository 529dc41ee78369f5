// SPDX-License-Identifier: MIT
#include "platform/FindFirst.h"

#include "platform/FolderNames.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace {

// Only * and ? are wildcards; fnmatch's other special characters are taken
// literally.
std::string FnmatchPattern(const std::string& wildcards) {
    std::string pattern;
    for (const char c : wildcards) {
        // "a[1]*" becomes "a\[1\]*": the brackets then match themselves, while * and ? pass
        // through unescaped.
        if (c == '\\' || c == '[' || c == ']')
            pattern += '\\';
        pattern += c;
    }
    return pattern;
}

std::optional<std::string> FirstMatchingName(const std::string& folder, const std::string& wildcards) {
    const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    const std::string pattern = FnmatchPattern(wildcards);
    // Without fnmatch flags a leading dot is nothing special, so * finds hidden names too.
    const std::vector<std::string> names =
        NamesInFolder(fd.get(), [&](const char* name) { return ::fnmatch(pattern.c_str(), name, 0) == 0; });
    // Byte order: std::string compares as unsigned bytes, as strcmp does.
    const auto first = std::min_element(names.begin(), names.end());
    // Also the outcome when NamesInFolder could not read the folder.
    if (first == names.end())
        return std::nullopt;
    return *first;
}

}  // namespace

std::optional<std::int64_t> FindFirstLastWriteTime(const std::string& path) {
    if (path.empty() || path.back() == '/')
        return std::nullopt;
    const std::size_t slash = path.rfind('/');
    // Keeps its slash so that a found name can be appended: "logs/a*.txt" splits into "logs/" and
    // "a*.txt". Wildcards in this part are not expanded.
    const std::string prefix = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string last = path.substr(prefix.size());

    std::string found = path;
    // A plain name skips the listing, so its folder need not be readable.
    if (last.find_first_of("*?") != std::string::npos) {
        const auto name = FirstMatchingName(prefix.empty() ? "." : prefix, last);
        if (!name)
            return std::nullopt;
        found = prefix + *name;
    }
    struct stat status {};
    // Follows links: the time is the target's, and a dangling link that sorts first gives nothing
    // even when later names match.
    if (::stat(found.c_str(), &status) != 0)
        return std::nullopt;
    return static_cast<std::int64_t>(status.st_mtime);
}
