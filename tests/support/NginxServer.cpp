// SPDX-License-Identifier: MIT
#include "tests/support/NginxServer.h"

#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

// Runs a private nginx for tests over a folder the caller supplies. The constructor hands
// configure() to StartOnFreePort, which gets a command line for a port, and keeps the resulting
// pid for stop() and the port for baseUrl(). accessLog() parses the lines shaped by log_format in
// configure(), and connectionCount() is computed from those entries, so the format and the field
// order belong together.
bool NginxServer::Available() {
    return access(kBinary, X_OK) == 0;
}

NginxServer::NginxServer(fs::path root, Options options)
    : m_root(std::move(root)), m_options(std::move(options)) {
    if (!Available())
        throw std::runtime_error(std::string(kBinary) + " is not installed");
    // nginx creates the last level of its temporary paths, such as temp/body, but not the parent.
    fs::create_directories(m_dir / "temp");
    const StartedServer started = StartOnFreePort(
        "nginx", [this](std::uint16_t port) { return configure(port); }, m_dir / "error.log");
    m_pid = started.pid;
    m_port = started.port;
}

NginxServer::~NginxServer() {
    stop();
}

std::vector<std::string> NginxServer::configure(std::uint16_t port) {
    const fs::path dir = m_dir.path();
    // The certificate alone decides on TLS, here and in baseUrl(); the key is then written to the
    // configuration too.
    const bool tls = !m_options.certificate.empty();
    std::ofstream conf(dir / "nginx.conf", std::ios::trunc);
    // Without daemon and master process the program started is itself the server, so there is one
    // pid to stop. The temporary paths are set because the built-in ones may not be writable for
    // the user who runs the tests.
    conf << "daemon off;\n"
            "master_process off;\n"
            "worker_processes 1;\n"
            "pid "
         << (dir / "nginx.pid").string()
         << ";\n"
            "error_log "
         << (dir / "error.log").string()
         << " info;\n"
            "events { worker_connections 64; }\n"
            "http {\n"
            "    log_format norvane '$connection $status $body_bytes_sent \"$request\"';\n"
            "    access_log "
         << (dir / "access.log").string()
         << " norvane;\n"
            "    client_body_temp_path "
         << (dir / "temp/body").string()
         << ";\n"
            "    proxy_temp_path "
         << (dir / "temp/proxy").string()
         << ";\n"
            "    fastcgi_temp_path "
         << (dir / "temp/fastcgi").string()
         << ";\n"
            "    uwsgi_temp_path "
         << (dir / "temp/uwsgi").string()
         << ";\n"
            "    scgi_temp_path "
         << (dir / "temp/scgi").string()
         << ";\n"
            "    default_type application/octet-stream;\n"
            "    keepalive_timeout 60s;\n"
            "    server {\n"
            "        listen 127.0.0.1:"
         << port << (tls ? " ssl" : "")
         << ";\n"
            "        server_name localhost;\n"
            "        root "
         << m_root.string() << ";\n";
    if (tls)
        conf << "        ssl_certificate " << m_options.certificate.string() << ";\n"
             << "        ssl_certificate_key " << m_options.key.string() << ";\n";
    // Goes inside the server block, before the two closing braces.
    conf << "        " << m_options.serverConfig
         << "\n"
            "    }\n"
            "}\n";
    conf.close();

    // The -e option names the error log for the time before the configuration is read, so early
    // failures land in the same file.
    return {kBinary,
            "-p",
            dir.string() + "/",
            "-c",
            (dir / "nginx.conf").string(),
            "-e",
            (dir / "error.log").string()};
}

void NginxServer::stop() {
    // True before a successful start and after an earlier stop.
    if (m_pid <= 0)
        return;
    StopServerProcess(m_pid, std::chrono::seconds(5));
    m_pid = -1;
}

std::string NginxServer::baseUrl() const {
    return std::string(m_options.certificate.empty() ? "http" : "https") +
           "://127.0.0.1:" + std::to_string(m_port) + "/";
}

std::vector<NginxServer::LogEntry> NginxServer::accessLog() const {
    std::vector<LogEntry> entries;
    ForEachAccessLogLine(m_dir / "access.log", [&entries](std::istringstream& fields, std::string request) {
        LogEntry entry;
        // Follows log_format: 7 200 5 "GET /A HTTP/1.1" is connection 7, status 200 and 5 body
        // bytes.
        fields >> entry.connection >> entry.status >> entry.bodyBytes;
        entry.request = std::move(request);
        entries.push_back(std::move(entry));
    });
    return entries;
}

// Three requests kept alive on connection 7 and one on connection 8 count as 2. A connection that
// logged no request is not counted.
std::size_t NginxServer::connectionCount() const {
    std::set<std::string> seen;
    for (const auto& entry : accessLog())
        seen.insert(entry.connection);
    return seen.size();
}
