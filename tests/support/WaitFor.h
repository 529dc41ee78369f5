// SPDX-License-Identifier: MIT
#pragma once

#include "tests/support/Patience.h"

#include <chrono>
#include <thread>

// Polls the predicate until it holds or the timeout passes; the predicate's
// last result. Tests wait with this instead of a bare sleep.
template <typename Predicate>
bool WaitFor(Predicate predicate, std::chrono::milliseconds timeout = kPatience) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return predicate();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}
