// SPDX-License-Identifier: MIT
#pragma once

#include "http/CaTrust.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

// The rate, in bytes per second, below which a body counts as stalled once
// it has stayed there for the idle time: 1 KiB/s, or half of the rate limit
// when one is set, so a transfer held to its limit is never taken for a
// stalled one. At least 1, as 0 would switch the check off.
constexpr std::int64_t StallFloor(std::optional<std::int64_t> rateLimit) {
    constexpr std::int64_t kFloor = 1024;
    if (!rateLimit || *rateLimit <= 0)  // 0 limits nothing
        return kFloor;
    return std::clamp<std::int64_t>(*rateLimit / 2, 1, kFloor);
}

// Settings of the HTTP layer for one session. Defaults are the program's;
// tests shorten the time-outs and may trust a test certificate.
struct HttpSessionOptions {
    std::chrono::seconds connectTimeout{60};
    // A transfer that stays below the stall floor (StallFloor) this long fails.
    std::chrono::seconds idleTimeout{60};
    // The most bytes per second a transfer receives; none when unset or not positive.
    std::optional<std::int64_t> rateLimit;
    // Extra CA bundle to trust besides the system store; empty to take the
    // CA settings from the environment instead (CaTrust.h).
    std::string caFile;
    // The CA and proxy variables are read through this.
    EnvironmentLookup environment = [](const char* name) -> const char* { return std::getenv(name); };
};
