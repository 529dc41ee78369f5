// SPDX-License-Identifier: MIT
#include "http/BodyReader.h"

#include "failure/AnswerFaults.h"
#include "http/HeaderRules.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace {

// The first transfer coding of a Transfer-Encoding value other than chunked
// and identity; "" when there is none.
std::string OtherThanChunked(std::string_view transferEncoding) {
    std::size_t at = 0;
    while (at <= transferEncoding.size()) {
        const std::size_t comma = std::min(transferEncoding.find(',', at), transferEncoding.size());
        const std::string_view coding = TrimHeaderSpace(transferEncoding.substr(at, comma - at));
        at = comma + 1;
        if (!coding.empty() && !EqualsNoCase(coding, "chunked") && !EqualsNoCase(coding, "identity"))
            return std::string(coding);
    }
    return {};
}

}  // namespace

BodyReader::BodyReader(CurlPump& pump, const ResponseHead& head, std::function<void()> checkEnded)
    : m_pump(pump), m_head(head), m_checkEnded(std::move(checkEnded)) {}

// True when bytes are held; false once the transfer has ended without more.
bool BodyReader::Fill() {
    if (m_pump.Waiting() == 0)
        m_pump.Drive([this] { return m_pump.Waiting() != 0; });
    return m_pump.Waiting() != 0;
}

std::size_t BodyReader::ReadInPlace(std::span<char> room, std::size_t count) {
    count = std::min(count, room.size());
    if (count == 0 || !m_pump.Started())
        return 0;
    if (!m_codingsTaken)
        TakeCodings();
    if (m_decoder)
        return ReadDecoded(room.data(), count);
    struct Withdraw {
        CurlPump& pump;
        ~Withdraw() { pump.WithdrawLanding(); }
    } withdraw{m_pump};
    m_pump.OfferLanding(room);
    return Read(room.data(), count);
}

std::size_t BodyReader::Read(char* buffer, std::size_t count) {
    if (count == 0 || !m_pump.Started())
        return 0;
    if (!m_codingsTaken)
        TakeCodings();
    if (m_decoder)
        return ReadDecoded(buffer, count);
    if (!Fill()) {
        m_checkEnded();
        return 0;
    }
    if (const std::string_view landed = m_pump.Landed(); !landed.empty()) {
        const std::size_t n = std::min(count, landed.size());
        if (landed.data() != buffer)
            std::memmove(buffer, landed.data(), n);
        m_pump.ConsumeLanded(n);
        return n;
    }
    const std::string_view held = m_pump.Held();
    const std::size_t n = std::min(count, held.size());
    std::memcpy(buffer, held.data(), n);
    m_pump.Consume(n);
    return n;
}

void BodyReader::TakeCodings() {
    m_codingsTaken = true;
    // libcurl undoes chunked alone and hands any other transfer coding over
    // as it came, which would put coded bytes on disk.
    if (const auto transfer = m_head.Values("Transfer-Encoding")) {
        const std::string other = OtherThanChunked(*transfer);
        if (!other.empty())
            throw AnswerFailure(CURLE_BAD_CONTENT_ENCODING, AnswerFault::unknownTransfer,
                                MaskControlBytes(other));
    }
    const auto value = m_head.Values("Content-Encoding");
    if (!value)
        return;
    const BodyDecoder::Codings codings = BodyDecoder::Parse(*value);
    if (!codings.unknown.empty())
        throw AnswerFailure(CURLE_BAD_CONTENT_ENCODING, AnswerFault::unknownCoding,
                            MaskControlBytes(codings.unknown));
    if (codings.tooMany)
        throw AnswerFailure(CURLE_BAD_CONTENT_ENCODING, AnswerFault::tooManyCodings,
                            MaskControlBytes(*value));
    if (!codings.applied.empty())
        m_decoder = std::make_unique<BodyDecoder>(codings.applied);
}

// Decodes the held coded bytes straight into the reader's buffer. The body
// is whole only when the decoder reached the end of every stream and the
// transfer then ended as its framing says, with nothing more.
std::size_t BodyReader::ReadDecoded(char* buffer, std::size_t count) {
    for (;;) {
        const std::string_view held = m_pump.Held();
        const BodyDecoder::Step step = m_decoder->Decode({held.data(), held.size()}, {buffer, count});
        m_pump.Consume(step.consumed);
        switch (m_decoder->state()) {
        case BodyDecoder::State::damaged:
            throw AnswerFailure(CURLE_BAD_CONTENT_ENCODING, AnswerFault::codedBodyDamaged,
                                m_decoder->CodingName(), MaskControlBytes(m_decoder->Damage()));
        case BodyDecoder::State::trailing:
            throw AnswerFailure(CURLE_BAD_CONTENT_ENCODING, AnswerFault::dataAfterCodedBody,
                                m_decoder->CodingName());
        case BodyDecoder::State::going:
        case BodyDecoder::State::ended:
            break;
        }
        if (step.produced > 0)
            return step.produced;
        // Without output the decoder took every held byte, or has ended.
        assert(m_pump.Held().empty() || m_decoder->state() != BodyDecoder::State::going);
        if (Fill())
            continue;
        m_checkEnded();
        if (m_decoder->state() != BodyDecoder::State::ended)
            throw AnswerFailure(CURLE_PARTIAL_FILE, AnswerFault::codedBodyCut, m_decoder->CodingName());
        return 0;
    }
}
