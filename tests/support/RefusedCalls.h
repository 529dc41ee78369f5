// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Faults the kernel makes itself: a seccomp filter has it refuse chosen
// system calls with an error number before they do anything, as it would for
// a resource it has run out of or a disk that failed. A filter cannot be
// taken back, so it is set up in a child process only.

// A system call to refuse, with the errno it is to fail with; with
// firstArgument, only calls with that first argument (a descriptor, say).
struct RefusedCall {
    long number;
    int error;
    std::optional<std::uint64_t> firstArgument = std::nullopt;
};

// Given to the child's body: from the call on, the kernel refuses these
// calls in the child. A child where that cannot be set up ends at once.
using RefuseCalls = std::function<void(const std::vector<RefusedCall>&)>;

struct ChildOutcome {
    // Why the calls could not be refused here (no seccomp on this kernel or
    // architecture): the test cannot be made. Empty when they were.
    std::string refusal;
    // What the body returned, or how the child ended when it did not return.
    std::string text;
};

// Runs body in a forked child and waits for its end. body must not use the
// test framework's assertions, which would fail only in the child: it
// returns a text the test checks instead.
ChildOutcome RunInChild(const std::function<std::string(const RefuseCalls&)>& body);
