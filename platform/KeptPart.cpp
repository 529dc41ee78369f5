// SPDX-License-Identifier: MIT
#include "platform/KeptPart.h"

#include "platform/FilePaths.h"
#include "platform/FolderNames.h"
#include "platform/OpenIfOurs.h"
#include "platform/OwnMark.h"
#include "platform/ResumePolicy.h"

#include <fcntl.h>
#include <limits.h>
#include <nettle/sha2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kSuffix = ".partial";
// The longest name a part's name holds whole; a longer one is cut, and the
// digest of the whole name follows the cut.
constexpr std::size_t kWholeNameMax = NAME_MAX - 1 - kSuffix.size();
constexpr std::size_t kDigestDigits = 16;
constexpr std::size_t kCutNameLength = kWholeNameMax - 1 - kDigestDigits;
static_assert(kWholeNameMax == 246 && kCutNameLength == 229, "the lengths KeptPart.h documents");
// The trailer names the file its part belongs to; the first one named none.
constexpr std::string_view kMagic = "NVPART2\n";
constexpr std::string_view kFirstMagic = "NVPART1\n";
constexpr char kHexDigits[] = "0123456789abcdef";
constexpr std::size_t kLengthDigits = 16;
constexpr std::size_t kFooterSize = kLengthDigits + 8;
// The trailer's text holds a name, two header values and two numbers.
constexpr std::size_t kMaxTrailer = 64 * 1024;

// The list a run works for is norvane.ini in the working folder, which never
// changes during a run: that folder, by device and inode, names it.
std::string WorkingListKey() {
    struct stat status {};
    if (::stat(".", &status) != 0)
        return {};
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

// A name written in a line of the trailer as hex: no name, whatever bytes it
// holds (a newline, an '='), can make a line of its own.
std::string HexOf(std::string_view bytes) {
    std::string hex;
    hex.reserve(2 * bytes.size());
    for (const char byte : bytes) {
        hex += kHexDigits[static_cast<unsigned char>(byte) >> 4];
        hex += kHexDigits[static_cast<unsigned char>(byte) & 0xF];
    }
    return hex;
}

std::optional<std::string> FromHex(std::string_view hex) {
    if (hex.size() % 2 != 0)
        return std::nullopt;
    std::string bytes;
    for (std::size_t at = 0; at < hex.size(); at += 2) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(hex.data() + at, hex.data() + at + 2, value, 16);
        if (error != std::errc() || end != hex.data() + at + 2)
            return std::nullopt;
        bytes += static_cast<char>(value);
    }
    // Written in lower case only: one name, one spelling.
    if (HexOf(bytes) != hex)
        return std::nullopt;
    return bytes;
}

// The start of the SHA-256 digest of name, in hex.
std::string DigestOf(const std::string& name) {
    sha256_ctx context;
    sha256_init(&context);
    sha256_update(&context, name.size(), reinterpret_cast<const std::uint8_t*>(name.data()));
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&context, sizeof digest, digest);
    return HexOf(std::string_view(reinterpret_cast<const char*>(digest), kDigestDigits / 2));
}

// The name a part had before names were given a digest: the first
// kWholeNameMax bytes, so that names sharing those bytes shared a part.
std::string FirstKeptPartNameFor(const std::string& name) {
    std::string entry(1, '.');
    entry.append(name, 0, kWholeNameMax);
    entry += kSuffix;
    return entry;
}

// Whether the stored part is the part of the file called name, found under
// KeptPartNameFor(name). A trailer of the first kind names no file: it is
// taken only under a name too short to have been cut then.
bool IsPartOf(const StoredKeptPart& stored, const std::string& name) {
    return stored.name ? *stored.name == name : name.size() < kWholeNameMax;
}

bool TooOld(const struct stat& status) {
    const auto lifetime = std::chrono::duration_cast<std::chrono::seconds>(kKeptPartLifetime).count();
    return status.st_mtim.tv_sec + lifetime < std::time(nullptr);
}

// The entry under that name when it is a file we may take as a kept part
// (OpenIfOurs, and private); anything else stays closed and untouched. Mode
// 0600 leaves an ACL nothing to grant: its mask is the group bits.
UniqueFd OpenOurs(int folder, const std::string& entry, int access, struct stat& status) {
    UniqueFd fd = OpenIfOurs(folder, entry, access, status);
    if (fd && (status.st_mode & 07777) != 0600)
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
std::optional<StoredKeptPart> ReadTrailer(int fd, const struct stat& status) {
    if (status.st_size < static_cast<off_t>(kFooterSize))
        return std::nullopt;
    const auto tailSize = std::min(status.st_size, static_cast<off_t>(kMaxTrailer + kFooterSize));
    std::string tail(static_cast<std::size_t>(tailSize), '\0');
    if (::pread(fd, tail.data(), tail.size(), status.st_size - tailSize) != static_cast<ssize_t>(tail.size()))
        return std::nullopt;
    return ParseKeptPartTrailer(tail, status.st_size);
}

}  // namespace

std::string KeptPartNameFor(const std::string& name) {
    if (name.size() <= kWholeNameMax)
        return '.' + name + std::string(kSuffix);
    std::string entry(1, '.');
    entry.append(name, 0, kCutNameLength);
    entry += '.';
    entry += DigestOf(name);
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
    const std::optional<StoredKeptPart> stored = ReadTrailer(fd.get(), status);
    if (stored && !IsPartOf(*stored, name))
        return std::nullopt;  // another file's: not ours to use, nor to judge here
    if (!stored || TooOld(status)) {
        // A broken one is ours only by the mark its staging file carried.
        if (stored || HasOwnMarkFor(fd.get(), name))
            RemoveIfStill(folder, entry, status);
        return std::nullopt;
    }
    if (file)
        *file = std::move(fd);
    return stored->part;
}

void RemoveKeptPart(int folder, const std::string& name) {
    const std::string entry = KeptPartNameFor(name);
    struct stat status {};
    const UniqueFd fd = OpenOurs(folder, entry, O_RDONLY, status);
    if (!fd)
        return;
    const std::optional<StoredKeptPart> stored = ReadTrailer(fd.get(), status);
    if (stored ? IsPartOf(*stored, name) : HasOwnMarkFor(fd.get(), name))
        RemoveIfStill(folder, entry, status);
}

void RemoveStaleKeptParts(int folder, const std::set<std::string>& listed) {
    const std::vector<std::string> entries =
        NamesInFolder(folder, [](const char* entry) { return MayBeKeptPartName(entry); });
    for (const std::string& entry : entries) {
        struct stat status {};
        const UniqueFd fd = OpenOurs(folder, entry, O_RDONLY, status);
        // Only what carries our trailer is a kept part; a file of the user's
        // that happens to have such a name stays.
        const std::optional<StoredKeptPart> stored = fd ? ReadTrailer(fd.get(), status) : std::nullopt;
        if (!stored)
            continue;
        // Another list's part in a shared folder is that list's to sweep.
        if (stored->list && *stored->list != WorkingListKey() && !TooOld(status))
            continue;
        bool named = false;
        if (stored->name) {
            // One whose trailer names a file it is not kept for is not one we made.
            if (KeptPartNameFor(*stored->name) != entry)
                continue;
            named = listed.contains(*stored->name);
        } else {
            for (const std::string& name : listed)
                named = named || FirstKeptPartNameFor(name) == entry;
        }
        if (!named || TooOld(status))
            RemoveIfStill(folder, entry, status);
    }
}

std::optional<StoredKeptPart> ParseKeptPartTrailer(std::string_view tail, std::int64_t fileSize) {
    static_assert(kMagic.size() == kFirstMagic.size());
    if (tail.size() < kFooterSize || static_cast<std::int64_t>(tail.size()) > fileSize)
        return std::nullopt;
    const std::string_view footer = tail.substr(tail.size() - kFooterSize);
    const std::string_view magic = footer.substr(kLengthDigits);
    const bool namesItsFile = magic == kMagic;
    if (!namesItsFile && magic != kFirstMagic)
        return std::nullopt;
    const auto textSize = ReadNumber(footer.substr(0, kLengthDigits), 16);
    if (!textSize || *textSize > static_cast<std::int64_t>(kMaxTrailer) ||
        *textSize + static_cast<std::int64_t>(kFooterSize) > static_cast<std::int64_t>(tail.size()))
        return std::nullopt;
    const std::string_view text = tail.substr(tail.size() - kFooterSize - static_cast<std::size_t>(*textSize),
                                              static_cast<std::size_t>(*textSize));

    StoredKeptPart stored;
    KeptPart& part = stored.part;
    part.length = fileSize - static_cast<std::int64_t>(kFooterSize) - *textSize;
    bool sawFull = false;
    bool sawBy = false;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            return std::nullopt;
        const std::string_view line = text.substr(at, end - at);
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
        } else if (key == "list" && namesItsFile) {
            stored.list = value;
        } else if (key == "name" && namesItsFile) {
            // Once only: a second line could not say which file it is.
            if (stored.name)
                return std::nullopt;
            stored.name = FromHex(value);
            if (!stored.name || stored.name->empty())
                return std::nullopt;
        }
    }
    if (!sawFull || !sawBy || (namesItsFile && !stored.name) || !IsResumable(part))
        return std::nullopt;
    return stored;
}

std::string KeptPartTrailer(const KeptPart& part, const std::string& name) {
    std::string text = "name=" + HexOf(name) + "\nlist=" + WorkingListKey() +
                       "\nfull=" + std::to_string(part.fullLength) + "\netag=" + part.etag +
                       "\nlast-modified=" + part.lastModified + "\nby=" + (part.byEtag ? "etag" : "date") +
                       "\n";
    char digits[kLengthDigits + 1];
    std::snprintf(digits, sizeof digits, "%016zx", text.size());
    text.append(digits, kLengthDigits);
    text += kMagic;
    return text;
}
