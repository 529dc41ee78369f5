// SPDX-License-Identifier: MIT
#pragma once

#include "http/HttpClient.h"

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <optional>

// The connection under one transfer as our own code sees it: which socket it
// is, and how many bytes the kernel received on it since the request began.
// libcurl names a transfer's socket only once it is done, and says nothing
// of bytes it read and dropped.
class TransferConnection {
public:
    TransferConnection(CInternetSession::Handles& handles, CURL* easy);

    // Before the request goes: notes the kept connection and its count so
    // far. True when bytes already wait on it: it must not serve the request.
    // plainHttp: the bytes on the wire are the heads and bodies themselves
    // (no TLS, no SOCKS handshake).
    bool TakeRequestStart(bool plainHttp);
    // Every head line, as libcurl hands it over. bodyDropped: a body before
    // this answer (a challenge's, a redirect's) was read and dropped by
    // libcurl, so the wire holds more than we were given.
    void TakeHeadLine(std::size_t bytes, bool bodyDropped);

    // The socket while the transfer runs, or the connection it left open;
    // CURL_SOCKET_BAD once closed.
    curl_socket_t Socket(bool running) const;
    // The bytes that came on the wire after the heads, where that can be
    // known: plain HTTP, no body dropped, the same connection throughout.
    std::optional<std::uint64_t> BytesAfterHeads(bool running) const;
    // Shuts the connection the transfer left open, so libcurl finds it dead
    // rather than read the next answer from what it holds.
    void ShutKept() const;

private:
    CInternetSession::Handles& m_handles;
    CURL* m_easy;
    bool m_plainHttp = false;
    curl_socket_t m_keptSocket = CURL_SOCKET_BAD;
    std::optional<std::uint64_t> m_keptBytes;
    std::uint64_t m_headBytes = 0;
    bool m_bodyDropped = false;
};
