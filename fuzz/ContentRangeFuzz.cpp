// SPDX-License-Identifier: MIT
// A 206's Content-Range. Input: the header value. A range that is read has
// first <= last < complete and says what its plain form says: the value is
// that form but for spaces after "bytes " and leading zeros. The first 24
// bytes, read as three numbers, give a plain form that is read back as
// those numbers exactly when they make such a range.
#include "update/ResponseValues.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

std::string PlainForm(std::int64_t first, std::int64_t last, std::int64_t complete) {
    return "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(complete);
}

// The value with the spaces after "bytes " and each number's leading zeros
// taken out.
std::string Normalized(std::string_view value) {
    std::string normal(value.substr(0, 6));
    value.remove_prefix(6);
    while (value.starts_with(' '))
        value.remove_prefix(1);
    bool inNumber = false;
    for (std::size_t at = 0; at < value.size(); ++at) {
        const char c = value[at];
        const bool digit = c >= '0' && c <= '9';
        const bool nextIsDigit = at + 1 < value.size() && value[at + 1] >= '0' && value[at + 1] <= '9';
        if (digit && !inNumber && c == '0' && nextIsDigit)
            continue;
        inNumber = digit && (inNumber || c != '0' || !nextIsDigit);
        normal += c;
    }
    return normal;
}

std::int64_t NumberAt(const std::uint8_t* data) {
    std::uint64_t value = 0;
    std::memcpy(&value, data, sizeof value);
    return static_cast<std::int64_t>(value &
                                     static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string value(reinterpret_cast<const char*>(data), size);
    if (const auto range = ParseContentRange(value)) {
        Require(0 <= range->first && range->first <= range->last && range->last < range->complete);
        const std::string plain = PlainForm(range->first, range->last, range->complete);
        Require(Normalized(value) == plain);
    }

    if (size >= 24) {
        const std::int64_t first = NumberAt(data);
        const std::int64_t last = NumberAt(data + 8);
        const std::int64_t complete = NumberAt(data + 16);
        const auto range = ParseContentRange(PlainForm(first, last, complete));
        const bool valid = first <= last && last < complete;
        Require(range.has_value() == valid);
        if (range)
            Require(range->first == first && range->last == last && range->complete == complete);
    }
    return 0;
}
