// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The variable that sets the rate limit when --limit-rate does not, so the
// systemd service can be given one in its drop-in or environment.
inline constexpr const char* kLimitRateVariable = "NORVANE_LIMIT_RATE";

// A rate as curl and wget read --limit-rate: bytes per second, optionally
// followed by k, M or G in either case for 1024, 1024² or 1024³ of them (as
// curl counts), with a fraction as wget takes it ("1.5M"); below a byte it
// is whole bytes. 0 limits nothing. Nothing for any other text, for a rate
// that comes to less than one byte but is not 0, or for one beyond 63 bits.
std::optional<std::int64_t> ParseRate(std::string_view text);
