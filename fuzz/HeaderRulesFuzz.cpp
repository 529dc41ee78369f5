// SPDX-License-Identifier: MIT
// The header rules on arbitrary bytes. Input: a request header line, a NUL,
// then Content-Length fields separated by NULs. An accepted request line
// never carries CR, LF or NUL and its name is a non-empty token; an agreed
// length is never negative, and the same fields in any order agree on it or
// are refused alike; a masked text holds no control byte.
#include "http/HeaderRules.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

std::optional<std::int64_t> Agree(const std::vector<std::string_view>& fields, bool& ok) {
    std::optional<std::int64_t> agreed;
    ok = true;
    for (auto field : fields)
        ok = ok && TakeContentLengthField(field, agreed);
    return agreed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto nul = bytes.find('\0');
    const std::string_view line = bytes.substr(0, nul);

    if (const auto header = ParseRequestHeaderLine(line)) {
        const std::string_view forbidden("\r\n\0", 3);
        Require(!header->name.empty());
        Require(header->name.find_first_of(forbidden) == std::string_view::npos);
        Require(header->value.find_first_of(forbidden) == std::string_view::npos);
        Require(header->name.find_first_of(" \t:") == std::string_view::npos);
    }

    std::vector<std::string_view> fields;
    if (nul != std::string_view::npos) {
        std::string_view rest = bytes.substr(nul + 1);
        for (;;) {
            const auto next = rest.find('\0');
            fields.push_back(rest.substr(0, next));
            if (next == std::string_view::npos)
                break;
            rest.remove_prefix(next + 1);
        }
    }
    bool ok = false;
    const auto agreed = Agree(fields, ok);
    if (ok && agreed)
        Require(*agreed >= 0);
    std::vector<std::string_view> reversed(fields.rbegin(), fields.rend());
    bool okReversed = false;
    const auto agreedReversed = Agree(reversed, okReversed);
    Require(ok == okReversed);
    if (ok)
        Require(agreed == agreedReversed);

    const std::string masked = MaskControlBytes(line);
    Require(masked.size() == line.size());
    Require(std::none_of(masked.begin(), masked.end(),
                         [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }));
    return 0;
}
