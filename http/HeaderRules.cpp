// SPDX-License-Identifier: MIT
#include "http/HeaderRules.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <system_error>

namespace {

// Checks and cleans header text without touching the network. Lists are cut at commas, and their
// members pass through TrimHeaderSpace before they are judged. The parsers return views into the
// caller's text, so that text must outlive a parsed RequestHeader; only MaskControlBytes makes a
// copy.
bool IsTokenChar(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7F && !std::strchr("\"(),/:;<=>?@[\\]{}", c);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal reads as many characters of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view TrimHeaderSpace(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::optional<RequestHeader> ParseRequestHeaderLine(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    const std::string_view name = text.substr(0, colon);
    // No space is trimmed from the name, so "Name : x" is refused.
    if (!std::all_of(name.begin(), name.end(), IsTokenChar))
        return std::nullopt;
    // The line end and a CR that a list line ending CR CR LF leaves on the
    // date go with the trim; only what remains inside would break the line.
    const std::string_view value = TrimHeaderSpace(text.substr(colon + 1));
    // The explicit length 3 keeps the NUL in the set; a plain literal would end before it.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
        return std::nullopt;
    return RequestHeader{name, value};
}

// The caller passes the same agreed for every field of one answer. With "5, 23" the first member
// sets it to 5 and the second returns false, leaving 5 there.
bool TakeContentLengthField(std::string_view value, std::optional<std::int64_t>& agreed) {
    for (;;) {
        const auto comma = value.find(',');
        const std::string_view member = TrimHeaderSpace(value.substr(0, comma));
        // from_chars alone would accept "-5" and stop quietly after the 5 of "5 bytes". An empty
        // member, as after the comma in "5,", fails too.
        if (member.empty() || !std::all_of(member.begin(), member.end(), IsDigit))
            return false;
        // Beyond 63 bits libcurl gives up on the length and reads to the close.
        std::int64_t length = 0;
        if (std::from_chars(member.data(), member.data() + member.size(), length).ec != std::errc())
            return false;
        if (agreed && *agreed != length)
            return false;
        agreed = length;
        if (comma == std::string_view::npos)
            return true;
        value.remove_prefix(comma + 1);
    }
}

std::string MaskControlBytes(std::string_view text) {
    std::string masked(text);
    // Without the cast, bytes from 0x80 up would be negative where char is signed and be masked as
    // well; this way UTF-8 text stays.
    for (char& c : masked)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return masked;
}

bool NamesACoding(std::string_view contentEncoding) {
    std::size_t at = 0;
    while (at <= contentEncoding.size()) {
        // With no comma left the end of the text stands in for one, and at then passes the size
        // and ends the loop: "identity" has size 8, so at becomes 9.
        const std::size_t comma = std::min(contentEncoding.find(',', at), contentEncoding.size());
        const std::string_view coding = TrimHeaderSpace(contentEncoding.substr(at, comma - at));
        if (!coding.empty() && !EqualsNoCase(coding, "identity"))
            return true;
        at = comma + 1;
    }
    return false;
}
