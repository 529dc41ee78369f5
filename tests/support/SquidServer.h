// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

// The system's unmodified squid as a caching proxy on 127.0.0.1 and a free
// port, with its configuration, logs and memory cache of its own and the
// default freshness rules. Stops in the destructor, which also removes the
// shared memory segments a killed squid leaves behind.
class SquidServer {
public:
    static constexpr const char* kBinary = "/usr/sbin/squid";
    static bool Available();

    SquidServer();
    ~SquidServer();
    SquidServer(const SquidServer&) = delete;
    SquidServer& operator=(const SquidServer&) = delete;

    std::string proxyUrl() const;  // "http://127.0.0.1:PORT"
    // The result codes of the access log, such as "TCP_MISS/200", in order.
    std::vector<std::string> resultCodes() const;

private:
    // Writes the configuration for port; returns the command line.
    std::vector<std::string> configure(std::uint16_t port);
    void stop();

    TempDir m_dir;
    std::filesystem::path m_home;  // squid's own folder, writable by its user
    std::string m_serviceName;     // names the shared memory segments
    std::uint16_t m_port = 0;
    int m_pid = -1;
};
