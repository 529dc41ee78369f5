// SPDX-License-Identifier: MIT
#include "tests/support/LoopbackPorts.h"

#include "tests/support/Patience.h"
#include "tests/support/WaitFor.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace {

// A TCP socket bound to 127.0.0.1 and an ephemeral port; the port is returned.
int BoundLoopbackSocket(std::uint16_t& port) {
    // Close-on-exec keeps the socket out of programs the tests start, which would otherwise hold
    // the port after it is closed here.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // sin_port stays zero, which asks the kernel to pick a free port; getsockname then tells which
    // one it was.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The text is taken before close, which may change errno.
        const std::string reason = std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        throw std::runtime_error("no loopback socket: " + reason);
    }
    port = ntohs(address.sin_port);
    return fd;
}

std::string LoopbackUrl(std::uint16_t port) {
    return "http://127.0.0.1:" + std::to_string(port) + "/";
}

}  // namespace

// Keeping the socket open also reserves the port: no server started meanwhile can bind it and
// begin to accept.
RefusingPort::RefusingPort() {
    m_fd = BoundLoopbackSocket(m_port);
}

RefusingPort::~RefusingPort() {
    ::close(m_fd);
}

std::string RefusingPort::baseUrl() const {
    return LoopbackUrl(m_port);
}

UnansweredPort::UnansweredPort() {
    m_listenFd = BoundLoopbackSocket(m_port);
    // Linux lets one connection more than the backlog into the accept queue, so a backlog of 1 is
    // full with two.
    constexpr int kBacklog = 1;
    if (::listen(m_listenFd, kBacklog) != 0) {
        Release();
        throw std::runtime_error(std::string("cannot listen: ") + std::strerror(errno));
    }
    // On a listening socket TCP_INFO counts the connections waiting to be
    // accepted (tcpi_unacked) against the backlog (tcpi_sacked). Each filler
    // is waited for before the next, so none meets a half-open one.
    const auto waiting = [this] {
        // Zeroed, so that a failed getsockopt reads as no connection waiting.
        tcp_info info{};
        socklen_t length = sizeof info;
        ::getsockopt(m_listenFd, IPPROTO_TCP, TCP_INFO, &info, &length);
        return info.tcpi_unacked;
    };
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(m_port);
    // Runs kBacklog + 1 times: the first filler is waited for until the count exceeds 0, the
    // second until it exceeds 1, and then the queue of two is full.
    for (unsigned filled = 0; filled <= kBacklog; ++filled) {
        // Non-blocking, so connect returns at once; whether the filler got in is judged by the
        // count in the queue, not by connect's result.
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        m_fillers.push_back(filler);
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        if (!WaitFor([&] { return waiting() > filled; })) {
            // The destructor does not run for an object whose constructor throws, so the sockets
            // are closed here.
            Release();
            throw std::runtime_error("the accept queue of a loopback port did not fill");
        }
    }
}

UnansweredPort::~UnansweredPort() {
    Release();
}

// Shared by the destructor and the constructor's failure paths. It leaves an empty list and a
// descriptor of -1, so that calling it again does nothing.
void UnansweredPort::Release() {
    for (const int filler : m_fillers)
        ::close(filler);
    m_fillers.clear();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    m_listenFd = -1;
}

std::string UnansweredPort::baseUrl() const {
    return LoopbackUrl(m_port);
}

std::uint16_t FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("no free loopback port");
    // Unlike the classes above, this gives the port up so that the caller's server can bind it.
    // The socket was never connected, so nothing lingers on the port.
    close(fd);
    return ntohs(address.sin_port);
}

// Makes a real connection and drops it at once, so the server sees a client that sends nothing.
// The connect blocks: a refusal returns false immediately, but a port that drops SYNs would hold
// the caller until the kernel's time-out.
bool LoopbackPortAccepts(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        close(fd);
    return ok;
}
