// SPDX-License-Identifier: MIT
// The line reading of the list file on its own, fed in pieces of every size,
// so that a CR or a line end split across two reads is read alike.
#include "updatelist/ListText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Tests CListLineReader without a file: LinesOf hands it a byte source that gives at most
// pieceSize bytes a call, collects lines until ReadLine returns false, and checks that one more
// call is false too. The source returns 0 once the bytes are used up, which tells the reader that
// the data has ended. One table runs in the default mode, where a NUL cuts its line; the last test
// passes keepNul, where it stays.
std::vector<std::string> LinesOf(const std::string& bytes, std::size_t pieceSize, bool keepNul = false) {
    std::size_t offset = 0;
    CListLineReader reader(
        [&](char* buffer, std::size_t size) {
            // The smallest of the reader's room, the wanted piece and what is left, so the copy
            // overruns neither buffer.
            const std::size_t count = std::min({size, pieceSize, bytes.size() - offset});
            std::memcpy(buffer, bytes.data() + offset, count);
            offset += count;
            return count;
        },
        keepNul);
    std::vector<std::string> lines;
    std::string line;
    while (reader.ReadLine(line))
        lines.push_back(line);
    EXPECT_FALSE(reader.ReadLine(line)) << "no line after the end";
    return lines;
}

struct LinesCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
};
void PrintTo(const LinesCase& row, std::ostream* out) {
    *out << row.name;
}

class ListLines : public testing::TestWithParam<LinesCase> {};

TEST_P(ListLines, AreTheSameWhateverPiecesTheBytesComeIn) {
    const LinesCase& row = GetParam();
    // Pieces of 1 split each CR LF pair and 4096 takes the short samples whole; the 5000-character
    // line needs two pieces even then.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4096}})
        EXPECT_EQ(LinesOf(row.bytes, piece), row.lines) << "pieces of " << piece;
}

// A CR is dropped only directly before an LF, and just one of them: "a\r\r\n" gives "a\r". Ctrl-Z
// ends the data even in the part of a line that a NUL has cut off, and adds no empty line when it
// starts one. Samples with a NUL need the s suffix, or the string would stop there; literals are
// split after \x1A because a following a, b, c or d would be read as more hex digits.
INSTANTIATE_TEST_SUITE_P(
    Table, ListLines,
    testing::Values(
        LinesCase{"Empty", "", {}}, LinesCase{"OnlyCrLf", "\r\n", {""}},
        LinesCase{"LfEnds", "a\nb\n", {"a", "b"}}, LinesCase{"CrLfEnds", "a\r\nb\r\n", {"a", "b"}},
        LinesCase{"MixedEnds", "a\r\nb\nc\r\n", {"a", "b", "c"}},
        LinesCase{"LastLineWithoutEnd", "a\nb", {"a", "b"}},
        LinesCase{"EmptyLineAfterLastEnd", "a\n\n", {"a", ""}},
        LinesCase{"LoneCrStaysInText", "a\rb\n", {"a\rb"}}, LinesCase{"CrCrLfKeepsOneCr", "a\r\r\n", {"a\r"}},
        LinesCase{"CrAtEndOfData", "a\r", {"a\r"}}, LinesCase{"OnlyCr", "\r", {"\r"}},
        LinesCase{"CtrlZEndsData",
                  "a\nb\x1A"
                  "c\nd\n",
                  {"a", "b"}},
        LinesCase{"CtrlZStartingALine",
                  "a\n\x1A"
                  "b\n",
                  {"a"}},
        LinesCase{"CtrlZAfterCr", "a\r\x1A\n", {"a\r"}},
        LinesCase{"CtrlZFirst",
                  "\x1A"
                  "a\n",
                  {}},
        LinesCase{"NulCutsRestOfLine", "ab\0cd\r\nef\n"s, {"ab", "ef"}},
        LinesCase{"NulFirst", "\0x\ny\n"s, {"", "y"}},
        LinesCase{"CtrlZAfterNul",
                  "a\0b\x1A"
                  "c\nd\n"s,
                  {"a"}},
        LinesCase{"TabsPassThrough", "a\tb\t\n", {"a\tb\t"}},
        LinesCase{"LongLineAcrossReads", std::string(5000, 'x') + "\r\n", {std::string(5000, 'x')}}),
    [](const testing::TestParamInfo<LinesCase>& test) { return test.param.name; });

// A save keeps the lines it does not change byte for byte, a NUL and what
// follows it included; Ctrl-Z still ends the data.
TEST(ListLinesForASave, KeepANulAndWhatFollows) {
    // In the second row the CR is followed by a NUL and not by the LF, so it stays in the line.
    const struct {
        std::string bytes;
        std::vector<std::string> lines;
    } rows[] = {
        {"ab\0cd\r\nef\n"s, {"ab\0cd"s, "ef"}},
        {"\0\r\0\n"s, {"\0\r\0"s}},
        {"a\0b\x1A"
         "c\n"s,
         {"a\0b"s}},
    };
    for (const auto& row : rows)
        for (const std::size_t piece : {std::size_t{1}, std::size_t{4096}})
            EXPECT_EQ(LinesOf(row.bytes, piece, true), row.lines) << "pieces of " << piece;
}

}  // namespace
