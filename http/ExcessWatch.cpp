// SPDX-License-Identifier: MIT
#include "http/ExcessWatch.h"

#include <cstddef>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

bool BytesWaiting(curl_socket_t socket) {
    if (socket == CURL_SOCKET_BAD)
        return false;
    char byte = 0;
    return ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

namespace {

// The kernel's TCP states after the peer's FIN (net/tcp_states.h), which no
// header of user space gives beside linux/tcp.h's tcp_info.
constexpr std::uint8_t kTimeWait = 6;
constexpr std::uint8_t kCloseWait = 8;
constexpr std::uint8_t kLastAck = 9;
constexpr std::uint8_t kClosing = 11;

}  // namespace

std::optional<std::uint64_t> BytesReceivedOn(curl_socket_t socket) {
    if (socket == CURL_SOCKET_BAD)
        return std::nullopt;
    tcp_info info{};
    socklen_t size = sizeof info;
    // Kernels before 4.1 give a shorter struct without the count.
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return std::nullopt;
    // The peer's FIN takes a place in the count as a byte would.
    const bool finIn = info.tcpi_state == kCloseWait || info.tcpi_state == kLastAck ||
                       info.tcpi_state == kClosing || info.tcpi_state == kTimeWait;
    return info.tcpi_bytes_received - (finIn && info.tcpi_bytes_received > 0 ? 1 : 0);
}

void ExcessWatch::TakeWire(std::optional<std::int64_t> length, std::uint64_t bytesAfterHeads) {
    if (!m_excess && Whole(length) && bytesAfterHeads > static_cast<std::uint64_t>(m_bytes))
        m_excess = true;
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
