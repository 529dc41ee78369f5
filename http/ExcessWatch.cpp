// SPDX-License-Identifier: MIT
#include "http/ExcessWatch.h"

#include <sys/socket.h>

bool BytesWaiting(curl_socket_t socket) {
    if (socket == CURL_SOCKET_BAD)
        return false;
    char byte = 0;
    return ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

void ExcessWatch::TakeBody(std::uint64_t bytes, std::optional<std::int64_t> length) {
    m_bytes += static_cast<std::int64_t>(bytes);
    if (length && m_bytes > *length)
        m_excess = true;
}

void ExcessWatch::TakeLook(std::optional<std::int64_t> length, curl_socket_t socket,
                           bool answerKeepsConnection) {
    if (m_excess || !Whole(length))
        return;
    m_excess = socket == CURL_SOCKET_BAD ? answerKeepsConnection : BytesWaiting(socket);
}
