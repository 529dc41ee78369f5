// SPDX-License-Identifier: MIT
// Content codings undone without a server: a body is whole only when every
// stream reached its end, its check held, and nothing followed.
#include "http/BodyDecoder.h"
#include "tests/support/Deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using State = BodyDecoder::State;
using Coding = BodyDecoder::Coding;

std::string Plain() {
    std::mt19937 generator(11);
    std::string text;
    while (text.size() < 100000)
        text += "line " + std::to_string(generator() % 5000) + " of the infobase\n";
    return text;
}

struct Decoded {
    std::string bytes;
    State state = State::going;
    std::string coding;
    std::string damage;
};

// Hands the coded bytes over in pieces of inPiece, reading pieces of at most
// outPiece, as the HTTP client does: each piece until it gives nothing more.
Decoded DecodeAll(const std::vector<Coding>& applied, const std::string& coded, std::size_t inPiece,
                  std::size_t outPiece) {
    BodyDecoder decoder(applied);
    Decoded result;
    std::vector<char> out(outPiece);
    std::size_t at = 0;
    for (;;) {
        const std::size_t size = std::min(inPiece, coded.size() - at);
        std::span<const char> in(coded.data() + at, size);
        const auto step = decoder.Decode(in, out);
        EXPECT_LE(step.consumed, size);
        at += step.consumed;
        result.bytes.append(out.data(), step.produced);
        if (decoder.state() != State::going && decoder.state() != State::ended)
            break;
        if (step.produced == 0 && at == coded.size())
            break;
        if (step.produced == 0) {
            EXPECT_TRUE(step.consumed == size || decoder.state() != State::going) << "took every byte given";
        }
    }
    result.state = decoder.state();
    result.coding = decoder.CodingName();
    result.damage = decoder.Damage();
    return result;
}

struct DecoderCase {
    const char* name;
    std::vector<Coding> applied;
    std::function<std::string(const std::string& plain)> code;
    State state;
    const char* coding;  // the one CodingName names
    const char* damage;  // Damage() when damaged
};

void PrintTo(const DecoderCase& c, std::ostream* os) {
    *os << c.name;
}

std::string Flip(std::string bytes, std::size_t fromEnd) {
    bytes[bytes.size() - fromEnd] = static_cast<char>(bytes[bytes.size() - fromEnd] ^ 0x55);
    return bytes;
}

std::string Half(const std::string& bytes) {
    return bytes.substr(0, bytes.size() / 2);
}

const std::vector<Coding> kGzipOnly{Coding::gzip};
const std::vector<Coding> kDeflateOnly{Coding::deflate};
const std::vector<Coding> kGzipThenDeflate{Coding::gzip, Coding::deflate};

const DecoderCase kDecoderCases[] = {
    {"Gzip", kGzipOnly, [](auto& p) { return Deflate(p, kGzipWindow); }, State::ended, "gzip", ""},
    {"ZlibStream", kDeflateOnly, [](auto& p) { return Deflate(p, kZlibWindow); }, State::ended, "deflate",
     ""},
    {"BareDeflate", kDeflateOnly, [](auto& p) { return Deflate(p, kRawWindow); }, State::ended, "deflate",
     ""},
    {"GzipThenDeflate", kGzipThenDeflate,
     [](auto& p) { return Deflate(Deflate(p, kGzipWindow), kZlibWindow); }, State::ended, "gzip", ""},
    // Cut: the body ends and the decoder still waits for more.
    {"NoBytes", kGzipOnly, [](auto&) { return std::string(); }, State::going, "gzip", ""},
    {"GzipCutInHalf", kGzipOnly, [](auto& p) { return Half(Deflate(p, kGzipWindow)); }, State::going, "gzip",
     ""},
    {"GzipWithoutItsLastByte", kGzipOnly,
     [](auto& p) {
         const std::string coded = Deflate(p, kGzipWindow);
         return coded.substr(0, coded.size() - 1);
     },
     State::going, "gzip", ""},
    {"ZlibCutInHalf", kDeflateOnly, [](auto& p) { return Half(Deflate(p, kZlibWindow)); }, State::going,
     "deflate", ""},
    {"ZlibWithoutItsCheck", kDeflateOnly,
     [](auto& p) {
         const std::string coded = Deflate(p, kZlibWindow);
         return coded.substr(0, coded.size() - 4);
     },
     State::going, "deflate", ""},
    {"BareDeflateCutInHalf", kDeflateOnly, [](auto& p) { return Half(Deflate(p, kRawWindow)); }, State::going,
     "deflate", ""},
    {"OneByteOfDeflate", kDeflateOnly, [](auto&) { return std::string("\x78"); }, State::going, "deflate",
     ""},
    // The outer stream is whole, the inner one is not.
    {"InnerStreamCut", kGzipThenDeflate,
     [](auto& p) { return Deflate(Half(Deflate(p, kGzipWindow)), kZlibWindow); }, State::going, "gzip", ""},
    // Damaged: a check fails or the data is no stream.
    {"GzipWithABadCrc", kGzipOnly, [](auto& p) { return Flip(Deflate(p, kGzipWindow), 8); }, State::damaged,
     "gzip", "incorrect data check"},
    {"GzipWithABadLength", kGzipOnly, [](auto& p) { return Flip(Deflate(p, kGzipWindow), 1); },
     State::damaged, "gzip", "incorrect length check"},
    {"ZlibWithABadCheck", kDeflateOnly, [](auto& p) { return Flip(Deflate(p, kZlibWindow), 1); },
     State::damaged, "deflate", "incorrect data check"},
    {"NotGzip", kGzipOnly, [](auto&) { return std::string("plain text, not gzip"); }, State::damaged, "gzip",
     "incorrect header check"},
    // More after the end.
    {"GzipWithTrailingJunk", kGzipOnly, [](auto& p) { return Deflate(p, kGzipWindow) + "junk"; },
     State::trailing, "gzip", ""},
    {"TwoGzipMembers", kGzipOnly, [](auto& p) { return Deflate(p, kGzipWindow) + Deflate(p, kGzipWindow); },
     State::trailing, "gzip", ""},
    {"BareDeflateWithTrailingJunk", kDeflateOnly, [](auto& p) { return Deflate(p, kRawWindow) + "junk"; },
     State::trailing, "deflate", ""},
    {"JunkAfterTheInnerStream", kGzipThenDeflate,
     [](auto& p) { return Deflate(Deflate(p, kGzipWindow) + "junk", kZlibWindow); }, State::trailing, "gzip",
     ""},
};

class BodyDecoderTable : public testing::TestWithParam<DecoderCase> {};

TEST_P(BodyDecoderTable, DecodesWholeStreamsOnly) {
    const DecoderCase& c = GetParam();
    const std::string plain = Plain();
    const std::string coded = c.code(plain);
    const struct {
        std::size_t in;
        std::size_t out;
    } pieces[] = {{coded.size() + 1, 4095}, {1, 4095}, {1000, 1}, {7, 100}};
    for (const auto& piece : pieces) {
        SCOPED_TRACE("pieces in " + std::to_string(piece.in) + ", out " + std::to_string(piece.out));
        const Decoded decoded = DecodeAll(c.applied, coded, piece.in, piece.out);
        EXPECT_EQ(decoded.state, c.state);
        EXPECT_EQ(decoded.coding, c.coding);
        if (c.state == State::damaged) {
            EXPECT_EQ(decoded.damage, c.damage);
        }
        if (c.state == State::ended) {
            EXPECT_TRUE(decoded.bytes == plain) << decoded.bytes.size() << " bytes";
        } else {
            EXPECT_TRUE(plain.compare(0, decoded.bytes.size(), decoded.bytes) == 0) << "a true prefix";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BodyDecoderTable, testing::ValuesIn(kDecoderCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(BodyDecoder, BytesGivenAfterTheEndAreTrailing) {
    BodyDecoder decoder(kGzipOnly);
    const std::string coded = Deflate("abc", kGzipWindow);
    char out[16];
    auto step = decoder.Decode(coded, out);
    EXPECT_EQ(std::string(out, step.produced), "abc");
    step = decoder.Decode({}, out);
    EXPECT_EQ(step.produced, 0u);
    EXPECT_EQ(decoder.state(), State::ended);
    step = decoder.Decode(std::string_view("x"), out);
    EXPECT_EQ(step.consumed, 0u);
    EXPECT_EQ(decoder.state(), State::trailing);
}

TEST(BodyDecoder, AGzipOfNothingIsWhole) {
    const Decoded decoded = DecodeAll(kGzipOnly, Deflate("", kGzipWindow), 1, 4095);
    EXPECT_EQ(decoded.state, State::ended);
    EXPECT_EQ(decoded.bytes, "");
}

// A small body may expand a thousandfold; it comes out in the reader's
// pieces, never held whole.
TEST(BodyDecoder, ExpandsAFloodPieceByPiece) {
    const std::string plain(64 * 1024 * 1024, '\0');
    const std::string coded = Deflate(plain, kGzipWindow, Z_BEST_SPEED);
    ASSERT_LT(coded.size(), 400u * 1024);
    BodyDecoder decoder(kGzipOnly);
    std::vector<char> out(4095);
    std::size_t total = 0;
    std::span<const char> in(coded);
    for (;;) {
        const auto step = decoder.Decode(in, out);
        in = in.subspan(step.consumed);
        ASSERT_LE(step.produced, out.size());
        ASSERT_TRUE(std::all_of(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(step.produced),
                                [](char c) { return c == '\0'; }));
        total += step.produced;
        if (step.produced == 0)
            break;
    }
    EXPECT_EQ(total, plain.size());
    EXPECT_EQ(decoder.state(), State::ended);
}

TEST(BodyDecoder, ParsesTheCodingsOfAContentEncoding) {
    struct Row {
        const char* value;
        std::vector<Coding> applied;
        const char* unknown;
        bool tooMany;
    };
    const Row rows[] = {
        {"gzip", {Coding::gzip}, "", false},
        {"X-GZIP", {Coding::gzip}, "", false},
        {" Deflate ", {Coding::deflate}, "", false},
        {"identity", {}, "", false},
        {"identity, gzip,, deflate", {Coding::gzip, Coding::deflate}, "", false},
        {"br", {}, "br", false},
        {"zstd", {}, "zstd", false},
        {"gzip, compress, br", {Coding::gzip}, "compress", false},
        {"gzip, gzip, gzip", {Coding::gzip, Coding::gzip, Coding::gzip}, "", false},
        {"gzip, gzip, gzip, gzip", {Coding::gzip, Coding::gzip, Coding::gzip, Coding::gzip}, "", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        const auto codings = BodyDecoder::Parse(row.value);
        EXPECT_EQ(codings.applied, row.applied);
        EXPECT_EQ(codings.unknown, row.unknown);
        EXPECT_EQ(codings.tooMany, row.tooMany);
    }
}

}  // namespace
