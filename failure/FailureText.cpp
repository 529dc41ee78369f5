// SPDX-License-Identifier: MIT
#include "failure/FailureText.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

bool IsUtf8Continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The length of the sequence that a lead byte begins; 0 for a byte that
// begins none.
std::size_t Utf8SequenceLength(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// Whether every byte of text belongs to a whole UTF-8 sequence.
bool IsUtf8(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80 ? 1 : Utf8SequenceLength(lead);
        if (length == 0 || at + length > text.size())
            return false;
        for (std::size_t next = at + 1; next < at + length; ++next)
            if (!IsUtf8Continuation(static_cast<unsigned char>(text[next])))
                return false;
        at += length;
    }
    return true;
}

// Where to cut text at most `length` bytes long so that no UTF-8 sequence
// is split: `length`, or the start of the sequence the cut would split.
// Text that is not UTF-8 (a Latin-1 file name) is cut at `length`: its
// bytes are characters of their own.
std::size_t CutWithoutSplitting(const std::string& text, std::size_t length) {
    if (length >= text.size() || !IsUtf8Continuation(static_cast<unsigned char>(text[length])) ||
        !IsUtf8(text))
        return length;
    for (std::size_t back = 1; back <= 3 && back <= length; ++back) {
        const auto byte = static_cast<unsigned char>(text[length - back]);
        if (IsUtf8Continuation(byte))
            continue;
        return Utf8SequenceLength(byte) > back ? length - back : length;
    }
    return length;
}

// Where a URL that begins its authority at `from` ends.
std::size_t UrlEnd(const std::string& text, std::size_t from) {
    std::size_t end = from;
    while (end < text.size()) {
        const auto c = static_cast<unsigned char>(text[end]);
        if (c <= ' ' || c == 0x7F || c == '\'' || c == '"' || c == '`')
            break;
        ++end;
    }
    return end;
}

}  // namespace

std::string WithoutUrlUserParts(std::string text) {
    constexpr std::string_view kSeparator = "://";
    std::size_t at = 0;
    while ((at = text.find(kSeparator, at)) != std::string::npos) {
        // Whatever stands before "://" counts as a scheme: taking too much
        // for a user part costs a word, taking too little a password.
        const std::size_t authority = at + kSeparator.size();
        const std::size_t end = UrlEnd(text, authority);
        const std::size_t lastAt = end > authority ? text.rfind('@', end - 1) : std::string::npos;
        if (lastAt != std::string::npos && lastAt >= authority)
            text.erase(authority, lastAt + 1 - authority);
        at = authority;
    }
    return text;
}

void CopyFailureText(const std::string& text, char* buffer, std::size_t capacity) {
    if (capacity == 0)
        return;
    const std::size_t length = CutWithoutSplitting(text, std::min(text.size(), capacity - 1));
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}
