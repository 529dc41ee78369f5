// SPDX-License-Identifier: MIT
#include "http/HttpClient.h"

#include "failure/AnswerFaults.h"
#include "failure/Exceptions.h"
#include "http/BodyDecoder.h"
#include "http/Credentials.h"
#include "http/CurlHandles.h"
#include "http/HeaderRules.h"
#include "http/ProxyEnvironment.h"
#include "http/ResponseHead.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// libcurl reads up to this much per receive; the holding buffer takes one
// receive whole, so a transfer pauses only when the run falls behind. Twice
// the old 64 KiB halves the receive and poll calls of a fast body; larger
// ones (512 KiB) cost more resident memory than the goal of a flat peak
// allows, for no gain the bench could show.
constexpr std::size_t kReceiveSize = 128 * 1024;
static_assert(kReceiveSize <= CURL_MAX_READ_SIZE);
// The longest a transfer waits before the session's wait callback runs.
constexpr int kPollMilliseconds = 100;

// The most of an answer's remainder that is read and dropped when its body
// is not taken, so that its connection serves the next request.
constexpr curl_off_t kDrainLimit = 64 * 1024;

// libcurl takes no header line longer than this (CURL_MAX_HTTP_HEADER) and
// says only "Out of memory" when one comes.
constexpr const char* kLongestHeaderLine = "102400";

void InitCurlOnce() {
    // Never cleaned up: other threads' handles may outlive any one session.
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (result != CURLE_OK)
        throw CInternetException(result, curl_easy_strerror(result));
}

// Headers every request carries; a line naming one of them is not new.
constexpr std::array<std::string_view, 6> kOwnHeaders = {"Host",          "User-Agent", "Connection",
                                                         "Cache-Control", "Pragma",     "Accept-Encoding"};

// The first transfer coding of a Transfer-Encoding value other than chunked
// and identity; "" when there is none.
std::string OtherThanChunked(std::string_view transferEncoding) {
    std::size_t at = 0;
    while (at <= transferEncoding.size()) {
        const std::size_t comma = std::min(transferEncoding.find(',', at), transferEncoding.size());
        const std::string_view coding = TrimHeaderSpace(transferEncoding.substr(at, comma - at));
        at = comma + 1;
        if (!coding.empty() && !EqualsNoCase(coding, "chunked") && !EqualsNoCase(coding, "identity"))
            return std::string(coding);
    }
    return {};
}

// Failures that mean no connection was made at all, not that a server
// misbehaved once it answered.
bool MeansNotReached(CURLcode code) {
    return code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY ||
           code == CURLE_COULDNT_CONNECT || code == CURLE_OPERATION_TIMEDOUT;
}

// Failures of the connection itself once made: cut, reset, silent past the
// idle time. Another try later may well get the whole answer.
bool MeansConnectionLost(CURLcode code) {
    return code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR ||
           code == CURLE_OPERATION_TIMEDOUT || code == CURLE_GOT_NOTHING;
}

// Whether bytes wait unread on a connection that should be quiet.
bool BytesWaiting(curl_socket_t socket) {
    if (socket == CURL_SOCKET_BAD)
        return false;
    char byte = 0;
    return ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

}  // namespace

struct CInternetSession::Handles {
    Handles(const std::string& agentText, HttpSessionOptions sessionOptions)
        : agent(agentText), options(std::move(sessionOptions)) {
        InitCurlOnce();
        multi.reset(curl_multi_init());
        easy.reset(curl_easy_init());
        if (!multi || !easy)
            throw CInternetException(CURLE_FAILED_INIT, curl_easy_strerror(CURLE_FAILED_INIT));
        errorBuffer.fill('\0');

        CURL* h = easy.get();
        const auto connectMs = std::chrono::duration_cast<std::chrono::milliseconds>(options.connectTimeout);
        const CURLcode result = [&] {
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
            // Staying below the stall floor for the idle time fails the
            // transfer, so a trickling body cannot hold a run for ever; a
            // transfer paused by the reader is exempt from this check.
            set(CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(StallFloor(options.rateLimit)));
            set(CURLOPT_LOW_SPEED_TIME, std::max<long>(1, static_cast<long>(options.idleTimeout.count())));
            if (options.rateLimit && *options.rateLimit > 0)
                set(CURLOPT_MAX_RECV_SPEED_LARGE, static_cast<curl_off_t>(*options.rateLimit));
            set(CURLOPT_SSL_VERIFYPEER, 1L);
            set(CURLOPT_SSL_VERIFYHOST, 2L);
            // CAINFO replaces the bundle file and CAPATH the folder; the
            // other of the two stays the system's.
            trust = options.caFile.empty() ? CaTrustFromEnvironment(options.environment)
                                           : CaTrust{options.caFile, {}};
            if (!trust.bundle.empty())
                set(CURLOPT_CAINFO, trust.bundle.c_str());
            if (!trust.folder.empty())
                set(CURLOPT_CAPATH, trust.folder.c_str());
            // The coded bytes come as they are and Read decodes them
            // (BodyDecoder): libcurl's own decoding neither notices a cut
            // stream nor keeps memory flat while the reader holds it back.
            set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
            set(CURLOPT_BUFFERSIZE, static_cast<long>(kReceiveSize));
            // The connection reads .netrc once, for its own server
            // (Credentials.h); libcurl would read it for every host.
            set(CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
            set(CURLOPT_UNRESTRICTED_AUTH, 0L);
            return rc;
        }();
        if (result != CURLE_OK)
            throw CInternetException(result, curl_easy_strerror(result));
    }
    ~Handles() = default;
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;

    std::string ErrorText(CURLcode code) const {
        return errorBuffer[0] != '\0' ? std::string(errorBuffer.data())
                                      : std::string(curl_easy_strerror(code));
    }

    std::string agent;
    HttpSessionOptions options;
    CaTrust trust;
    // A challenge of the server was answered with the credentials. libcurl
    // keeps the scheme it chose (and a Digest nonce) on the easy handle, so
    // every later request carries them from the start.
    bool challengeAnswered = false;
    CurlMulti multi;  // declared before the easy handle, so released after it
    CurlEasy easy;
    std::array<char, CURL_ERROR_SIZE> errorBuffer{};
    const void* busyWith = nullptr;  // the request that has the easy handle in the multi handle
    std::function<void()> onWait;
};

CInternetSession::CInternetSession(const std::string& agent, HttpSessionOptions options)
    : m_handles(std::make_unique<Handles>(agent, std::move(options))) {}

CInternetSession::~CInternetSession() = default;

CInternetSession::Handles& CInternetSession::handles() {
    return *m_handles;
}

void CInternetSession::SetWaitCallback(std::function<void()> callback) {
    m_handles->onWait = std::move(callback);
}

CHttpConnection::CHttpConnection(CInternetSession& session, CrackedUrl server)
    : m_session(session), m_server(std::move(server)),
      m_credentials(CredentialsFor(m_server, session.handles().options.environment)) {}

// One request's state. libcurl's callbacks point into it, so it never moves.
struct CHttpFile::Transfer {
    Transfer(CHttpConnection& connection, std::string requestTarget)
        : handles(connection.session().handles()), server(connection.server()),
          credentials(connection.credentials()), target(std::move(requestTarget)) {}
    ~Transfer() { Detach(); }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    CURL* Easy() const { return handles.easy.get(); }
    std::size_t Held() const { return holdEnd - holdBegin; }

    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
        auto& self = *static_cast<Transfer*>(user);
        const std::size_t bytes = size * count;
        // Fewer bytes than given make libcurl end the transfer.
        return self.TakeHeaderLine(std::string_view(data, bytes)) ? bytes : 0;
    }

    // An answer that closes its connection gives no other sign of excess
    // that came in the same read as its body's end: libcurl drops it and
    // says so only in this text.
    static int OnDebug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
        const std::string_view text(data, size);
        if (user && type == CURLINFO_TEXT && text.substr(0, 12) == "Excess found")
            static_cast<Transfer*>(user)->bodyTooLong = true;
        return 0;
    }

    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
        auto& self = *static_cast<Transfer*>(user);
        const std::size_t bytes = size * count;
        self.head.TakeExchangeGoesOn();
        self.finalHeadersIn = true;
        if (self.holdBegin == self.holdEnd)
            self.holdBegin = self.holdEnd = 0;
        if (bytes > kReceiveSize - self.holdEnd) {
            if (self.holdEnd == 0)
                return 0;  // more than one receive: cannot happen, fail rather than grow
            // Back-pressure: libcurl keeps this piece and stops receiving until resumed.
            self.paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        std::memcpy(self.hold.get() + self.holdEnd, data, bytes);
        self.holdEnd += bytes;
        self.bodyBytes += static_cast<std::int64_t>(bytes);
        self.CheckForExcess();
        return bytes;
    }

    // False when the response's framing cannot be trusted.
    bool TakeHeaderLine(std::string_view line) {
        // Lines come only while the transfer runs in the multi handle.
        assert(attached && !finished);
        long status = 0;
        curl_easy_getinfo(Easy(), CURLINFO_RESPONSE_CODE, &status);
        if (line.substr(0, 5) == "HTTP/") {
            // Only the last answer's body is taken: a redirect's own excess is not its.
            bodyTooLong = false;
            bodyBytes = 0;
            // libcurl answers a challenge with the same request again, and
            // only when it holds credentials: this one carries them.
            if (head.LastEnding() == ResponseHead::Ending::Challenged && credentials) {
                credentialsSent = true;
                handles.challengeAnswered = true;
            }
        }
        const bool go = head.TakeLine(line, status);
        if (head.FinalIn())
            finalHeadersIn = true;
        return go;
    }

    // Bytes beyond the Content-Length already wait on the connection once
    // the body is complete: the answer is too long, and the connection is
    // not kept, so the next answer is not read from them.
    void CheckForExcess() {
        const auto length = head.ContentLength();
        if (!length || bodyBytes < *length || bodyTooLong)
            return;
        curl_socket_t socket = CURL_SOCKET_BAD;
        curl_easy_getinfo(Easy(), CURLINFO_ACTIVESOCKET, &socket);
        if (!BytesWaiting(socket))
            return;
        bodyTooLong = true;
        curl_easy_setopt(Easy(), CURLOPT_FORBID_REUSE, 1L);
    }

    // libcurl drops excess that came in the same read as the end of a
    // Content-Length body, and closes the connection for it: a connection
    // the answer meant to keep is gone right after a whole body.
    bool ExcessClosedTheConnection() {
        const auto length = head.ContentLength();
        if (!length || bodyBytes != *length || !AnswerKeepsConnection())
            return false;
        curl_socket_t socket = CURL_SOCKET_BAD;
        curl_easy_getinfo(Easy(), CURLINFO_ACTIVESOCKET, &socket);
        return socket == CURL_SOCKET_BAD;
    }

    bool AnswerKeepsConnection() const {
        long version = 0;
        curl_easy_getinfo(Easy(), CURLINFO_HTTP_VERSION, &version);
        const std::string connection = head.Values("Connection").value_or(std::string());
        auto names = [&](std::string_view token) {
            for (std::size_t at = 0; at <= connection.size();) {
                const std::size_t comma = std::min(connection.find(',', at), connection.size());
                if (EqualsNoCase(TrimHeaderSpace(std::string_view(connection).substr(at, comma - at)), token))
                    return true;
                at = comma + 1;
            }
            return false;
        };
        if (version == CURL_HTTP_VERSION_1_0)
            return names("keep-alive");
        return version == CURL_HTTP_VERSION_1_1 && !names("close");
    }

    bool HoldsHeader(std::string_view name) const {
        if (std::any_of(kOwnHeaders.begin(), kOwnHeaders.end(),
                        [&](auto own) { return EqualsNoCase(own, name); }))
            return true;
        return std::any_of(requestHeaders.begin(), requestHeaders.end(), [&](const std::string& line) {
            return EqualsNoCase(std::string_view(line).substr(0, line.find(':')), name);
        });
    }

    // libcurl's text, with the proxy's URL as given shown without its user part.
    std::string ErrorText(CURLcode code) const {
        std::string text = handles.ErrorText(code);
        return proxy ? HideProxyUserPart(std::move(text), proxy->url) : text;
    }

    [[noreturn]] void Fail(CURLcode code) { throw CInternetException(code, ErrorText(code)); }

    // The failure the finished transfer ended with.
    [[noreturn]] void FailWithResult() const {
        CInternetException failure(result, errorText);
        failure.m_bAnswerRefused = answerRefused;
        // A connection lost once made is for a later run to try again, as
        // one never made is; the part that came is kept for it.
        failure.m_bNotReached = !answerRefused && MeansConnectionLost(result);
        throw failure;
    }

    void Check(CURLcode code) {
        if (code != CURLE_OK)
            Fail(code);
    }

    void CheckMulti(CURLMcode code) {
        if (code != CURLM_OK && code != CURLM_CALL_MULTI_PERFORM)
            throw CInternetException(code, curl_multi_strerror(code));
    }

    void Send() {
        if (attached || finished)
            throw std::logic_error("request sent twice");
        if (handles.busyWith)
            throw std::logic_error("another request of the session is still open");
        SendOnce();
    }

    void SendOnce() {
        CurlHeaderList list;
        auto append = [&](const std::string& line) {
            curl_slist* grown = curl_slist_append(list.get(), line.c_str());
            if (!grown)
                Fail(CURLE_OUT_OF_MEMORY);
            // The grown list owns the old one's nodes.
            (void)list.release();
            list.reset(grown);
        };
        // HTTP/1.0 closes after every answer unless asked to keep the connection.
        append("Connection: keep-alive");
        append("Accept:");  // libcurl's default Accept line, which nothing here asks for
        // The file on disk must be the server's bytes: ask for them as they
        // are; a gzip or deflate body sent all the same is decoded.
        append("Accept-Encoding: identity");
        // A cache on the way (squid by default) would otherwise answer an
        // If-Modified-Since from its own copy for days; Pragma is for the
        // HTTP/1.0 ones. An unchanged file still costs only a 304.
        append("Cache-Control: max-age=0");
        append("Pragma: no-cache");
        for (const auto& line : requestHeaders)
            append(line);
        headerList = std::move(list);

        hold = std::make_unique<char[]>(kReceiveSize);
        handles.errorBuffer[0] = '\0';
        const bool tls = server.scheme == "https";
        // Over TLS only TLS: a redirect may never fall back to plain HTTP.
        const char* protocols = tls ? "https" : "http,https";
        url = std::string(tls ? "https://" : "http://") + server.host + ":" + std::to_string(server.port) +
              target;

        // Chosen here, by libcurl's own rules, so a failure can name it; ""
        // tells libcurl to use none. The no_proxy list is handed over too,
        // for the hosts that redirects lead to.
        proxy = ProxyFromEnvironment(server.scheme, server.host, handles.options.environment);
        noProxy = NoProxyFromEnvironment(handles.options.environment);
        if (proxy && ProxyUserPartIsAmbiguous(proxy->url))
            throw CInternetException::ProxyUnusable(CURLE_URL_MALFORMAT, ProxyDisplayName(proxy->url),
                                                    proxy->variable);

        CURL* h = Easy();
        Check(curl_easy_setopt(h, CURLOPT_PROXY, proxy ? proxy->url.c_str() : ""));
        Check(curl_easy_setopt(h, CURLOPT_NOPROXY, noProxy.c_str()));
        Check(curl_easy_setopt(h, CURLOPT_URL, url.c_str()));
        // Nothing goes before the server's challenge names its scheme, and
        // Digest is taken where offered: a password is never sent as Basic
        // to a server that asks for Digest. libcurl keeps the scheme it
        // chose for the later requests, and sends credentials to no other
        // host, port or scheme a redirect leads to.
        Check(curl_easy_setopt(h, CURLOPT_USERNAME, credentials ? credentials->login.c_str() : nullptr));
        Check(curl_easy_setopt(h, CURLOPT_PASSWORD, credentials ? credentials->password.c_str() : nullptr));
        Check(curl_easy_setopt(h, CURLOPT_HTTPAUTH,
                               static_cast<unsigned long>(CURLAUTH_BASIC | CURLAUTH_DIGEST)));
        credentialsSent = credentials && handles.challengeAnswered;
        // A server may honour Range only in HTTP/1.1 (lighttpd); every other
        // request stays HTTP/1.0.
        const bool ranged =
            std::any_of(requestHeaders.begin(), requestHeaders.end(), [](const std::string& line) {
                return EqualsNoCase(std::string_view(line).substr(0, line.find(':')), "Range");
            });
        Check(curl_easy_setopt(h, CURLOPT_HTTP_VERSION,
                               static_cast<long>(ranged ? CURL_HTTP_VERSION_1_1 : CURL_HTTP_VERSION_1_0)));
        // Bytes that came on the kept connection after its last answer
        // ended would be read as this answer's: a fresh connection instead.
        curl_socket_t kept = CURL_SOCKET_BAD;
        curl_easy_getinfo(h, CURLINFO_ACTIVESOCKET, &kept);
        const bool staleBytes = BytesWaiting(kept);
        Check(curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, staleBytes ? 1L : 0L));
        Check(curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 0L));
        Check(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get()));
        Check(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols));
        Check(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols));
        Check(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader));
        Check(curl_easy_setopt(h, CURLOPT_HEADERDATA, this));
        Check(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::OnBody));
        Check(curl_easy_setopt(h, CURLOPT_WRITEDATA, this));

        Check(curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, &Transfer::OnDebug));
        Check(curl_easy_setopt(h, CURLOPT_DEBUGDATA, this));
        Check(curl_easy_setopt(h, CURLOPT_VERBOSE, 1L));

        CheckMulti(curl_multi_add_handle(handles.multi.get(), h));
        attached = true;
        handles.busyWith = this;

        Drive([this] { return finalHeadersIn; });
        // Drive stops at the final head or at the transfer's end.
        assert(finalHeadersIn || finished);
        // libcurl refuses some header values itself ("Content-Length: abc"),
        // after the status line. Any final status but 200 is answered by
        // its status alone, so the run goes on with it; the transfer has
        // ended, and with it the connection.
        if (finished && result == CURLE_WEIRD_SERVER_REPLY && !finalHeadersIn && head.TakeRefusal())
            finalHeadersIn = true;
        // A failure after the final headers belongs to the body: Read raises it.
        if (finished && result != CURLE_OK && !finalHeadersIn)
            FailToConnect();
        // Framing that cannot be trusted ended the transfer, and with it the
        // connection: nothing of that answer is drained or reused.
        assert(!head.FramingUntrusted() || finished);
    }

    [[noreturn]] void FailToConnect() {
        if (!MeansNotReached(result))
            FailWithResult();
        curl_off_t connectTime = 0;
        curl_easy_getinfo(Easy(), CURLINFO_CONNECT_TIME_T, &connectTime);
        // A time-out after the connection was made is a silent server, which
        // FailWithResult counts as a lost connection.
        if (result == CURLE_OPERATION_TIMEDOUT && connectTime > 0)
            FailWithResult();
        if (proxy)
            throw CInternetException::ProxyNotReached(result, ProxyDisplayName(proxy->url), proxy->variable,
                                                      errorText);
        CInternetException failure(result, errorText);
        failure.m_bNotReached = true;
        throw failure;
    }

    // Over TLS the first URL is https, which is allowed: a protocol refused
    // there is one a redirect led to. libcurl's own text would only say
    // that it does not support http.
    bool RefusedDowngrade() {
        if (result != CURLE_UNSUPPORTED_PROTOCOL || server.scheme != "https")
            return false;
        char* effective = nullptr;
        if (curl_easy_getinfo(Easy(), CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || !effective)
            return false;
        const std::string_view scheme(effective, std::strlen(effective));
        return scheme.size() >= 5 && EqualsNoCase(scheme.substr(0, 5), "http:");
    }

    // Runs the transfer until ready() holds or it has finished.
    template <typename Ready>
    void Drive(Ready ready) {
        // Only a transfer in the multi handle moves; the session has one at a time.
        assert(attached && handles.busyWith == this);
        if (paused) {
            paused = false;
            // A transfer that ended while paused holds no kept piece: only a
            // failure ends it then, and that failure, not a refused resume,
            // is what happened.
            if (finished) {
                if (result != CURLE_OK)
                    FailWithResult();
                Fail(CURLE_PARTIAL_FILE);
            }
            // May hand the kept piece to OnBody at once, which may pause again.
            const CURLcode rc = curl_easy_pause(Easy(), CURLPAUSE_CONT);
            if (rc != CURLE_OK)
                Fail(rc);
        }
        for (;;) {
            if (ready() || finished)
                return;
            int running = 0;
            CheckMulti(curl_multi_perform(handles.multi.get(), &running));
            CollectFinished();
            if (ready() || finished)
                return;
            // Returns early on socket activity or on libcurl's own timers (time-outs).
            CheckMulti(curl_multi_poll(handles.multi.get(), nullptr, 0, kPollMilliseconds, nullptr));
            // Outside every libcurl call, so the callback may throw.
            if (handles.onWait)
                handles.onWait();
        }
    }

    void CollectFinished() {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(handles.multi.get(), &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == Easy()) {
                // libcurl reports a transfer done once, and only while it is in the multi handle.
                assert(attached && !finished);
                finished = true;
                result = message->data.result;
                if (result == CURLE_OK) {
                    head.TakeExchangeGoesOn();
                    finalHeadersIn = finalHeadersIn || head.FinalIn();
                    if (ExcessClosedTheConnection())
                        bodyTooLong = true;
                }
                errorText = result == CURLE_OK ? std::string() : ErrorText(result);
                // A head libcurl could not parse (a length it refuses itself
                // among others) is the answer's fault.
                answerRefused = result == CURLE_WEIRD_SERVER_REPLY;
                if (RefusedDowngrade()) {
                    errorText = CInternetException::RedirectToHttpRefused(result).m_strText;
                    answerRefused = true;
                }
                if (head.InvalidLength()) {
                    // In libcurl's words for the lengths it refuses itself.
                    result = CURLE_WEIRD_SERVER_REPLY;
                    errorText = "Invalid Content-Length: " + *head.InvalidLength();
                    answerRefused = true;
                } else if (!finalHeadersIn && result == CURLE_OK) {
                    // libcurl takes a close inside the head for the end of
                    // an answer without body.
                    result = CURLE_PARTIAL_FILE;
                    errorText = AnswerFailure(result, AnswerFault::headCut).m_strText;
                } else if (!finalHeadersIn && result == CURLE_OUT_OF_MEMORY) {
                    errorText =
                        AnswerFailure(result, AnswerFault::headLineTooLong, kLongestHeaderLine).m_strText;
                    answerRefused = true;
                }
            }
        }
    }

    std::size_t Read(char* buffer, std::size_t count) {
        if (count == 0 || !attached)
            return 0;
        if (!codingsTaken)
            TakeCodings();
        if (decoder)
            return ReadDecoded(buffer, count);
        if (Held() == 0)
            Drive([this] { return Held() > 0; });
        if (Held() == 0) {
            CheckEnded();
            return 0;
        }
        const std::size_t n = std::min(count, Held());
        std::memcpy(buffer, hold.get() + holdBegin, n);
        holdBegin += n;
        return n;
    }

    // The transfer has ended: only without a failure, and with no more
    // bytes than its Content-Length, did the body end as its framing says.
    void CheckEnded() const {
        if (result != CURLE_OK)
            FailWithResult();
        if (bodyTooLong) {
            const auto length = head.ContentLength();
            throw AnswerFailure(CURLE_WEIRD_SERVER_REPLY, AnswerFault::bodyTooLong,
                                length ? std::to_string(*length) : std::string());
        }
    }

    // The body's codings, once, before its first byte is handed over.
    void TakeCodings() {
        codingsTaken = true;
        // libcurl undoes chunked alone and hands any other transfer coding
        // over as it came, which would put coded bytes on disk.
        if (const auto transfer = head.Values("Transfer-Encoding")) {
            const std::string other = OtherThanChunked(*transfer);
            if (!other.empty())
                throw AnswerFailure(CURLE_BAD_CONTENT_ENCODING, AnswerFault::unknownTransfer,
                                    MaskControlBytes(other));
        }
        const auto value = head.Values("Content-Encoding");
        if (!value)
            return;
        const BodyDecoder::Codings codings = BodyDecoder::Parse(*value);
        if (!codings.unknown.empty())
            throw AnswerFailure(CURLE_BAD_CONTENT_ENCODING, AnswerFault::unknownCoding,
                                MaskControlBytes(codings.unknown));
        if (codings.tooMany)
            throw AnswerFailure(CURLE_BAD_CONTENT_ENCODING, AnswerFault::tooManyCodings,
                                MaskControlBytes(*value));
        if (!codings.applied.empty())
            decoder = std::make_unique<BodyDecoder>(codings.applied);
    }

    // Decodes the held coded bytes straight into the reader's buffer. The
    // body is whole only when the decoder reached the end of every stream
    // and the transfer then ended as its framing says, with nothing more.
    std::size_t ReadDecoded(char* buffer, std::size_t count) {
        for (;;) {
            const BodyDecoder::Step step = decoder->Decode({hold.get() + holdBegin, Held()}, {buffer, count});
            holdBegin += step.consumed;
            switch (decoder->state()) {
            case BodyDecoder::State::damaged:
                throw AnswerFailure(CURLE_BAD_CONTENT_ENCODING, AnswerFault::codedBodyDamaged,
                                    decoder->CodingName(), MaskControlBytes(decoder->Damage()));
            case BodyDecoder::State::trailing:
                throw AnswerFailure(CURLE_BAD_CONTENT_ENCODING, AnswerFault::dataAfterCodedBody,
                                    decoder->CodingName());
            case BodyDecoder::State::going:
            case BodyDecoder::State::ended:
                break;
            }
            if (step.produced > 0)
                return step.produced;
            // Without output the decoder took every held byte, or has ended.
            assert(Held() == 0 || decoder->state() != BodyDecoder::State::going);
            Drive([this] { return Held() > 0; });
            if (Held() > 0)
                continue;
            CheckEnded();
            if (decoder->state() != BodyDecoder::State::ended)
                throw AnswerFailure(CURLE_PARTIAL_FILE, AnswerFault::codedBodyCut, decoder->CodingName());
            return 0;
        }
    }

    // The rest of an answer whose body is not taken (a 404 page that comes
    // after its head) is read and dropped when it is short and comes within
    // the idle time, so that one connection serves the whole run.
    void DrainShortRemainder() {
        if (finished || !finalHeadersIn || head.FramingUntrusted())
            return;
        long status = 0;
        if (curl_easy_getinfo(Easy(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || BodyIsTaken(status))
            return;
        if (const auto contentLength = head.ContentLength()) {
            curl_off_t received = 0;
            curl_easy_getinfo(Easy(), CURLINFO_SIZE_DOWNLOAD_T, &received);
            if (*contentLength - received > kDrainLimit)
                return;
        }
        const auto deadline = std::chrono::steady_clock::now() + handles.options.idleTimeout;
        auto pastDeadline = [&] { return std::chrono::steady_clock::now() >= deadline; };
        curl_off_t drained = 0;
        try {
            for (;;) {
                drained += static_cast<curl_off_t>(Held());
                holdBegin = holdEnd = 0;
                if (finished || drained > kDrainLimit || pastDeadline())
                    return;
                Drive([&] { return Held() > 0 || pastDeadline(); });
            }
        } catch (...) {
            // Whatever went wrong, the request is being closed anyway.
        }
    }

    void Detach() {
        if (!attached)
            return;
        assert(handles.busyWith == this);
        DrainShortRemainder();
        // An unfinished transfer is abandoned and its connection closed by libcurl.
        curl_multi_remove_handle(handles.multi.get(), Easy());
        curl_easy_setopt(Easy(), CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
        curl_easy_setopt(Easy(), CURLOPT_HEADERDATA, static_cast<void*>(nullptr));
        curl_easy_setopt(Easy(), CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
        curl_easy_setopt(Easy(), CURLOPT_DEBUGDATA, static_cast<void*>(nullptr));
        headerList.reset();
        hold.reset();
        holdBegin = holdEnd = 0;
        attached = false;
        handles.busyWith = nullptr;
    }

    CInternetSession::Handles& handles;
    const CrackedUrl server;
    const std::optional<Login>& credentials;
    const std::string target;
    std::string url;
    std::optional<ProxySetting> proxy;
    std::string noProxy;
    std::vector<std::string> requestHeaders;  // "Name: value"
    CurlHeaderList headerList;

    ResponseHead head;
    bool finalHeadersIn = false;  // by the head's rule, or because the body began

    std::unique_ptr<char[]> hold;  // body bytes received and not yet read
    std::size_t holdBegin = 0;
    std::size_t holdEnd = 0;
    bool paused = false;

    bool bodyTooLong = false;    // bytes came beyond the Content-Length
    std::int64_t bodyBytes = 0;  // of the latest answer, as they came
    bool credentialsSent = false;
    bool codingsTaken = false;
    std::unique_ptr<BodyDecoder> decoder;  // while the body comes in a content coding

    bool attached = false;
    bool finished = false;
    CURLcode result = CURLE_OK;
    std::string errorText;
    bool answerRefused = false;  // the result is the answer's fault, not the connection's
};

CHttpFile::CHttpFile(CHttpConnection& connection, std::string target)
    : m_transfer(std::make_unique<Transfer>(connection, std::move(target))) {}

CHttpFile::~CHttpFile() = default;

bool CHttpFile::AddRequestHeaders(const std::string& line) {
    const auto header = ParseRequestHeaderLine(line);
    if (!header)
        return false;
    const auto [name, value] = *header;
    Transfer& t = *m_transfer;
    if (t.attached || t.finished || t.HoldsHeader(name))
        return false;
    // A field without a value carries nothing; it is left out.
    if (value.empty())
        return false;
    t.requestHeaders.push_back(std::string(name) + ": " + std::string(value));
    return true;
}

void CHttpFile::SendRequest() {
    m_transfer->Send();
}

bool CHttpFile::QueryStatusCode(std::uint32_t& status) const {
    const Transfer& t = *m_transfer;
    if (!t.finalHeadersIn && !t.finished)
        return false;
    long code = 0;
    if (curl_easy_getinfo(t.Easy(), CURLINFO_RESPONSE_CODE, &code) != CURLE_OK || code <= 0)
        return false;
    status = static_cast<std::uint32_t>(code);
    return true;
}

bool CHttpFile::QueryInfo(const std::string& headerName, std::string& value) const {
    const auto found = m_transfer->head.Value(headerName);
    value = found.value_or(std::string());
    return found.has_value();
}

std::optional<std::int64_t> CHttpFile::ContentLength() const {
    return m_transfer->head.ContentLength();
}

bool CHttpFile::BodyDecoded() const {
    return m_transfer->head.BodyDecoded();
}

std::size_t CHttpFile::Read(char* buffer, std::size_t count) {
    return m_transfer->Read(buffer, count);
}

void CHttpFile::Close() {
    m_transfer->Detach();
}

bool CHttpFile::CredentialsSent() const {
    return m_transfer->credentialsSent;
}
