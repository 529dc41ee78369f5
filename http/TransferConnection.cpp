// SPDX-License-Identifier: MIT
#include "http/TransferConnection.h"

#include "http/ExcessWatch.h"
#include "http/SessionHandles.h"

#include <sys/socket.h>

// Works out how many body bytes reached the socket by subtracting a baseline and the head bytes
// from the kernel's running count. TakeRequestStart sets the baseline before the request goes,
// TakeHeadLine adds up the heads, and BytesAfterHeads does the sum. Head bytes and the
// dropped-body mark are never reset, so one object serves one request.
TransferConnection::TransferConnection(CInternetSession::Handles& handles, CURL* easy)
    : m_handles(handles), m_easy(easy) {}

bool TransferConnection::TakeRequestStart(bool plainHttp) {
    m_plainHttp = plainHttp;
    m_keptSocket = m_handles.KeptSocket();
    m_keptBytes = BytesReceivedOn(m_keptSocket);
    return BytesWaiting(m_keptSocket);
}

void TransferConnection::TakeHeadLine(std::size_t bytes, bool bodyDropped) {
    m_headBytes += bytes;
    // Sticky: one dropped body spoils the count for the rest of the request.
    m_bodyDropped = m_bodyDropped || bodyDropped;
}

curl_socket_t TransferConnection::Socket(bool running) const {
    if (!running)
        return m_handles.KeptSocket();
    long localPort = 0;
    curl_easy_getinfo(m_easy, CURLINFO_LOCAL_PORT, &localPort);
    return localPort > 0 ? m_handles.SocketAtLocalPort(localPort) : CURL_SOCKET_BAD;
}

std::optional<std::uint64_t> TransferConnection::BytesAfterHeads(bool running) const {
    if (m_bodyDropped || !m_plainHttp)
        return std::nullopt;
    const curl_socket_t socket = Socket(running);
    const auto total = BytesReceivedOn(socket);
    if (!total)
        return std::nullopt;
    long connects = 0;
    curl_easy_getinfo(m_easy, CURLINFO_NUM_CONNECTS, &connects);
    std::uint64_t since = *total;
    if (connects == 0) {
        // The kept connection served the request: only what came since counts.
        if (socket != m_keptSocket || !m_keptBytes || *total < *m_keptBytes)
            return std::nullopt;
        // With 5000 bytes before, 6200 now and 200 of heads, 1000 remain.
        since -= *m_keptBytes;
    }
    // The subtraction is unsigned and would wrap.
    if (since < m_headBytes)
        return std::nullopt;
    return since - m_headBytes;
}

void TransferConnection::ShutKept() const {
    const curl_socket_t socket = m_handles.KeptSocket();
    // Shut down, not closed: libcurl still owns the descriptor and closes it through CloseSocket,
    // which also drops it from the session's list.
    if (socket != CURL_SOCKET_BAD)
        ::shutdown(socket, SHUT_RDWR);
}
