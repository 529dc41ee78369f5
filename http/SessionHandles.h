// SPDX-License-Identifier: MIT
#pragma once

#include "http/CaTrust.h"
#include "http/CurlHandles.h"
#include "http/HttpClient.h"
#include "http/HttpOptions.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

// What a session owns: libcurl's handles, set up once with the options every
// request shares (time-outs, rate, TLS and CA trust, no .netrc of libcurl's
// own), and the one request that holds the easy handle.
struct CInternetSession::Handles {
    // Raises CInternetException when libcurl cannot be set up.
    Handles(const std::string& agentText, HttpSessionOptions sessionOptions);
    ~Handles() = default;
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;

    // libcurl's words for the latest failure of the easy handle.
    std::string ErrorText(CURLcode code) const;
    // The open connection whose local end has this port: libcurl names the
    // socket of a transfer only once it is done.
    curl_socket_t SocketAtLocalPort(long port) const;
    // The connection the latest transfer ended on, while libcurl keeps it
    // open; libcurl forgets which it was once the easy handle leaves the
    // multi handle.
    curl_socket_t KeptSocket() const;

    std::string agent;
    HttpSessionOptions options;
    CaTrust trust;
    // A challenge of the server was answered with the credentials. libcurl
    // keeps the scheme it chose (and a Digest nonce) on the easy handle, so
    // every later request carries them from the start.
    bool challengeAnswered = false;
    // The connections libcurl holds open; declared before the handles, whose
    // release closes them through the session.
    std::vector<curl_socket_t> sockets;
    curl_socket_t lastSocket = CURL_SOCKET_BAD;
    CurlMulti multi;  // declared before the easy handle, so released after it
    CurlEasy easy;
    std::array<char, CURL_ERROR_SIZE> errorBuffer{};
    const void* busyWith = nullptr;  // the request that has the easy handle in the multi handle
    std::function<void()> onWait;
};

// libcurl reads up to this much per receive; the holding buffer takes one
// receive whole, so a transfer pauses only when the run falls behind. Twice
// the old 64 KiB halves the receive and poll calls of a fast body; larger
// ones (512 KiB) cost more resident memory than the goal of a flat peak
// allows, for no gain the bench could show.
constexpr std::size_t kReceiveSize = 128 * 1024;
static_assert(kReceiveSize <= CURL_MAX_READ_SIZE);
