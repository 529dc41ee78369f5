// SPDX-License-Identifier: MIT
// --limit-rate's value, read as curl and wget read it.
#include "cli/RateLimit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace {

TEST(RateLimit, BytesPerSecondWithSuffixesOf1024) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    struct Row {
        std::string text;
        std::optional<std::int64_t> rate;  // nothing: refused
    };
    const Row rows[] = {
        {"1", 1},
        {"1000", 1000},
        {"0", 0},  // no limit, as for curl and wget
        {"0k", 0},
        {"0.0", 0},
        {"007", 7},
        {"100k", 100 * 1024},
        {"100K", 100 * 1024},
        {"8M", 8 * 1024 * 1024},
        {"8m", 8 * 1024 * 1024},
        {"2G", std::int64_t{2} * 1024 * 1024 * 1024},
        {"2g", std::int64_t{2} * 1024 * 1024 * 1024},
        {"1.5M", 1572864},
        {"2.5k", 2560},
        {".5k", 512},
        {"5.k", 5120},
        {"0.1k", 102},  // 102.4, rounded down
        {"1.9", 1},
        {"0.999999999999999999999999G", 1073741823},
        {"9223372036854775807", kMax},
        {"8589934591G", std::int64_t{8589934591} * 1024 * 1024 * 1024},
        {"8589934591.99999999999G", kMax},
        {"9223372036854775808", std::nullopt},
        {"8589934592G", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"0.5", std::nullopt},  // below a byte, yet not 0: it would limit nothing
        {"", std::nullopt},
        {"k", std::nullopt},
        {".", std::nullopt},
        {".M", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1 k", std::nullopt},
        {"1kk", std::nullopt},
        {"1kB", std::nullopt},
        {"1T", std::nullopt},
        {"1.2.3", std::nullopt},
        {"1,5M", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
        {"fast", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("'" + row.text + "'");
        EXPECT_EQ(ParseRate(row.text), row.rate);
    }
}

}  // namespace
