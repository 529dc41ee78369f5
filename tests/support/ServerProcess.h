// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>

// A server program a test starts on a loopback port and stops again.

// Runs binary with argv (ending in nullptr) and waits until 127.0.0.1:port
// accepts. Returns its pid then; -1 when it ended first or did not listen
// within patience, in which case it has been stopped.
pid_t StartListeningServer(const char* binary, const char* const* argv, std::uint16_t port,
                           std::chrono::seconds patience);

// SIGTERM, and SIGKILL once grace has passed; the process is reaped.
void StopServerProcess(pid_t pid, std::chrono::seconds grace);
