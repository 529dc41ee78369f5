// SPDX-License-Identifier: MIT
#include "platform/HiddenName.h"

#include <limits.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdint>
#include <string_view>

namespace {

// No person names a file this way by chance: the mark of this program
// before the random part.
constexpr std::string_view kMarker = "norvane-";
constexpr std::size_t kSuffixLength = 6;
static_assert(NAME_MAX - 2 - kMarker.size() - kSuffixLength == 239, "the length HiddenName.h documents");
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Only uniqueness matters, and O_EXCL (or linkat's EEXIST) guarantees it, so
// the suffixes come from a generator seeded once per process rather than
// from the kernel for every file.
std::uint64_t NextRandom() {
    static std::uint64_t state = [] {
        std::uint64_t seed = 0;
        if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed))
            seed = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15u;
        return seed | 1u;
    }();
    // xorshift64*
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return state * 0x2545F4914F6CDD1Du;
}

std::string RandomSuffix() {
    std::uint64_t bits = NextRandom();
    std::string suffix;
    for (std::size_t i = 0; i < kSuffixLength; ++i, bits >>= 8)
        suffix += kAlphabet[(bits & 0xFF) % (sizeof kAlphabet - 1)];
    return suffix;
}

// Hidden, so that file managers and globs pass it by; cut so that the name
// stays within NAME_MAX however long the target's name is.
std::string HiddenPrefixFor(const std::string& name) {
    // Appended in place: GCC 12's release build takes "." + a temporary for
    // an overlapping copy (-Wrestrict).
    std::string prefix(1, '.');
    prefix.append(name, 0, NAME_MAX - 2 - kMarker.size() - kSuffixLength);
    prefix += '.';
    prefix += kMarker;
    return prefix;
}

}  // namespace

std::string HiddenNameFor(const std::string& name) {
    return HiddenPrefixFor(name) + RandomSuffix();
}

bool IsHiddenNameFor(const std::string& entry, const std::string& name) {
    const std::string prefix = HiddenPrefixFor(name);
    return entry.size() == prefix.size() + kSuffixLength && entry.starts_with(prefix) &&
           entry.find_first_not_of(kAlphabet, prefix.size()) == std::string::npos;
}

bool MayBeHiddenName(const std::string& entry) {
    // "." + at least one byte of the name + "." + the marker + the suffix.
    const std::size_t tail = 1 + kMarker.size() + kSuffixLength;
    return entry.size() >= 2 + tail && entry.front() == '.' && entry[entry.size() - tail] == '.' &&
           entry.compare(entry.size() - tail + 1, kMarker.size(), kMarker) == 0 &&
           entry.find_first_not_of(kAlphabet, entry.size() - kSuffixLength) == std::string::npos;
}
