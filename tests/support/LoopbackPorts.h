// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A port on 127.0.0.1 that was free a moment ago, for a server the test
// starts; the caller retries with another when the server cannot bind it.
std::uint16_t FreeLoopbackPort();
// Whether a connection to 127.0.0.1:port is accepted now.
bool LoopbackPortAccepts(std::uint16_t port);

// Ports on 127.0.0.1 where a connection cannot be made, so tests of failed
// connections never leave the machine's loopback.

// Refuses every connection: bound, never listening.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    std::uint16_t port() const { return m_port; }
    std::string baseUrl() const;  // "http://127.0.0.1:PORT/"

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

// Never answers a connection: it listens with its accept queue filled by
// connections of its own that it never accepts, so the kernel drops every
// further SYN and a client waits until its connect time-out.
class UnansweredPort {
public:
    // Throws std::runtime_error when the queue cannot be filled.
    UnansweredPort();
    ~UnansweredPort();
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;

    std::uint16_t port() const { return m_port; }
    std::string baseUrl() const;  // "http://127.0.0.1:PORT/"

private:
    void Release();

    int m_listenFd = -1;
    std::vector<int> m_fillers;
    std::uint16_t m_port = 0;
};
