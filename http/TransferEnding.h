// SPDX-License-Identifier: MIT
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <optional>
#include <string>

// What the client saw when a transfer ended, gathered from libcurl's result
// and our own reading of the answer.
struct TransferFacts {
    CURLcode result = CURLE_OK;
    std::string clientText;  // libcurl's words for the result
    bool finalHeadIn = false;
    // The first Content-Length value that was refused, masked for the log.
    std::optional<std::string> invalidLength;
    // A redirect from the https base URL led to plain http.
    bool downgradeRefused = false;
    // Bytes came beyond the body's Content-Length (given here).
    bool excess = false;
    std::optional<std::int64_t> contentLength;
    // The failure came before the final head was in: the request never got
    // its answer. After it, the failure belongs to the body.
    bool beforeFinalHead = false;
    // A connection to the server (or its proxy) had been made.
    bool connected = false;
};

// Whom a failed transfer blames, which decides what the run does next.
enum class EndCause {
    none,            // the transfer ended as its framing says
    answer,          // the answer broke a rule: this file fails
    connectionLost,  // cut, reset or silent once made: a later run may do better
    notReached,      // no connection was made at all
    other,           // neither (a refused option, a protocol not allowed)
};

struct TransferEnd {
    CURLcode code = CURLE_OK;
    std::string text;
    EndCause cause = EndCause::none;
};

// How a transfer ended, in the program's words. Pure, so every combination
// can be tried without a server.
TransferEnd ClassifyEnd(const TransferFacts& facts);
