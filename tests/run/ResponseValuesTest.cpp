// SPDX-License-Identifier: MIT
#include "update/ResponseValues.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

// Which Last-Modified values become a file's date text as received, and
// which are refused as the empty text.
TEST(DateTextFromLastModified, StoresAllButWhatBreaksTheLineOrTheHeader) {
    const struct {
        std::string value;
        bool stored;
    } rows[] = {
        {"Mon, 10 Jul 2006 19:00:00 GMT", true},
        {"", true},
        {"Mon, 10 Jul\t2006 19:00:00 GMT", true},
        {"\t", true},
        {"a\x01"
         "b\x7f",
         true},
        {"caf\xC3\xA9 \xFF", true},
        {std::string(kMaxStoredDateText, 'x'), true},
        {std::string(kMaxStoredDateText + 1, 'x'), false},
        {"Mon, 10 Jul 2006\r19:00:00 GMT", false},
        {"Mon, 10 Jul 2006\n19:00:00 GMT", false},
        {"Mon, 10 Jul 2006\0 19:00:00 GMT"s, false},
        {"Mon, 10 Jul 2006\x1A 19:00:00 GMT", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(DateTextFromLastModified(row.value), row.stored ? row.value : std::string()) << row.value;
}

}  // namespace
