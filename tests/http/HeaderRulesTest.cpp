// SPDX-License-Identifier: MIT
// The header rules without a server: which request lines may go on the wire,
// which Content-Length fields frame a body, and what the log may show.
#include "http/HeaderRules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

// Each row goes through ParseRequestHeaderLine alone. White space and line ends around the value
// are trimmed before the value is judged, so "X-A: \r a \t\r\n\r\n" gives "a", while a CR or LF
// with text after it refuses the whole line. The name must be a non-empty token: a space, a
// parenthesis or a CR in it refuses the line too.
TEST(HeaderRules, RequestHeaderLines) {
    struct Row {
        std::string line;
        bool accepted;
        std::string name;
        std::string value;
    };
    const Row rows[] = {
        {"If-Modified-Since: Mon, 10 Jul 2006 19:00:00 GMT\r\n", true, "If-Modified-Since",
         "Mon, 10 Jul 2006 19:00:00 GMT"},
        {"X-A:  padded \t\n", true, "X-A", "padded"},
        {"X-Empty: \r\n", true, "X-Empty", ""},
        {"X-A: one\r\nX-B: two\r\n", false, "", ""},
        {"X-A: a\rb", false, "", ""},
        {std::string("X-A: a\0b", 8), false, "", ""},
        // A list line ending CR CR LF leaves a CR at the end of the date.
        {"If-Modified-Since: Mon, 10 Jul 2006 19:00:00 GMT\r\r\n", true, "If-Modified-Since",
         "Mon, 10 Jul 2006 19:00:00 GMT"},
        {"X-A: \r a \t\r\n\r\n", true, "X-A", "a"},
        {"X-A: a\r", true, "X-A", "a"},
        {"X-A: a\rb\r\r\n", false, "", ""},
        {"X-A: a\nb\r\n", false, "", ""},
        {std::string("X-A: a\0\r\n", 10), false, "", ""},
        {"X-A\r: a", false, "", ""},
        {": no name", false, "", ""},
        {"no colon", false, "", ""},
        {"Bad Name: x", false, "", ""},
        {"Bad(Name): x", false, "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        const auto header = ParseRequestHeaderLine(row.line);
        ASSERT_EQ(header.has_value(), row.accepted);
        if (header) {
            EXPECT_EQ(header->name, row.name);
            EXPECT_EQ(header->value, row.value);
        }
    }
}

TEST(HeaderRules, ContentLengthFieldsMustBeDigitsThatFitIn63BitsAndAgree) {
    struct Row {
        std::vector<std::string> fields;
        std::optional<std::int64_t> agreed;  // nothing: refused
    };
    constexpr std::int64_t kLongest = std::numeric_limits<std::int64_t>::max();
    const Row rows[] = {
        {{"42"}, 42},
        {{" 007 "}, 7},
        {{"0"}, 0},
        {{"5, 5"}, 5},
        {{"6", "06"}, 6},
        {{"9223372036854775807"}, kLongest},
        {{"0009223372036854775807"}, kLongest},
        // Past 63 bits libcurl reads to the close, whatever arrives.
        {{"9223372036854775808"}, std::nullopt},
        {{"99999999999999999999999"}, std::nullopt},
        {{"5 bytes"}, std::nullopt},
        {{"3, 6"}, std::nullopt},
        {{"6", "3"}, std::nullopt},
        {{"-5"}, std::nullopt},
        {{"+5"}, std::nullopt},
        {{""}, std::nullopt},
        {{"5,"}, std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.fields));
        // Carries the length from one field to the next: the first sets it and later ones must
        // match it. With {"6", "06"} both read as 6 and pass; with {"6", "3"} the second is
        // refused.
        std::optional<std::int64_t> agreed;
        bool ok = true;
        for (const auto& field : row.fields)
            ok = ok && TakeContentLengthField(field, agreed);
        EXPECT_EQ(ok, row.agreed.has_value());
        // After a refusal agreed may still hold what an earlier field gave, as in {"6", "3"}, so
        // it is compared only for accepted rows.
        if (ok) {
            EXPECT_EQ(agreed, row.agreed);
        }
    }
}

// Each control byte becomes one '?', so the text keeps its length. NUL, tab and 0x7F count as
// control bytes, while the two bytes of a UTF-8 é pass unchanged.
TEST(HeaderRules, MaskingLeavesNoControlByte) {
    EXPECT_EQ(MaskControlBytes("4\x1b]0;title\x07"), "4?]0;title?");
    EXPECT_EQ(MaskControlBytes(std::string("a\0b\x7f\tc", 6)), "a?b??c");
    EXPECT_EQ(MaskControlBytes("caf\xC3\xA9"), "caf\xC3\xA9");
}

}  // namespace
