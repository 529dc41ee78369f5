// SPDX-License-Identifier: MIT
#include "cli/EchoedText.h"

#include <cstddef>

namespace {

void AppendEscaped(std::string& echoed, unsigned char byte) {
    constexpr char kHexDigits[] = "0123456789ABCDEF";
    echoed += "\\x";
    echoed += kHexDigits[byte >> 4];
    echoed += kHexDigits[byte & 0x0F];
}

// The length of the valid UTF-8 sequence of a printable character that
// starts at `at`, or 0: overlong forms, surrogates, code points past
// U+10FFFF and the C1 controls (U+0080 to U+009F, which some terminals obey)
// are not.
std::size_t PrintableSequenceAt(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead >= 0x20 && lead < 0x7F)
        return 1;
    std::size_t length = 0;
    char32_t point = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        point = lead & 0x1FU;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        point = lead & 0x0FU;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        point = lead & 0x07U;
    } else {
        return 0;
    }
    if (text.size() - at < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0U) != 0x80)
            return 0;
        point = (point << 6U) | (byte(at + i) & 0x3FU);
    }
    constexpr char32_t kLeast[] = {0, 0, 0xA0, 0x800, 0x10000};
    if (point < kLeast[length] || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF)
        return 0;
    return length;
}

}  // namespace

std::string EchoedText(std::string_view text) {
    std::string echoed;
    echoed.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (const std::size_t length = PrintableSequenceAt(text, at); length > 0) {
            echoed.append(text, at, length);
            at += length;
        } else {
            AppendEscaped(echoed, static_cast<unsigned char>(text[at]));
            ++at;
        }
    }
    return echoed;
}
