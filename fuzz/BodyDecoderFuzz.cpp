// SPDX-License-Identifier: MIT
// Content codings undone on arbitrary bytes. Input: one byte that chooses
// the codings (how many: the byte modulo 3, plus one; which: bits 2 to 4,
// each deflate when set) and the sizes of the pieces in and out, then the
// coded body.
// A step never takes more than it is given nor gives more than there is
// room for; a step that gives nothing took every byte or has left going;
// a body that left going never returns to it, and an ended one only turns
// trailing.
#include "http/BodyDecoder.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const unsigned choice = data[0];
    std::vector<BodyDecoder::Coding> applied;
    const unsigned count = 1 + choice % BodyDecoder::kMaxCodings;
    for (unsigned i = 0; i < count; ++i)
        applied.push_back((choice >> (2 + i)) & 1 ? BodyDecoder::Coding::deflate : BodyDecoder::Coding::gzip);
    const std::size_t inPiece = 1 + (choice >> 5) * 97;
    const std::size_t outPiece = (choice & 0x10) ? 1 : 4095;

    std::span<const char> rest(reinterpret_cast<const char*>(data + 1), size - 1);
    BodyDecoder decoder(applied);
    std::vector<char> out(outPiece);
    for (int idle = 0; idle < 2;) {
        const std::span<const char> in = rest.first(std::min(inPiece, rest.size()));
        const BodyDecoder::State before = decoder.state();
        const auto step = decoder.Decode(in, out);
        const BodyDecoder::State after = decoder.state();
        Require(step.consumed <= in.size());
        Require(step.produced <= out.size());
        Require(step.produced > 0 || step.consumed == in.size() || after != BodyDecoder::State::going);
        if (before != BodyDecoder::State::going)
            Require(after == before ||
                    (before == BodyDecoder::State::ended && after == BodyDecoder::State::trailing));
        if (after == BodyDecoder::State::damaged || after == BodyDecoder::State::trailing)
            break;
        rest = rest.subspan(step.consumed);
        // Two empty steps in a row with nothing left: the body has ended.
        idle = step.produced == 0 && rest.empty() ? idle + 1 : 0;
    }
    Require(decoder.CodingName() != nullptr);
    return 0;
}
