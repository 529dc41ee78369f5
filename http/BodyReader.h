// SPDX-License-Identifier: MIT
#pragma once

#include "http/BodyDecoder.h"
#include "http/CurlPump.h"
#include "http/ResponseHead.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <span>

// The body of the final answer as the caller reads it: the held bytes of the
// pump, decoded when they came in a content coding, with the codings checked
// before the first byte is handed over.
class BodyReader {
public:
    // checkEnded raises the transfer's failure when it did not end as its
    // framing says; it runs once the pump has nothing more to give.
    BodyReader(CurlPump& pump, const ResponseHead& head, std::function<void()> checkEnded);

    // Up to count bytes; 0 at the body's end. Raises CInternetException.
    std::size_t Read(char* buffer, std::size_t count);
    // As Read, into the start of room; later bytes may land in the rest of
    // room ahead of time, and the next read whose room starts where they
    // are takes them without a copy. So the caller leaves the bytes of room
    // past those it was given as they are until its next read, and reads
    // nothing else over them.
    std::size_t ReadInPlace(std::span<char> room, std::size_t count);

private:
    void TakeCodings();
    std::size_t ReadDecoded(char* buffer, std::size_t count);
    bool Fill();

    CurlPump& m_pump;
    const ResponseHead& m_head;
    std::function<void()> m_checkEnded;
    bool m_codingsTaken = false;
    std::unique_ptr<BodyDecoder> m_decoder;  // while the body comes in a content coding
};
