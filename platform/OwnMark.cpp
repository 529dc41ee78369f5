// SPDX-License-Identifier: MIT
#include "platform/OwnMark.h"

#include <limits.h>
#include <sys/xattr.h>

#include <string_view>

namespace {

constexpr const char* kAttribute = "user.norvane";
constexpr std::string_view kMarker = "norvane-staging/";

std::string MarkFor(const std::string& name) {
    std::string mark(kMarker);
    mark += name;
    return mark;
}

}  // namespace

bool SetOwnMark(int fd, const std::string& name) {
    const std::string mark = MarkFor(name);
    return ::fsetxattr(fd, kAttribute, mark.data(), mark.size(), 0) == 0;
}

bool HasOwnMarkFor(int fd, const std::string& name) {
    // One byte more than any mark may hold, so that a longer value shows.
    char value[kMarker.size() + NAME_MAX + 1];
    const ssize_t size = ::fgetxattr(fd, kAttribute, value, sizeof value);
    return size >= 0 && std::string_view(value, static_cast<std::size_t>(size)) == MarkFor(name);
}

void ClearOwnMark(int fd) {
    // A file without the mark, or on a file system without attributes, has
    // nothing to take off.
    ::fremovexattr(fd, kAttribute);
}
