// SPDX-License-Identifier: MIT
#include "tests/support/SquidServer.h"

#include "tests/support/ServerProcess.h"
#include "tests/support/TempDir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// Squid refuses to work as root; started by root it becomes this user.
constexpr const char* kUnprivilegedUser = "nobody";

}  // namespace

bool SquidServer::Available() {
    return access(kBinary, X_OK) == 0;
}

SquidServer::SquidServer() {
    if (!Available())
        throw std::runtime_error(std::string(kBinary) + " is not installed");
    m_home = m_dir / "squid";
    fs::create_directory(m_home);
    if (geteuid() == 0) {
        const passwd* user = getpwnam(kUnprivilegedUser);
        if (!user || chown(m_home.c_str(), user->pw_uid, user->pw_gid) != 0 ||
            chmod(m_dir.path().c_str(), 0711) != 0)
            throw std::runtime_error("cannot hand squid's folder to " + std::string(kUnprivilegedUser));
    }
    // Squid takes letters and digits only; the folder's random suffix keeps it unique.
    const std::string folder = m_dir.path().filename().string();
    m_serviceName = "norvanetest" + std::to_string(getpid()) + folder.substr(folder.rfind('-') + 1);
    const StartedServer started = StartOnFreePort(
        "squid", [this](std::uint16_t port) { return configure(port); }, m_home / "cache.log");
    m_pid = started.pid;
    m_port = started.port;
}

SquidServer::~SquidServer() {
    stop();
}

std::vector<std::string> SquidServer::configure(std::uint16_t port) {
    const std::string home = m_home.string();
    std::ofstream conf(m_dir / "squid.conf", std::ios::trunc);
    conf << "http_port 127.0.0.1:" << port << "\n"
         << "pid_filename " << home << "/squid.pid\n"
         << "cache_log " << home << "/cache.log\n"
         << "access_log stdio:" << home << "/access.log squid\n"
         << "coredump_dir " << home << "\n"
         << "cache_effective_user " << kUnprivilegedUser << "\n"
         << "cache_store_log none\n"
            "buffered_logs off\n"
            "netdb_filename none\n"
            "pinger_enable off\n"
            "visible_hostname localhost\n"
            "shutdown_lifetime 0 seconds\n"
            "http_access allow localhost\n"
            "http_access deny all\n";
    conf.close();

    return {kBinary, "-N", "-n", m_serviceName, "-f", (m_dir / "squid.conf").string()};
}

void SquidServer::stop() {
    if (m_pid > 0) {
        StopServerProcess(m_pid, std::chrono::seconds(10));
        m_pid = -1;
    }
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator("/dev/shm", ignored))
        if (entry.path().filename().string().rfind(m_serviceName + "-", 0) == 0)
            fs::remove(entry.path(), ignored);
}

std::string SquidServer::proxyUrl() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::vector<std::string> SquidServer::resultCodes() const {
    std::vector<std::string> codes;
    std::istringstream lines(ReadFileBytesIfAny(m_home / "access.log"));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string time, elapsed, client, code;
        // Status 000 is a connection closed before any request: the
        // readiness check's, when squid was already listening.
        if (fields >> time >> elapsed >> client >> code && !code.ends_with("/000"))
            codes.push_back(code);
    }
    return codes;
}
