// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Undoes the content codings of a body (gzip, x-gzip, deflate, applied one
// or more times) as its coded bytes come, into the reader's own buffer, so
// memory stays flat however far a body expands. A body is whole only when
// every coding reached the end of its stream, its check (the gzip CRC and
// length, the zlib Adler-32) held, and nothing followed. Kept apart from the
// libcurl driver so it can be tested and fuzzed without a server.
class BodyDecoder {
public:
    enum class Coding { gzip, deflate };

    // The codings a Content-Encoding value lists, in the order they were
    // applied; "identity" and empty members are skipped.
    struct Codings {
        std::vector<Coding> applied;
        std::string unknown;  // the first coding that cannot be decoded, as sent
        bool tooMany = false;
    };
    static constexpr std::size_t kMaxCodings = 3;
    static Codings Parse(std::string_view contentEncoding);

    enum class State {
        going,     // more coded bytes are expected
        ended,     // every stream ended and its check held
        damaged,   // the data cannot be decoded, or a check failed
        trailing,  // bytes came after the end of a stream
    };

    // applied: as Parse gives it, not empty and at most kMaxCodings long.
    explicit BodyDecoder(const std::vector<Coding>& applied);
    ~BodyDecoder();
    BodyDecoder(const BodyDecoder&) = delete;
    BodyDecoder& operator=(const BodyDecoder&) = delete;

    struct Step {
        std::size_t consumed = 0;
        std::size_t produced = 0;
    };
    // Decodes from `in` into `out`. Produces nothing only when every byte of
    // `in` was taken and more are needed, or when the state is no longer
    // going. Bytes given after the end make the state trailing.
    Step Decode(std::span<const char> in, std::span<char> out);

    State state() const { return m_state; }
    // The coding that failed or is still going, for the log: "gzip", "deflate".
    const char* CodingName() const;
    // The decoder's words for damage ("incorrect data check").
    const std::string& Damage() const { return m_damage; }

private:
    struct Layer;
    std::size_t Pull(std::size_t index, std::span<char> out);
    void Fail(State state, std::size_t index, std::string damage = {});

    // m_layers[0] undoes the last coding applied and reads the caller's bytes.
    std::vector<std::unique_ptr<Layer>> m_layers;
    std::span<const char> m_in;
    State m_state = State::going;
    std::size_t m_failedLayer = 0;
    std::string m_damage;
};
