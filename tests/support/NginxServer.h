// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

// The system's unmodified nginx, serving a folder on 127.0.0.1 and a free
// port, with its configuration, logs and temporary files in a folder of its
// own. Its access log records nginx's connection serial number per request,
// so tests can count the connections a client used. Stops in the destructor.
class NginxServer {
public:
    static constexpr const char* kBinary = "/usr/sbin/nginx";
    static bool Available();

    struct Options {
        std::string serverConfig;           // extra directives inside the server block
        std::filesystem::path certificate;  // with key: speak TLS only
        std::filesystem::path key;
    };

    explicit NginxServer(std::filesystem::path root, Options options = {});
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    std::uint16_t port() const { return m_port; }
    std::string baseUrl() const;  // "http://127.0.0.1:PORT/", https with TLS

    struct LogEntry {
        std::string connection;  // nginx's serial number of the connection
        std::string request;     // the request line
        int status = 0;
        std::int64_t bodyBytes = 0;  // of the answer's body, as sent
    };
    std::vector<LogEntry> accessLog() const;
    std::size_t connectionCount() const;  // distinct connections in the access log

private:
    // Writes the configuration for port; returns the command line.
    std::vector<std::string> configure(std::uint16_t port);
    void stop();

    TempDir m_dir;
    std::filesystem::path m_root;
    Options m_options;
    std::uint16_t m_port = 0;
    int m_pid = -1;
};
