// SPDX-License-Identifier: MIT
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <optional>

// Whether bytes wait unread on a connection that should be quiet.
bool BytesWaiting(curl_socket_t socket);
// The bytes of data the kernel has received on a TCP connection since it
// was made, read or not; nothing when it cannot say.
std::optional<std::uint64_t> BytesReceivedOn(curl_socket_t socket);

// Our own count of one answer's body against its Content-Length: bytes
// beyond it, in the read that ends the body or waiting on the connection
// any time up to the reader's end of the body, make the answer too long.
class ExcessWatch {
public:
    // Body bytes as libcurl hands them.
    void TakeBody(std::uint64_t bytes, std::optional<std::int64_t> length);
    // A look at the connection once the body is whole by its Content-Length:
    // bytes wait on it, or libcurl closed one the answer meant to keep
    // (socket CURL_SOCKET_BAD), which it does for excess that came in the
    // read with the body's end.
    void TakeLook(std::optional<std::int64_t> length, curl_socket_t socket, bool answerKeepsConnection);

    // The connection's own count once the body is whole: more bytes came on
    // the wire after the heads than the body holds.
    void TakeWire(std::optional<std::int64_t> length, std::uint64_t bytesAfterHeads);

    bool Whole(std::optional<std::int64_t> length) const { return length && m_bytes == *length; }
    bool Excess() const { return m_excess; }

private:
    std::int64_t m_bytes = 0;
    bool m_excess = false;
};
