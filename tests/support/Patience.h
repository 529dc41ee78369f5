// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>

// How long a test waits for what must happen, and how long a client time
// limit lasts that must not fire: long enough that a machine loaded to four
// times its cores cannot change an outcome. Only a failing test waits this
// long.
inline constexpr std::chrono::seconds kPatience{120};

// A client time limit for a test whose server really stalls or never
// answers: the server's silence, not the machine's speed, makes it fire.
inline constexpr std::chrono::seconds kStallLimit{1};
