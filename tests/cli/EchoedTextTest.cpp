// SPDX-License-Identifier: MIT
// Text an error line echoes, made harmless for a terminal.
#include "cli/EchoedText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(EchoedText, EscapesWhatATerminalWouldObeyOrCannotShow) {
    struct Row {
        std::string text;
        std::string echoed;
    };
    const Row rows[] = {
        {"", ""},
        {"1.5M ~!\\", "1.5M ~!\\"},
        {"\x1b[2J\r\n\t", "\\x1B[2J\\x0D\\x0A\\x09"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x7f", "\\x7F"},
        {"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80",
         "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"\xc2\xa0", "\xc2\xa0"},  // U+00A0, the first after the C1 controls
        {"\xc2\x9b"
         "1m",
         "\\xC2\\x9B1m"},  // U+009B, the C1 CSI
        {"\x9b"
         "1m",
         "\\x9B1m"},                                   // a lone continuation byte
        {"\xc3", "\\xC3"},                             // cut short at the end
        {"\xe2\x82x", "\\xE2\\x82x"},                  // cut short before a byte that does not continue it
        {"\xc0\xaf", "\\xC0\\xAF"},                    // overlong '/'
        {"\xe0\x80\xaf", "\\xE0\\x80\\xAF"},           // overlong '/'
        {"\xed\xa0\x80", "\\xED\\xA0\\x80"},           // a surrogate
        {"\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // past U+10FFFF
        {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},      // U+10FFFF
        {"\xff\xfe", "\\xFF\\xFE"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.echoed);
        EXPECT_EQ(EchoedText(row.text), row.echoed);
    }
}

}  // namespace
