// SPDX-License-Identifier: MIT
#include "platform/FolderNames.h"

#include "platform/UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>

#include <cstring>
#include <memory>

namespace {

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

std::vector<std::string> NamesInFolder(int folder, const std::function<bool(const char*)>& keep) {
    std::vector<std::string> names;
    // A descriptor of its own, as the stream owns and closes the one it reads.
    UniqueFd listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listing)
        return names;
    const std::unique_ptr<DIR, CloseDir> dir(::fdopendir(listing.get()));
    if (!dir)
        return names;
    listing.release();
    while (const dirent* entry = ::readdir(dir.get())) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 && keep(name))
            names.emplace_back(name);
    }
    return names;
}
