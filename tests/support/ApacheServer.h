// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"

// The system's unmodified Apache on 127.0.0.1 and a free port, with a
// configuration of its own: the folder "basic" of its document root asks for
// a user by Basic (an htpasswd file), the folder "digest" by Digest (an
// htdigest file), and the rest is open. Its access log names the client's
// port, so tests can count requests and connections. Stops in the destructor.
class ApacheServer {
public:
    static constexpr const char* kBinary = "/usr/sbin/apache2";
    static constexpr const char* kHtpasswd = "/usr/bin/htpasswd";
    static constexpr const char* kRealm = "norvane";
    static bool Available();

    struct Options {
        std::string user;
        std::string password;
        std::string serverConfig;  // extra directives at the top level
    };

    explicit ApacheServer(Options options);
    ~ApacheServer();
    ApacheServer(const ApacheServer&) = delete;
    ApacheServer& operator=(const ApacheServer&) = delete;

    std::uint16_t port() const { return m_port; }
    std::string baseUrl() const;  // "http://127.0.0.1:PORT/"
    // Writes a file under the document root that the server may read; the
    // folders on the way are created.
    void Publish(const std::string& relativePath, const std::string& bytes) const;
    const std::filesystem::path& root() const { return m_root; }

    struct LogEntry {
        std::string clientPort;  // one per connection
        int status = 0;
        std::string user;  // the user the server accepted, "-" for none
        std::string request;
    };
    std::vector<LogEntry> accessLog() const;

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
