// SPDX-License-Identifier: MIT
#pragma once

#include "http/CaTrust.h"

#include <chrono>
#include <cstdlib>
#include <string>

// Settings of the HTTP layer for one session. Defaults are the program's;
// tests shorten the time-outs and may trust a test certificate.
struct HttpSessionOptions {
    std::chrono::seconds connectTimeout{60};
    // A transfer that receives fewer than 1024 bytes in this long fails.
    std::chrono::seconds idleTimeout{60};
    // Extra CA bundle to trust besides the system store; empty to take the
    // CA settings from the environment instead (CaTrust.h).
    std::string caFile;
    // The CA and proxy variables are read through this.
    EnvironmentLookup environment = [](const char* name) -> const char* { return std::getenv(name); };
};
