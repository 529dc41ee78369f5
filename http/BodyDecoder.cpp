// SPDX-License-Identifier: MIT
#include "http/BodyDecoder.h"

#include "http/HeaderRules.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <climits>
#include <new>

namespace {

// What an inner layer holds of the coded bytes of the layer before it.
constexpr std::size_t kLayerBuffer = 16 * 1024;

// zlib's window bits: a gzip wrapper only, a zlib wrapper, or none.
constexpr int kGzipWindow = 16 + MAX_WBITS;
constexpr int kZlibWindow = MAX_WBITS;
constexpr int kRawWindow = -MAX_WBITS;

// The two bytes a zlib stream begins with (RFC 1950): deflate, a window of
// at most 32 KiB, and a check that makes them a multiple of 31. HTTP's
// "deflate" is that stream, but some servers send the bare deflate data.
bool BeginsZlibStream(unsigned char cmf, unsigned char flg) {
    return (cmf & 0x0F) == Z_DEFLATED && (cmf >> 4) <= 7 && ((cmf << 8) | flg) % 31 == 0;
}

std::span<const char> Advance(std::span<const char> bytes, std::size_t count) {
    return bytes.subspan(count);
}

}  // namespace

struct BodyDecoder::Layer {
    explicit Layer(Coding c) : coding(c) {}
    ~Layer() {
        if (started)
            inflateEnd(&stream);
    }
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    Coding coding;
    z_stream stream{};
    bool started = false;
    bool ended = false;
    // The last inflate filled its output: more may be waiting inside zlib.
    bool outputFull = false;
    // A deflate layer's first two bytes, taken to tell a zlib stream from
    // bare deflate data, and fed first once it has begun.
    std::array<char, 2> head{};
    std::size_t headSize = 0;
    std::span<const char> headLeft;
    // An inner layer's input: what the layer before it gave and it has not taken.
    std::unique_ptr<char[]> buffer;
    std::span<const char> pending;
};

BodyDecoder::Codings BodyDecoder::Parse(std::string_view contentEncoding) {
    Codings codings;
    std::size_t at = 0;
    while (at <= contentEncoding.size()) {
        const std::size_t comma = std::min(contentEncoding.find(',', at), contentEncoding.size());
        const std::string_view member = TrimHeaderSpace(contentEncoding.substr(at, comma - at));
        at = comma + 1;
        if (member.empty() || EqualsNoCase(member, "identity"))
            continue;
        if (EqualsNoCase(member, "gzip") || EqualsNoCase(member, "x-gzip")) {
            codings.applied.push_back(Coding::gzip);
        } else if (EqualsNoCase(member, "deflate")) {
            codings.applied.push_back(Coding::deflate);
        } else if (codings.unknown.empty()) {
            codings.unknown = std::string(member);
        }
    }
    codings.tooMany = codings.applied.size() > kMaxCodings;
    return codings;
}

BodyDecoder::BodyDecoder(const std::vector<Coding>& applied) {
    assert(!applied.empty() && applied.size() <= kMaxCodings);
    // The last coding applied is the first undone.
    for (std::size_t i = applied.size(); i-- > 0;) {
        auto layer = std::make_unique<Layer>(applied[i]);
        if (!m_layers.empty())
            layer->buffer = std::make_unique<char[]>(kLayerBuffer);
        m_layers.push_back(std::move(layer));
    }
}

BodyDecoder::~BodyDecoder() = default;

const char* BodyDecoder::CodingName() const {
    std::size_t index = m_failedLayer;
    if (m_state == State::going || m_state == State::ended) {
        index = 0;
        while (index + 1 < m_layers.size() && m_layers[index]->ended)
            ++index;
    }
    return m_layers[index]->coding == Coding::gzip ? "gzip" : "deflate";
}

void BodyDecoder::Fail(State state, std::size_t index, std::string damage) {
    if (m_state != State::going)
        return;
    m_state = state;
    m_failedLayer = index;
    m_damage = std::move(damage);
}

BodyDecoder::Step BodyDecoder::Decode(std::span<const char> in, std::span<char> out) {
    if (m_state == State::ended && !in.empty())
        m_state = State::trailing;
    if (m_state != State::going || out.empty())
        return {};
    m_in = in;
    Step step;
    step.produced = Pull(m_layers.size() - 1, out);
    step.consumed = in.size() - m_in.size();
    m_in = {};
    if (m_state == State::going &&
        std::all_of(m_layers.begin(), m_layers.end(), [](const auto& layer) { return layer->ended; }))
        m_state = State::ended;
    return step;
}

// Output of layer `index` into `out`, taking input from the caller's bytes
// (layer 0) or from the layer before it. 0 when it needs more input than
// there is, or when it has ended or failed.
std::size_t BodyDecoder::Pull(std::size_t index, std::span<char> out) {
    Layer& layer = *m_layers[index];
    for (;;) {
        if (m_state != State::going)
            return 0;
        std::span<const char>& source = !layer.headLeft.empty() ? layer.headLeft
                                        : index == 0            ? m_in
                                                                : layer.pending;
        if (layer.ended) {
            // Anything more that the layer before it gives follows the end.
            if (source.empty() && index > 0 && Pull(index - 1, {layer.buffer.get(), kLayerBuffer}) > 0)
                Fail(State::trailing, index);
            if (!source.empty())
                Fail(State::trailing, index);
            return 0;
        }
        if (source.empty() && !layer.outputFull) {
            if (index == 0)
                return 0;
            const std::size_t got = Pull(index - 1, {layer.buffer.get(), kLayerBuffer});
            if (got == 0)
                return 0;
            layer.pending = {layer.buffer.get(), got};
            continue;
        }
        if (!layer.started) {
            int window = kGzipWindow;
            if (layer.coding == Coding::deflate) {
                while (layer.headSize < layer.head.size() && !source.empty()) {
                    layer.head[layer.headSize++] = source.front();
                    source = Advance(source, 1);
                }
                if (layer.headSize < layer.head.size())
                    continue;
                window = BeginsZlibStream(static_cast<unsigned char>(layer.head[0]),
                                          static_cast<unsigned char>(layer.head[1]))
                             ? kZlibWindow
                             : kRawWindow;
                layer.headLeft = {layer.head.data(), layer.headSize};
            }
            const int rc = inflateInit2(&layer.stream, window);
            if (rc == Z_MEM_ERROR)
                throw std::bad_alloc();
            if (rc != Z_OK) {
                Fail(State::damaged, index, "the decoder could not be set up");
                return 0;
            }
            layer.started = true;
            continue;
        }

        const auto givenIn = static_cast<uInt>(std::min<std::size_t>(source.size(), UINT_MAX));
        const auto givenOut = static_cast<uInt>(std::min<std::size_t>(out.size(), UINT_MAX));
        // zlib reads next_in only; its type predates const.
        layer.stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(source.data()));
        layer.stream.avail_in = givenIn;
        layer.stream.next_out = reinterpret_cast<Bytef*>(out.data());
        layer.stream.avail_out = givenOut;
        const int rc = inflate(&layer.stream, Z_NO_FLUSH);
        const std::size_t used = givenIn - layer.stream.avail_in;
        const std::size_t produced = givenOut - layer.stream.avail_out;
        source = Advance(source, used);
        layer.outputFull = layer.stream.avail_out == 0;

        if (rc == Z_STREAM_END) {
            layer.ended = true;
            layer.outputFull = false;
            if (!source.empty())
                Fail(State::trailing, index);
        } else if (rc == Z_BUF_ERROR) {
            // No progress was possible: it needs input, none is left.
            layer.outputFull = false;
        } else if (rc == Z_MEM_ERROR) {
            throw std::bad_alloc();
        } else if (rc == Z_NEED_DICT) {
            Fail(State::damaged, index, "it needs a preset dictionary");
        } else if (rc != Z_OK) {
            Fail(State::damaged, index, layer.stream.msg ? layer.stream.msg : "it cannot be decoded");
        }
        if (produced > 0)
            return produced;
    }
}
