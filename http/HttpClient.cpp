// SPDX-License-Identifier: MIT
#include "http/HttpClient.h"

#include "failure/Exceptions.h"
#include "http/CurlHandles.h"
#include "http/HeaderRules.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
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

// A transfer that receives fewer bytes than this in the idle time has stalled.
constexpr long kStallBytes = 1024;

// The most of an answer's remainder that is read and dropped when its body
// is not taken, so that its connection serves the next request.
constexpr curl_off_t kDrainLimit = 64 * 1024;

// libcurl measures a rate, in bytes per second: the least whole rate at which
// the idle time brings kStallBytes.
long LowSpeedLimit(std::chrono::seconds idle) {
    const long seconds = std::max<long>(1, static_cast<long>(idle.count()));
    return (kStallBytes + seconds - 1) / seconds;
}

void InitCurlOnce() {
    // Never cleaned up: other threads' handles may outlive any one session.
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (result != CURLE_OK)
        throw CInternetException(result, curl_easy_strerror(result));
}

// Headers every request carries; a line naming one of them is not new.
constexpr std::array<std::string_view, 3> kOwnHeaders = {"Host", "User-Agent", "Connection"};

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
            // Fewer than kStallBytes in the idle time fails the transfer, so
            // a trickling body cannot hold a run for ever; a transfer paused
            // by the reader is exempt from this check.
            set(CURLOPT_LOW_SPEED_LIMIT, LowSpeedLimit(options.idleTimeout));
            set(CURLOPT_LOW_SPEED_TIME, std::max<long>(1, static_cast<long>(options.idleTimeout.count())));
            set(CURLOPT_SSL_VERIFYPEER, 1L);
            set(CURLOPT_SSL_VERIFYHOST, 2L);
            // CAINFO replaces the bundle file; the system's CA folder stays in force.
            if (!options.caFile.empty())
                set(CURLOPT_CAINFO, options.caFile.c_str());
            set(CURLOPT_BUFFERSIZE, static_cast<long>(kReceiveSize));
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
    : m_session(session), m_server(std::move(server)) {}

// One request's state. libcurl's callbacks point into it, so it never moves.
struct CHttpFile::Transfer {
    Transfer(CHttpConnection& connection, std::string requestTarget)
        : handles(connection.session().handles()), server(connection.server()),
          target(std::move(requestTarget)) {}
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

    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
        auto& self = *static_cast<Transfer*>(user);
        const std::size_t bytes = size * count;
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
        return bytes;
    }

    // False when the response's framing cannot be trusted.
    bool TakeHeaderLine(std::string_view line) {
        if (line.substr(0, 5) == "HTTP/") {
            // A new response (1xx, a redirect's target): only the last one counts.
            responseHeaders.clear();
            sawLocation = false;
            contentLength.reset();
            invalidLength.reset();
            statusLineCode = 0;
            curl_easy_getinfo(Easy(), CURLINFO_RESPONSE_CODE, &statusLineCode);
            return true;
        }
        if (TrimHeaderSpace(line).empty()) {
            long status = 0;
            curl_easy_getinfo(Easy(), CURLINFO_RESPONSE_CODE, &status);
            const bool followed = status >= 300 && status < 400 && status != 304 && sawLocation;
            const bool isFinal = status >= 200 && !followed;
            if (invalidLength) {
                // The body's framing cannot be trusted. Only a 200's body is
                // taken, so only there does it fail; after any other final
                // answer the transfer ends here, which closes the connection,
                // and the run goes on with the status.
                framingUntrusted = true;
                if (isFinal && status != 200)
                    finalHeadersIn = true;
                return false;
            }
            if (isFinal)
                finalHeadersIn = true;
            return true;
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos)
            return true;
        const std::string_view name = TrimHeaderSpace(line.substr(0, colon));
        const std::string_view value = TrimHeaderSpace(line.substr(colon + 1));
        responseHeaders.emplace_back(std::string(name), std::string(value));
        if (EqualsNoCase(name, "Location"))
            sawLocation = true;
        if (EqualsNoCase(name, "Content-Length") && !invalidLength &&
            !TakeContentLengthField(value, contentLength)) {
            // Shown in the log: control bytes from the server never reach a terminal.
            invalidLength = MaskControlBytes(value);
        }
        return true;
    }

    bool HoldsHeader(std::string_view name) const {
        if (std::any_of(kOwnHeaders.begin(), kOwnHeaders.end(),
                        [&](auto own) { return EqualsNoCase(own, name); }))
            return true;
        return std::any_of(requestHeaders.begin(), requestHeaders.end(), [&](const std::string& line) {
            return EqualsNoCase(std::string_view(line).substr(0, line.find(':')), name);
        });
    }

    [[noreturn]] void Fail(CURLcode code) { throw CInternetException(code, handles.ErrorText(code)); }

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

        CurlHeaderList list;
        auto append = [&](const std::string& line) {
            curl_slist* grown = curl_slist_append(list.get(), line.c_str());
            if (!grown)
                Fail(CURLE_OUT_OF_MEMORY);
            list.release();
            list.reset(grown);
        };
        // HTTP/1.0 closes after every answer unless asked to keep the connection.
        append("Connection: keep-alive");
        append("Accept:");  // libcurl's default Accept line, which nothing here asks for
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

        CURL* h = Easy();
        Check(curl_easy_setopt(h, CURLOPT_URL, url.c_str()));
        Check(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get()));
#if LIBCURL_VERSION_NUM >= 0x075500
        Check(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, protocols));
        Check(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, protocols));
#else
        const long mask = tls ? CURLPROTO_HTTPS : (CURLPROTO_HTTP | CURLPROTO_HTTPS);
        Check(curl_easy_setopt(h, CURLOPT_PROTOCOLS, mask));
        Check(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS, mask));
        (void)protocols;
#endif
        Check(curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader));
        Check(curl_easy_setopt(h, CURLOPT_HEADERDATA, this));
        Check(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Transfer::OnBody));
        Check(curl_easy_setopt(h, CURLOPT_WRITEDATA, this));

        CheckMulti(curl_multi_add_handle(handles.multi.get(), h));
        attached = true;
        handles.busyWith = this;

        Drive([this] { return finalHeadersIn; });
        // libcurl refuses some header values itself ("Content-Length: abc"),
        // after the status line. Any final status but 200 is answered by
        // its status alone, so the run goes on with it; the transfer has
        // ended, and with it the connection.
        if (finished && result == CURLE_WEIRD_SERVER_REPLY && !finalHeadersIn && statusLineCode >= 200 &&
            statusLineCode != 200) {
            finalHeadersIn = true;
            framingUntrusted = true;
        }
        // A failure after the final headers belongs to the body: Read raises it.
        if (finished && result != CURLE_OK && !finalHeadersIn)
            throw CInternetException(result, errorText);
    }

    // Runs the transfer until ready() holds or it has finished.
    template <typename Ready>
    void Drive(Ready ready) {
        if (paused) {
            paused = false;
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
                finished = true;
                result = message->data.result;
                errorText = result == CURLE_OK ? std::string() : handles.ErrorText(result);
                if (invalidLength) {
                    // In libcurl's words for the lengths it refuses itself.
                    result = CURLE_WEIRD_SERVER_REPLY;
                    errorText = "Invalid Content-Length: " + *invalidLength;
                }
            }
        }
    }

    std::size_t Read(char* buffer, std::size_t count) {
        if (count == 0 || !attached)
            return 0;
        if (Held() == 0)
            Drive([this] { return Held() > 0; });
        if (Held() == 0) {
            if (result != CURLE_OK)
                throw CInternetException(result, errorText);
            return 0;
        }
        const std::size_t n = std::min(count, Held());
        std::memcpy(buffer, hold.get() + holdBegin, n);
        holdBegin += n;
        return n;
    }

    // The rest of an answer whose body is not taken (a 404 page that comes
    // after its head) is read and dropped when it is short and comes within
    // the idle time, so that one connection serves the whole run.
    void DrainShortRemainder() {
        if (finished || !finalHeadersIn || framingUntrusted)
            return;
        long status = 0;
        if (curl_easy_getinfo(Easy(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status == 200)
            return;
        if (contentLength) {
            curl_off_t received = 0;
            curl_easy_getinfo(Easy(), CURLINFO_SIZE_DOWNLOAD_T, &received);
            // Lengths of more digits than this are far over the limit anyway.
            if (contentLength->size() > 15 || std::stoll(*contentLength) - received > kDrainLimit)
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
        DrainShortRemainder();
        // An unfinished transfer is abandoned and its connection closed by libcurl.
        curl_multi_remove_handle(handles.multi.get(), Easy());
        curl_easy_setopt(Easy(), CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
        curl_easy_setopt(Easy(), CURLOPT_HEADERDATA, static_cast<void*>(nullptr));
        curl_easy_setopt(Easy(), CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
        headerList.reset();
        hold.reset();
        holdBegin = holdEnd = 0;
        attached = false;
        handles.busyWith = nullptr;
    }

    CInternetSession::Handles& handles;
    const CrackedUrl server;
    const std::string target;
    std::string url;
    std::vector<std::string> requestHeaders;  // "Name: value"
    CurlHeaderList headerList;

    std::vector<std::pair<std::string, std::string>> responseHeaders;  // of the latest response
    bool sawLocation = false;
    bool finalHeadersIn = false;
    std::optional<std::string> contentLength;  // of the latest response, without leading zeros
    std::optional<std::string> invalidLength;  // the first Content-Length value refused
    bool framingUntrusted = false;             // the answer's end cannot be known: its connection is not kept
    long statusLineCode = 0;                   // of the latest status line

    std::unique_ptr<char[]> hold;  // body bytes received and not yet read
    std::size_t holdBegin = 0;
    std::size_t holdEnd = 0;
    bool paused = false;

    bool attached = false;
    bool finished = false;
    CURLcode result = CURLE_OK;
    std::string errorText;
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
    for (const auto& [name, text] : m_transfer->responseHeaders) {
        if (EqualsNoCase(name, headerName)) {
            value = text;
            return true;
        }
    }
    value.clear();
    return false;
}

std::size_t CHttpFile::Read(char* buffer, std::size_t count) {
    return m_transfer->Read(buffer, count);
}

void CHttpFile::Close() {
    m_transfer->Detach();
}
