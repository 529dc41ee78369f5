// SPDX-License-Identifier: MIT
#include "update/ResponseValues.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <string_view>

std::int64_t ParseContentLength(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';

    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t value = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        const int digit = text[i] - '0';
        value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
    }
    return negative ? 0 : value;
}

std::string DateTextFromLastModified(const std::string& value) {
    const bool storable = value.find_first_of(std::string_view("\r\n\0\x1A", 4)) == std::string::npos;
    return storable && value.size() <= kMaxStoredDateText ? value : std::string();
}
