// SPDX-License-Identifier: MIT
// --limit-rate's value, and the echo of a wrong one. Input: the value. A
// rate that is read is printed and read back as itself, keeps its value
// with the suffix in the other case, and is its whole number's multiple of
// the suffix plus less than one more: a fraction never carries. The echo
// holds no control byte or DEL, and echoing it again changes nothing.
#include "cli/EchoedText.h"
#include "cli/RateLimit.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

int SuffixBits(char c) {
    switch (std::tolower(static_cast<unsigned char>(c))) {
    case 'k':
        return 10;
    case 'm':
        return 20;
    case 'g':
        return 30;
    default:
        return 0;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::string echoed = EchoedText(text);
    Require(std::none_of(echoed.begin(), echoed.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    }));
    Require(EchoedText(echoed) == echoed);

    const auto rate = ParseRate(text);
    if (!rate)
        return 0;
    Require(*rate >= 0);
    Require(ParseRate(std::to_string(*rate)) == rate);

    const int bits = text.empty() ? 0 : SuffixBits(text.back());
    std::string_view number(text);
    if (bits > 0) {
        std::string flipped = text;
        char& suffix = flipped.back();
        suffix = static_cast<char>(std::isupper(static_cast<unsigned char>(suffix))
                                       ? std::tolower(static_cast<unsigned char>(suffix))
                                       : std::toupper(static_cast<unsigned char>(suffix)));
        Require(ParseRate(flipped) == rate);
        number.remove_suffix(1);
    }
    const std::string whole(number.substr(0, number.find('.')));
    const auto wholeRate = whole.empty() ? std::optional<std::int64_t>(0) : ParseRate(whole);
    Require(wholeRate.has_value());
    Require((*rate >> bits) == *wholeRate);
    return 0;
}
