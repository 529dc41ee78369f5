// SPDX-License-Identifier: MIT
#include "cli/RateLimit.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <limits>
#include <string>
#include <system_error>

namespace {

bool AllDigits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The suffix's power of two, taken off the text; 0 without one.
int TakeSuffix(std::string_view& text) {
    int bits = 0;
    switch (text.empty() ? '\0' : text.back()) {
    case 'k':
    case 'K':
        bits = 10;
        break;
    case 'm':
    case 'M':
        bits = 20;
        break;
    case 'g':
    case 'G':
        bits = 30;
        break;
    default:
        return 0;
    }
    text.remove_suffix(1);
    return bits;
}

// The whole bytes of a decimal fraction of 2^bits, rounded down. Doubling
// the digits bits times, each carry out of the first one is the next binary
// digit: exact, where a float would round "0.1k" either way.
std::int64_t FractionOf(std::string digits, int bits) {
    std::int64_t whole = 0;
    for (int bit = 0; bit < bits; ++bit) {
        int carry = 0;
        for (std::size_t at = digits.size(); at-- > 0;) {
            const int doubled = (digits[at] - '0') * 2 + carry;
            digits[at] = static_cast<char>('0' + doubled % 10);
            carry = doubled / 10;
        }
        whole = whole * 2 + carry;
    }
    return whole;
}

}  // namespace

std::optional<std::int64_t> ParseRate(std::string_view text) {
    const int bits = TakeSuffix(text);
    const auto point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction = point == std::string_view::npos ? "" : text.substr(point + 1);
    if ((whole.empty() && fraction.empty()) || !AllDigits(whole) || !AllDigits(fraction))
        return std::nullopt;

    std::int64_t count = 0;
    if (!whole.empty() && std::from_chars(whole.data(), whole.data() + whole.size(), count).ec != std::errc())
        return std::nullopt;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    if (count > (kMax >> bits))
        return std::nullopt;
    const std::int64_t rate = (count << bits) + FractionOf(std::string(fraction), bits);
    // "0.1" would limit nothing, the opposite of what it asks for.
    const bool zero = std::all_of(text.begin(), text.end(), [](char c) { return c == '0' || c == '.'; });
    if (rate == 0 && !zero)
        return std::nullopt;
    return rate;
}
