// SPDX-License-Identifier: MIT
#pragma once

#include "http/HttpOptions.h"
#include "http/Netrc.h"
#include "http/UrlSplit.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

// HTTP over libcurl, shaped like the run uses it: a session per run, one
// connection to the base URL's host and port, one current request at a time.
// Failures raise CInternetException carrying libcurl's own text.

class CInternetSession {
public:
    // Raises CInternetException when libcurl cannot be set up.
    CInternetSession(const std::string& agent, HttpSessionOptions options);
    ~CInternetSession();
    CInternetSession(const CInternetSession&) = delete;
    CInternetSession& operator=(const CInternetSession&) = delete;

    // Called after every wait of at most 100 ms while a request connects,
    // sends, or waits for its answer or the next piece of its body, so the
    // caller stays responsive while the server is silent. It may throw to
    // abandon the request: the exception leaves SendRequest or Read, and the
    // request is then only closed.
    void SetWaitCallback(std::function<void()> callback);

    struct Handles;
    Handles& handles();

private:
    std::unique_ptr<Handles> m_handles;
};

// The server the requests go to. Opening it sends nothing: the first request
// connects and later ones reuse that connection while the server keeps it.
// Its login, from the URL's user part or ~/.netrc, is settled here once
// (Credentials.h) and offered to this server alone.
class CHttpConnection {
public:
    CHttpConnection(CInternetSession& session, CrackedUrl server);
    CHttpConnection(const CHttpConnection&) = delete;
    CHttpConnection& operator=(const CHttpConnection&) = delete;

    CInternetSession& session() { return m_session; }
    const CrackedUrl& server() const { return m_server; }
    const std::optional<Login>& credentials() const { return m_credentials; }

private:
    CInternetSession& m_session;
    CrackedUrl m_server;
    std::optional<Login> m_credentials;
};

// One GET of HTTP/1.0 for a request target (HTTP/1.1 when it carries Range,
// which some servers honour only there). Besides the caller's headers it
// carries "Cache-Control: max-age=0", "Pragma: no-cache" and
// "Accept-Encoding: identity", and goes through the proxy that the
// environment sets (ProxyEnvironment.h).
class CHttpFile {
public:
    CHttpFile(CHttpConnection& connection, std::string target);
    ~CHttpFile();
    CHttpFile(const CHttpFile&) = delete;
    CHttpFile& operator=(const CHttpFile&) = delete;

    // Adds "Name: value\r\n" unless the request holds that header already.
    bool AddRequestHeaders(const std::string& line);
    // Sends the request and returns once the final response's status and
    // headers are in (redirects followed). Raises CInternetException, also
    // when the connection ends inside the final head; a
    // Content-Length that cannot frame the body does so only for a 200 or a
    // 206, the answers whose body is taken.
    void SendRequest();
    bool QueryStatusCode(std::uint32_t& status) const;
    // The request carried the connection's credentials: the server's
    // challenge was answered with them, or an earlier one of the session
    // was and they went along from the start. A 401 with this false was
    // never given a password; with it true, the password was refused.
    bool CredentialsSent() const;
    // The value of a response header as received; false and "" without one.
    bool QueryInfo(const std::string& headerName, std::string& value) const;
    // The length the answer's Content-Length gives; nothing without one.
    // SendRequest has refused a 200 whose length cannot frame its body.
    std::optional<std::int64_t> ContentLength() const;
    // True when the answer came in a content coding (gzip, deflate) despite
    // "Accept-Encoding: identity": Read then gives the decoded bytes, and
    // Content-Length counts the coded ones, so it is no measure of the body.
    bool BodyDecoded() const;
    // Up to count bytes of the body, decoded; 0 at its end, and only when the
    // body ended as its framing says and a coded body reached the end of its
    // stream with its check held. Raises CInternetException otherwise: for a
    // body cut short of its Content-Length or longer than it, a coded body
    // cut, damaged or followed by more, or a coding other than gzip and
    // deflate.
    std::size_t Read(char* buffer, std::size_t count);
    // As Read, into the start of room. Later bytes may land in the rest of
    // room ahead of time, and the next read whose room starts where they
    // are takes them without copying them again; so the caller leaves the
    // bytes of room past those it was given as they are until that read,
    // and reads nothing else over them.
    std::size_t ReadInPlace(std::span<char> room, std::size_t count);
    // Ends the request. The short rest of an answer other than a 200 is read
    // and dropped first, so that the connection can serve the next request.
    void Close();

private:
    struct Transfer;
    std::unique_ptr<Transfer> m_transfer;
};
