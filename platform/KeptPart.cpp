// SPDX-License-Identifier: MIT
#include "platform/KeptPart.h"

#include "platform/FilePaths.h"
#include "platform/LocalFileFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kSuffix = ".partial";
constexpr std::string_view kMagic = "NVPART1\n";
constexpr std::size_t kLengthDigits = 16;
constexpr std::size_t kFooterSize = kLengthDigits + 8;
// The trailer's text holds two header values and two numbers.
constexpr std::size_t kMaxTrailer = 64 * 1024;

struct CloseDir {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

bool TooOld(const struct stat& status) {
    const auto lifetime = std::chrono::duration_cast<std::chrono::seconds>(kKeptPartLifetime).count();
    return status.st_mtim.tv_sec + lifetime < std::time(nullptr);
}

// The entry under that name, opened without following it, when it is a file
// we may take as a kept part; anything else stays closed and untouched.
UniqueFd OpenOurs(int folder, const std::string& entry, int access, struct stat& status) {
    struct stat before {};
    if (::fstatat(folder, entry.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(before.st_mode))
        return {};
    UniqueFd fd(::openat(folder, entry.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd || ::fstat(fd.get(), &status) != 0 || !SameFile(before, status) || !S_ISREG(status.st_mode) ||
        status.st_uid != ::geteuid() || (status.st_mode & 07777) != 0600 || status.st_nlink != 1)
        return {};
    return fd;
}

std::optional<std::int64_t> ReadNumber(std::string_view text, int base = 10) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size() || value < 0 || text.empty())
        return std::nullopt;
    return value;
}

// The part's values from its trailer; nothing when the trailer is not whole.
std::optional<KeptPart> ReadTrailer(int fd, const struct stat& status) {
    if (status.st_size < static_cast<off_t>(kFooterSize))
        return std::nullopt;
    char footer[kFooterSize];
    if (::pread(fd, footer, kFooterSize, status.st_size - static_cast<off_t>(kFooterSize)) !=
            static_cast<ssize_t>(kFooterSize) ||
        std::string_view(footer + kLengthDigits, kMagic.size()) != kMagic)
        return std::nullopt;
    const auto textSize = ReadNumber({footer, kLengthDigits}, 16);
    if (!textSize || *textSize > static_cast<std::int64_t>(kMaxTrailer) ||
        *textSize + static_cast<std::int64_t>(kFooterSize) > status.st_size)
        return std::nullopt;
    std::string text(static_cast<std::size_t>(*textSize), '\0');
    const off_t textAt = status.st_size - static_cast<off_t>(kFooterSize) - static_cast<off_t>(*textSize);
    if (::pread(fd, text.data(), text.size(), textAt) != static_cast<ssize_t>(text.size()))
        return std::nullopt;

    KeptPart part;
    part.length = textAt;
    bool sawFull = false;
    bool sawBy = false;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            return std::nullopt;
        const std::string_view line(text.data() + at, end - at);
        at = end + 1;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            return std::nullopt;
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        if (key == "full") {
            const auto full = ReadNumber(value);
            if (!full)
                return std::nullopt;
            part.fullLength = *full;
            sawFull = true;
        } else if (key == "etag") {
            part.etag = value;
        } else if (key == "last-modified") {
            part.lastModified = value;
        } else if (key == "by") {
            part.byEtag = value == "etag";
            sawBy = true;
        }
    }
    if (!sawFull || !sawBy || part.length < kKeptPartMinimum || part.length >= part.fullLength ||
        part.Validator().empty())
        return std::nullopt;
    return part;
}

}  // namespace

std::string KeptPartNameFor(const std::string& name) {
    std::string entry(1, '.');
    entry.append(name, 0, NAME_MAX - 1 - kSuffix.size());
    entry += kSuffix;
    return entry;
}

bool MayBeKeptPartName(const std::string& entry) {
    return entry.size() > 1 + kSuffix.size() && entry.front() == '.' && entry.ends_with(kSuffix);
}

std::optional<KeptPart> OpenKeptPart(int folder, const std::string& name, UniqueFd* file) {
    const std::string entry = KeptPartNameFor(name);
    struct stat status {};
    UniqueFd fd = OpenOurs(folder, entry, O_RDWR, status);
    if (!fd)
        return std::nullopt;
    std::optional<KeptPart> part = ReadTrailer(fd.get(), status);
    if (!part || TooOld(status)) {
        fd.reset();
        ::unlinkat(folder, entry.c_str(), 0);
        return std::nullopt;
    }
    if (file)
        *file = std::move(fd);
    return part;
}

void RemoveKeptPart(int folder, const std::string& name) {
    const std::string entry = KeptPartNameFor(name);
    struct stat status {};
    if (OpenOurs(folder, entry, O_RDONLY, status))
        ::unlinkat(folder, entry.c_str(), 0);
}

void RemoveStaleKeptParts(int folder, const std::set<std::string>& listed) {
    std::vector<std::string> entries;
    {
        UniqueFd listing(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!listing)
            return;
        std::unique_ptr<DIR, CloseDir> dir(::fdopendir(listing.get()));
        if (!dir)
            return;
        listing.release();  // the stream owns it now
        while (const dirent* entry = ::readdir(dir.get()))
            if (MayBeKeptPartName(entry->d_name))
                entries.emplace_back(entry->d_name);
    }
    for (const std::string& entry : entries) {
        struct stat status {};
        const UniqueFd fd = OpenOurs(folder, entry, O_RDONLY, status);
        // Only what carries our trailer is a kept part; a file of the user's
        // that happens to have such a name stays.
        if (!fd || !ReadTrailer(fd.get(), status))
            continue;
        bool named = false;
        for (const std::string& name : listed)
            named = named || KeptPartNameFor(name) == entry;
        if (!named || TooOld(status))
            ::unlinkat(folder, entry.c_str(), 0);
    }
}

std::string KeptPartTrailer(const KeptPart& part) {
    std::string text = "full=" + std::to_string(part.fullLength) + "\netag=" + part.etag +
                       "\nlast-modified=" + part.lastModified + "\nby=" + (part.byEtag ? "etag" : "date") +
                       "\n";
    char digits[kLengthDigits + 1];
    std::snprintf(digits, sizeof digits, "%016zx", text.size());
    text.append(digits, kLengthDigits);
    text += kMagic;
    return text;
}

std::optional<KeptPart> FindKeptPart(const std::string& localPath) {
    // Most files have no part: one lstat says so before the folder is
    // walked to part by part. Anything there is judged through the walk.
    const std::string folder = FolderOf(localPath);
    const std::string hint = folder + KeptPartNameFor(localPath.substr(folder.size()));
    struct stat status {};
    if (::lstat(hint.c_str(), &status) != 0 && errno == ENOENT)
        return std::nullopt;
    try {
        const CLocalFileFolder local = OpenLocalFileFolder(localPath);
        return OpenKeptPart(local.folder.get(), local.name, nullptr);
    } catch (...) {
        return std::nullopt;
    }
}

void RemoveKeptPartOf(const std::string& localPath) {
    try {
        const CLocalFileFolder local = OpenLocalFileFolder(localPath);
        RemoveKeptPart(local.folder.get(), local.name);
    } catch (...) {
        // Nothing reachable there, so nothing to remove.
    }
}
