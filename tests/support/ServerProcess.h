// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

// A server program a test starts on a loopback port and stops again.

// Runs binary with argv (ending in nullptr) and waits until 127.0.0.1:port
// accepts. Returns its pid then; -1 when it ended first or did not listen
// within patience, in which case it has been stopped.
pid_t StartListeningServer(const char* binary, const char* const* argv, std::uint16_t port,
                           std::chrono::seconds patience);

// SIGTERM, and SIGKILL once grace has passed; the process is reaped.
void StopServerProcess(pid_t pid, std::chrono::seconds grace);

struct StartedServer {
    pid_t pid = -1;
    std::uint16_t port = 0;
};

// Starts the server called name on a free loopback port: configure(port)
// writes its configuration for that port and returns its arguments, the
// binary first. The kernel may give the port to another process before the
// server binds it, so a failed start is tried again on another port; after
// five, throws with what failureLog holds.
StartedServer StartOnFreePort(const std::string& name,
                              const std::function<std::vector<std::string>(std::uint16_t port)>& configure,
                              const std::filesystem::path& failureLog);

// Each line of the access log at path, in order: take reads the line's
// leading fields from fields and gets the request, what stands between the
// line's first and last double quote ("" without them).
void ForEachAccessLogLine(const std::filesystem::path& path,
                          const std::function<void(std::istringstream& fields, std::string request)>& take);
