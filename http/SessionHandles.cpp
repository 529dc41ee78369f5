// SPDX-License-Identifier: MIT
#include "http/SessionHandles.h"

#include "failure/Exceptions.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace {

void InitCurlOnce() {
    // Never cleaned up: other threads' handles may outlive any one session.
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (result != CURLE_OK)
        throw CInternetException(result, curl_easy_strerror(result));
}

curl_socket_t OpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
    const curl_socket_t socket =
        ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (socket != CURL_SOCKET_BAD)
        static_cast<CInternetSession::Handles*>(user)->sockets.push_back(socket);
    return socket;
}

int CloseSocket(void* user, curl_socket_t socket) {
    auto& sockets = static_cast<CInternetSession::Handles*>(user)->sockets;
    sockets.erase(std::remove(sockets.begin(), sockets.end(), socket), sockets.end());
    return ::close(socket);
}

}  // namespace

CInternetSession::Handles::Handles(const std::string& agentText, HttpSessionOptions sessionOptions)
    : agent(agentText), options(std::move(sessionOptions)) {
    InitCurlOnce();
    multi.reset(curl_multi_init());
    easy.reset(curl_easy_init());
    if (!multi || !easy)
        throw CInternetException(CURLE_FAILED_INIT, curl_easy_strerror(CURLE_FAILED_INIT));
    errorBuffer.fill('\0');

    CURL* h = easy.get();
    const auto connectMs = std::chrono::duration_cast<std::chrono::milliseconds>(options.connectTimeout);
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK)
            rc = curl_easy_setopt(h, option, value);
    };
    set(CURLOPT_ERRORBUFFER, errorBuffer.data());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_USERAGENT, agent.c_str());
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_PATH_AS_IS, 1L);
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectMs.count()));
    // Staying below the stall floor for the idle time fails the transfer, so
    // a trickling body cannot hold a run for ever; a transfer paused by the
    // reader is exempt from this check.
    set(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(StallFloor(options.rateLimit)));
    set(CURLOPT_LOW_SPEED_TIME, std::max<long>(1, static_cast<long>(options.idleTimeout.count())));
    if (options.rateLimit && *options.rateLimit > 0)
        set(CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(*options.rateLimit));
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // CAINFO replaces the bundle file and CAPATH the folder; the other of the
    // two stays the system's.
    trust =
        options.caFile.empty() ? CaTrustFromEnvironment(options.environment) : CaTrust{options.caFile, {}};
    if (!trust.bundle.empty())
        set(CURLOPT_CAINFO, trust.bundle.c_str());
    if (!trust.folder.empty())
        set(CURLOPT_CAPATH, trust.folder.c_str());
    // The coded bytes come as they are and the body reader decodes them
    // (BodyDecoder): libcurl's own decoding neither notices a cut stream nor
    // keeps memory flat while the reader holds it back.
    set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
    set(CURLOPT_BUFFERSIZE, static_cast<long>(kReceiveSize));
    // The connection reads .netrc once, for its own server (Credentials.h);
    // libcurl would read it for every host.
    set(CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
    set(CURLOPT_UNRESTRICTED_AUTH, 0L);
    set(CURLOPT_OPENSOCKETFUNCTION, &OpenSocket);
    set(CURLOPT_OPENSOCKETDATA, static_cast<void*>(this));
    set(CURLOPT_CLOSESOCKETFUNCTION, &CloseSocket);
    set(CURLOPT_CLOSESOCKETDATA, static_cast<void*>(this));
    if (rc != CURLE_OK)
        throw CInternetException(rc, curl_easy_strerror(rc));
}

curl_socket_t CInternetSession::Handles::SocketAtLocalPort(long port) const {
    for (const curl_socket_t socket : sockets) {
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            continue;
        long local = -1;
        if (address.ss_family == AF_INET)
            local = ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
        else if (address.ss_family == AF_INET6)
            local = ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
        if (local == port)
            return socket;
    }
    return CURL_SOCKET_BAD;
}

curl_socket_t CInternetSession::Handles::KeptSocket() const {
    return std::find(sockets.begin(), sockets.end(), lastSocket) != sockets.end() ? lastSocket
                                                                                  : CURL_SOCKET_BAD;
}

std::string CInternetSession::Handles::ErrorText(CURLcode code) const {
    return errorBuffer[0] != '\0' ? std::string(errorBuffer.data()) : std::string(curl_easy_strerror(code));
}
