// SPDX-License-Identifier: MIT
// The body of a 206 answer to ranges, multipart or single, read against what
// was asked; real servers' answers in DeltaUpdateTest.cpp.
#include "delta/DeltaRefused.h"
#include "delta/RangeAnswerReader.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Builds answer bodies by hand, feeds them to a RangeAnswerReader in pieces of a chosen size, and
// compares what comes out with a file of 1000 known bytes. Byte n of that file is the letter n %
// 26 places after 'a', so offset 100 holds 'w', and bytes put at a slightly wrong offset show up
// as a mismatch. Multipart bodies come from Part and Multipart, Read drives the reader into a
// Rebuilt, and Expected gives the file that should result; a refusal shows as a DeltaRefused
// thrown out of Read.
const std::string kFile = [] {
    std::string file;
    for (int at = 0; at < 1000; ++at)
        file += static_cast<char>('a' + at % 26);
    return file;
}();

// The leading line break belongs to the delimiter, not to the bytes of the part before, so a part
// ends right after its last byte. A complete other than 1000 makes a part whose header disagrees
// with the length the reader is given.
std::string Part(const std::string& boundary, ByteRange range, std::int64_t complete = 1000) {
    return "\r\n--" + boundary + "\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes " +
           std::to_string(range.first) + "-" + std::to_string(range.last) + "/" + std::to_string(complete) +
           "\r\n\r\n" +
           kFile.substr(static_cast<std::size_t>(range.first), static_cast<std::size_t>(range.Length()));
}

// Parts follow in the order given, unsorted and unchecked, so a test can pass ranges that were
// never asked for. The "--" after the last boundary is what closes the body.
std::string Multipart(const std::vector<ByteRange>& ranges,
                      const std::string& boundary = "00000000000000000001") {
    std::string body;
    for (const ByteRange& range : ranges)
        body += Part(boundary, range);
    return body + "\r\n--" + boundary + "--\r\n";
}

const std::string kType = "multipart/byteranges; boundary=00000000000000000001";
// Ranges of 10, 50 and 10 bytes with gaps between them; the last one ends at 999, the final byte
// of the file.
const std::vector<ByteRange> kAsked{{10, 19}, {100, 149}, {990, 999}};

// The file as the pieces rebuild it: bytes not given stay '.'.
struct Rebuilt {
    std::string file = std::string(1000, '.');
    std::int64_t lastEnd = 0;
    bool inOrder = true;
};

// Throws whatever the reader throws, be it on construction, in Feed or in Finish. pieceSize must
// not be 0, or the loop over a body that isn't empty would never end.
void Read(Rebuilt& rebuilt, const std::vector<ByteRange>& asked, const std::string& type,
          const std::string& range, const std::string& body, std::size_t pieceSize) {
    RangeAnswerReader reader(asked, 1000, type, range, [&](std::int64_t offset, std::span<const char> bytes) {
        // Checked before lastEnd moves on. An offset equal to lastEnd is fine, as one range may
        // arrive in several pieces; a lower one means bytes repeated or out of order, and inOrder
        // then stays false.
        rebuilt.inOrder = rebuilt.inOrder && offset >= rebuilt.lastEnd;
        rebuilt.lastEnd = offset + static_cast<std::int64_t>(bytes.size());
        // Replaces as many bytes as it puts in, so the file stays 1000 long and later offsets
        // still fit.
        rebuilt.file.replace(static_cast<std::size_t>(offset), bytes.size(), bytes.data(), bytes.size());
    });
    for (std::size_t at = 0; at < body.size(); at += pieceSize)
        reader.Feed(std::string_view(body).substr(at, pieceSize));
    // Only this call tells the reader that the body is over, so a body that merely stops early
    // can't be noticed before it.
    reader.Finish();
}

std::string Expected(const std::vector<ByteRange>& ranges) {
    std::string file(1000, '.');
    for (const ByteRange& range : ranges)
        file.replace(
            static_cast<std::size_t>(range.first), static_cast<std::size_t>(range.Length()),
            kFile.substr(static_cast<std::size_t>(range.first), static_cast<std::size_t>(range.Length())));
    return file;
}

// However the body is cut into pieces, the same bytes come out in order.
TEST(RangeAnswerReader, ReadsMultipartAndSingleAnswersInAnyPieces) {
    struct Case {
        const char* name;
        std::vector<ByteRange> asked;
        std::string type;
        std::string range;
        std::string body;
        // The ranges whose bytes should come out, which can be more than those asked: in
        // "spanning" three ranges are asked and all 1000 bytes are delivered, those in the gaps
        // included.
        std::vector<ByteRange> given;
    };
    const std::vector<Case> cases{
        {"multipart", kAsked, kType, "", Multipart(kAsked), kAsked},
        // Without the line break before the first delimiter, a quoted
        // boundary, blanks after a delimiter, an epilogue.
        {"multipart-variants", kAsked, "Multipart/ByteRanges; charset=x; boundary=\"a b'c\"", "",
         Multipart(kAsked, "a b'c").substr(2) + "epilogue", kAsked},
        {"one-part", {{5, 9}}, kType, "", Multipart({{5, 9}}), {{5, 9}}},
        {"single",
         {{100, 149}},
         "application/octet-stream",
         "bytes 100-149/1000",
         kFile.substr(100, 50),
         {{100, 149}}},
        // One range that holds all those asked.
        {"spanning", kAsked, "application/octet-stream", "bytes 0-999/1000", kFile, {{0, 999}}},
    };
    for (const Case& c : cases) {
        // Pieces of one byte split every delimiter, header line and line break; the full size
        // hands over the body in a single Feed.
        for (std::size_t pieceSize : {std::size_t{1}, std::size_t{7}, c.body.size()}) {
            Rebuilt rebuilt;
            ASSERT_NO_THROW(Read(rebuilt, c.asked, c.type, c.range, c.body, pieceSize)) << c.name;
            EXPECT_EQ(rebuilt.file, Expected(c.given)) << c.name << " in pieces of " << pieceSize;
            EXPECT_TRUE(rebuilt.inOrder) << c.name;
        }
    }
}

TEST(RangeAnswerReader, RefusesWhatWasNotAsked) {
    struct Case {
        const char* name;
        std::string type;
        std::string range;
        std::string body;
    };
    const std::string whole = Multipart(kAsked);
    // Left without a closing delimiter, so that "part-missing" can close it after two parts and
    // "no-close" can add the third part and stop there.
    const std::string firstTwo =
        Part("00000000000000000001", kAsked[0]) + Part("00000000000000000001", kAsked[1]);
    // Each case departs from a good answer in one respect where it can. In "part-not-asked" the
    // second part runs to 150 instead of 149, one byte too many. In "cut" the closing delimiter
    // with its line breaks takes 28 bytes, so dropping 30 also loses the last two bytes of the
    // third part.
    const std::vector<Case> cases{
        {"other-boundary", kType, "", Multipart(kAsked, "00000000000000000002")},
        {"out-of-order", kType, "",
         Part("00000000000000000001", kAsked[1]) + Part("00000000000000000001", kAsked[0]) +
             Part("00000000000000000001", kAsked[2]) + "\r\n--00000000000000000001--"},
        {"part-not-asked", kType, "", Multipart({kAsked[0], {100, 150}, kAsked[2]})},
        {"other-length", kType, "",
         Part("00000000000000000001", kAsked[0], 1001) + "\r\n--00000000000000000001--"},
        {"part-missing", kType, "", firstTwo + "\r\n--00000000000000000001--"},
        {"part-extra", kType, "", Multipart({kAsked[0], kAsked[1], kAsked[2], {0, 1}})},
        {"cut", kType, "", whole.substr(0, whole.size() - 30)},
        {"no-close", kType, "", firstTwo + Part("00000000000000000001", kAsked[2])},
        {"no-content-range", kType, "", "\r\n--00000000000000000001\r\nContent-Type: x\r\n\r\n" + whole},
        {"content-range-twice", kType, "",
         "\r\n--00000000000000000001\r\nContent-Range: bytes 10-19/1000\r\nContent-Range: bytes "
         "10-19/1000\r\n\r\n"},
        {"bare-line-feeds", kType, "", "\n--00000000000000000001\nContent-Range: bytes 10-19/1000\n\n"},
        {"preamble", kType, "", "hello" + whole},
        {"no-boundary", "multipart/byteranges", "", whole},
        {"multipart-with-content-range", kType, "bytes 0-999/1000", whole},
        {"single-not-asked", "text/plain", "bytes 10-20/1000", kFile.substr(10, 11)},
        {"single-other-length", "text/plain", "bytes 0-999/1001", kFile},
        {"single-unknown-length", "text/plain", "bytes 0-999/*", kFile},
        {"single-too-long", "text/plain", "bytes 0-999/1000", kFile + "x"},
        {"single-short", "text/plain", "bytes 0-999/1000", kFile.substr(1)},
        {"no-range-at-all", "text/plain", "", kFile},
    };
    for (const Case& c : cases) {
        Rebuilt rebuilt;
        // Pieces of 5 bytes, so what gives an answer away is usually split between calls. Bytes
        // may already have reached rebuilt before the throw, so its contents aren't checked.
        EXPECT_THROW(Read(rebuilt, kAsked, c.type, c.range, c.body, 5), DeltaRefused) << c.name;
    }
}

TEST(RangeAnswerReader, ParsesContentRangeStrictly) {
    EXPECT_TRUE(ParsePartRange("bytes 0-0/1"));
    // The last offset must be below the complete length, so 0-5/5 fails where 0-4/5 would fit. The
    // number of twenty nines is too big for 64 bits and must be refused, not wrapped round.
    for (const char* bad : {"bytes 1-0/5", "bytes 0-5/5", "bytes -1-2/5", "bytes 0-1/*", "bytes=0-1/5",
                            "bytes 0-1/5 ", "bytes 0 - 1/5", "bytes 0-99999999999999999999/5", "items 0-1/5"})
        EXPECT_FALSE(ParsePartRange(bad)) << bad;
    const auto range = ParsePartRange("bytes 7-9/10");
    ASSERT_TRUE(range);
    // Both ends are inclusive: 7-9 is three bytes, and 9 is the highest offset a file of 10 bytes
    // has.
    EXPECT_EQ(range->range, (ByteRange{7, 9}));
    EXPECT_EQ(range->complete, 10);
}

}  // namespace
