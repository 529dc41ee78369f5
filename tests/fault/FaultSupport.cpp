// SPDX-License-Identifier: MIT
#include "tests/fault/FaultSupport.h"

#include <algorithm>

bool HoldsControlBytes(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7F;
    });
}
