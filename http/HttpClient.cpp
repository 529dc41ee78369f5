// SPDX-License-Identifier: MIT
#include "http/HttpClient.h"

#include "failure/Exceptions.h"
#include "http/BodyReader.h"
#include "http/Credentials.h"
#include "http/CurlHandles.h"
#include "http/CurlPump.h"
#include "http/ExcessWatch.h"
#include "http/HeaderRules.h"
#include "http/RequestPlan.h"
#include "http/ResponseHead.h"
#include "http/SessionHandles.h"
#include "http/TransferConnection.h"
#include "http/TransferEnding.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace {

// The most of an answer's remainder that is read and dropped when its body
// is not taken, so that its connection serves the next request.
constexpr curl_off_t kDrainLimit = 64 * 1024;

bool NamesToken(std::string_view list, std::string_view token) {
    for (std::size_t at = 0; at <= list.size();) {
        const std::size_t comma = std::min(list.find(',', at), list.size());
        if (EqualsNoCase(TrimHeaderSpace(list.substr(at, comma - at)), token))
            return true;
        at = comma + 1;
    }
    return false;
}

}  // namespace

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

// One request: its plan, the pump that moves it, the heads as they come and
// the final answer's body. libcurl's callbacks point into it, so it never
// moves. A challenge libcurl answers again, a redirect it follows, an
// interim answer: each new answer starts a new count of its own body.
struct CHttpFile::Transfer final : CurlPump::Sink {
    Transfer(CHttpConnection& connection, std::string requestTarget)
        : handles(connection.session().handles()), server(connection.server()),
          credentials(connection.credentials()), target(std::move(requestTarget)) {}
    ~Transfer() { Close(); }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    CURL* Easy() const { return handles.easy.get(); }

    bool Running() const { return pump.Started() && !pump.Finished(); }

    // Excess seen once the transfer ended leaves the connection kept: it is
    // shut, so that no answer is read from what it holds.
    void TakeExcess() {
        if (!answerBody.Excess())
            return;
        if (!pump.Finished()) {
            curl_easy_setopt(Easy(), CURLOPT_FORBID_REUSE, 1L);
            return;
        }
        link.ShutKept();
    }

    bool TakeHeaderLine(std::string_view line) override {
        long status = 0;
        curl_easy_getinfo(Easy(), CURLINFO_RESPONSE_CODE, &status);
        const bool statusLine = line.substr(0, 5) == "HTTP/";
        const auto ending = head.LastEnding();
        link.TakeHeadLine(line.size(), statusLine && (ending == ResponseHead::Ending::Followed ||
                                                      ending == ResponseHead::Ending::Challenged));
        if (statusLine) {
            // Only the last answer's body is taken: a redirect's own excess is not its.
            answerBody = ExcessWatch{};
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

    void TakeBodyBytes(std::string_view bytes) override {
        head.TakeExchangeGoesOn();
        finalHeadersIn = true;
        const auto length = FramingLength();
        answerBody.TakeBody(bytes.size(), length);
        // Once the body is whole, bytes beyond the Content-Length make it too
        // long: waiting on the connection, or taken from it by libcurl in
        // the read that ended the body, which it drops without a word.
        if (answerBody.Whole(length)) {
            answerBody.TakeLook(length, link.Socket(Running()), false);
            if (const auto wire = link.BytesAfterHeads(Running()))
                answerBody.TakeWire(length, *wire);
        }
        // The next answer is not read from them.
        TakeExcess();
    }

    void TakeDone(CURLcode result) override {
        curl_socket_t socket = CURL_SOCKET_BAD;
        curl_easy_getinfo(Easy(), CURLINFO_ACTIVESOCKET, &socket);
        handles.lastSocket = socket;
        if (result == CURLE_OK) {
            head.TakeExchangeGoesOn();
            finalHeadersIn = finalHeadersIn || head.FinalIn();
            answerBody.TakeLook(FramingLength(), socket, AnswerKeepsConnection());
            TakeExcess();
        }
        doneText = result == CURLE_OK ? std::string() : ErrorText(result);
        downgradeRefused = RefusedDowngrade(result);
        curl_off_t connectTime = 0;
        curl_easy_getinfo(Easy(), CURLINFO_CONNECT_TIME_T, &connectTime);
        connected = connectTime > 0;
    }

    // libcurl's text, with the proxy's URL as given shown without its user part.
    std::string ErrorText(CURLcode code) const override {
        std::string text = handles.ErrorText(code);
        return plan.proxy ? HideProxyUserPart(std::move(text), plan.proxy->url) : text;
    }

    // The Content-Length when it frames the body; a transfer coding frames
    // it otherwise.
    std::optional<std::int64_t> FramingLength() const {
        return head.HasTransferEncoding() ? std::nullopt : head.ContentLength();
    }

    // The heads and bodies go on the wire as they are: plain HTTP, straight
    // or through a proxy spoken to in plain HTTP (a URL without a scheme is
    // one, as libcurl takes it).
    bool PlainOnTheWire() const {
        if (server.scheme != "http")
            return false;
        if (!plan.proxy)
            return true;
        const std::string_view url = plan.proxy->url;
        const std::size_t colon = url.find("://");
        return colon == std::string_view::npos || EqualsNoCase(url.substr(0, colon), "http");
    }

    bool AnswerKeepsConnection() const {
        long version = 0;
        curl_easy_getinfo(Easy(), CURLINFO_HTTP_VERSION, &version);
        const std::string connection = head.Values("Connection").value_or(std::string());
        if (version == CURL_HTTP_VERSION_1_0)
            return NamesToken(connection, "keep-alive");
        return version == CURL_HTTP_VERSION_1_1 && !NamesToken(connection, "close");
    }

    // Over TLS the first URL is https, which is allowed: a protocol refused
    // there is one a redirect led to. libcurl's own text would only say that
    // it does not support http.
    bool RefusedDowngrade(CURLcode result) const {
        if (result != CURLE_UNSUPPORTED_PROTOCOL || server.scheme != "https")
            return false;
        char* effective = nullptr;
        if (curl_easy_getinfo(Easy(), CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || !effective)
            return false;
        const std::string_view scheme(effective, std::strlen(effective));
        return scheme.size() >= 5 && EqualsNoCase(scheme.substr(0, 5), "http:");
    }

    TransferFacts Facts(bool beforeFinalHead) const {
        TransferFacts facts;
        facts.result = pump.Result();
        facts.clientText = doneText;
        facts.finalHeadIn = finalHeadersIn;
        facts.invalidLength = head.InvalidLength();
        facts.downgradeRefused = downgradeRefused;
        facts.excess = answerBody.Excess();
        facts.contentLength = head.ContentLength();
        facts.beforeFinalHead = beforeFinalHead;
        facts.connected = connected;
        return facts;
    }

    [[noreturn]] void Raise(const TransferEnd& end) const {
        if (end.cause == EndCause::notReached && plan.proxy)
            throw CInternetException::ProxyNotReached(end.code, ProxyDisplayName(plan.proxy->url),
                                                      plan.proxy->variable, end.text);
        CInternetException failure(end.code, end.text);
        failure.m_bAnswerRefused = end.cause == EndCause::answer;
        // A connection lost once made is for a later run to try again, as
        // one never made is; the part that came is kept for it.
        failure.m_bNotReached = end.cause == EndCause::connectionLost || end.cause == EndCause::notReached;
        throw failure;
    }

    // The pump has nothing more: only when the transfer ended as its framing
    // says, with nothing on the connection beyond the body, did the body end.
    void CheckEnded() {
        if (pump.Result() == CURLE_OK) {
            answerBody.TakeLook(FramingLength(), link.Socket(false), false);
            TakeExcess();
        }
        const TransferEnd end = ClassifyEnd(Facts(false));
        if (end.cause != EndCause::none)
            Raise(end);
    }

    void Check(CURLcode code) const {
        if (code != CURLE_OK)
            throw CInternetException(code, ErrorText(code));
    }

    void Send() {
        if (sent)
            throw std::logic_error("request sent twice");
        if (handles.busyWith)
            throw std::logic_error("another request of the session is still open");
        sent = true;
        plan = PlanRequest(server, target, callerHeaders, credentials, handles.options.environment);
        CurlHeaderList list;
        for (const std::string& line : plan.headerLines) {
            curl_slist* grown = curl_slist_append(list.get(), line.c_str());
            if (!grown)
                Check(CURLE_OUT_OF_MEMORY);
            // The grown list owns the old one's nodes.
            (void)list.release();
            list.reset(grown);
        }
        headerList = std::move(list);

        CURL* h = Easy();
        // "" tells libcurl to use no proxy.
        Check(curl_easy_setopt(h, CURLOPT_PROXY, plan.proxy ? plan.proxy->url.c_str() : ""));
        Check(curl_easy_setopt(h, CURLOPT_NOPROXY, plan.noProxy.c_str()));
        Check(curl_easy_setopt(h, CURLOPT_URL, plan.url.c_str()));
        // Nothing goes before the server's challenge names its scheme, and
        // Digest is taken where offered: a password is never sent as Basic
        // to a server that asks for Digest. libcurl keeps the scheme it
        // chose for the later requests, and sends credentials to no other
        // host, port or scheme a redirect leads to.
        const std::optional<Login>& login = plan.credentials;
        Check(curl_easy_setopt(h, CURLOPT_USERNAME, login ? login->login.c_str() : nullptr));
        Check(curl_easy_setopt(h, CURLOPT_PASSWORD, login ? login->password.c_str() : nullptr));
        Check(curl_easy_setopt(h, CURLOPT_HTTPAUTH,
                               static_cast<unsigned long>(CURLAUTH_BASIC | CURLAUTH_DIGEST)));
        credentialsSent = login && handles.challengeAnswered;
        Check(
            curl_easy_setopt(h, CURLOPT_HTTP_VERSION,
                             static_cast<long>(plan.http11 ? CURL_HTTP_VERSION_1_1 : CURL_HTTP_VERSION_1_0)));
        // Bytes that came on the kept connection after its last answer ended
        // would be read as this answer's: a fresh connection instead.
        Check(curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, link.TakeRequestStart(PlainOnTheWire()) ? 1L : 0L));
        Check(curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 0L));
        Check(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList.get()));
        Check(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, plan.protocols.c_str()));
        Check(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, plan.protocols.c_str()));
        pump.Start();

        pump.Drive([this] { return finalHeadersIn; });
        // Drive stops at the final head or at the transfer's end.
        assert(finalHeadersIn || pump.Finished());
        if (!pump.Finished() || finalHeadersIn)
            return;
        // libcurl refuses some header values itself ("Content-Length: abc"),
        // after the status line. Any final status but 200 is answered by its
        // status alone, so the run goes on with it; the transfer has ended,
        // and with it the connection.
        const bool refused = pump.Result() == CURLE_WEIRD_SERVER_REPLY || head.InvalidLength();
        if (refused && head.TakeRefusal()) {
            finalHeadersIn = true;
            return;
        }
        // A failure after the final headers belongs to the body: Read raises it.
        const TransferEnd end = ClassifyEnd(Facts(true));
        if (end.cause != EndCause::none)
            Raise(end);
        // Framing that cannot be trusted ended the transfer, and with it the
        // connection: nothing of that answer is drained or reused.
        assert(!head.FramingUntrusted() || pump.Finished());
    }

    // The rest of an answer whose body is not taken (a 404 page that comes
    // after its head) is read and dropped when it is short and comes within
    // the idle time, so that one connection serves the whole run.
    void DrainShortRemainder() {
        if (pump.Finished() || !finalHeadersIn || head.FramingUntrusted())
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
                drained += static_cast<curl_off_t>(pump.DropWaiting());
                if (pump.Finished() || drained > kDrainLimit || pastDeadline())
                    return;
                pump.Drive([&] { return pump.Waiting() != 0 || pastDeadline(); });
            }
        } catch (...) {
            // Whatever went wrong, the request is being closed anyway.
        }
    }

    void Close() {
        if (!pump.Started())
            return;
        DrainShortRemainder();
        pump.Stop();
        curl_easy_setopt(Easy(), CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
        headerList.reset();
    }

    CInternetSession::Handles& handles;
    const CrackedUrl server;
    const std::optional<Login>& credentials;
    const std::string target;
    CallerHeaders callerHeaders;
    RequestPlan plan;
    CurlHeaderList headerList;
    bool sent = false;

    ResponseHead head;
    bool finalHeadersIn = false;  // by the head's rule, or because the body began
    ExcessWatch answerBody;       // of the latest answer
    bool credentialsSent = false;
    TransferConnection link{handles, Easy()};

    // How libcurl ended the transfer, taken as it did.
    std::string doneText;
    bool downgradeRefused = false;
    bool connected = false;

    CurlPump pump{handles, *this};
    BodyReader reader{pump, head, [this] { CheckEnded(); }};
};

CHttpFile::CHttpFile(CHttpConnection& connection, std::string target)
    : m_transfer(std::make_unique<Transfer>(connection, std::move(target))) {}

CHttpFile::~CHttpFile() = default;

bool CHttpFile::AddRequestHeaders(const std::string& line) {
    Transfer& t = *m_transfer;
    return !t.sent && t.callerHeaders.Add(line);
}

void CHttpFile::SendRequest() {
    m_transfer->Send();
}

bool CHttpFile::QueryStatusCode(std::uint32_t& status) const {
    const Transfer& t = *m_transfer;
    if (!t.finalHeadersIn && !t.pump.Finished())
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
    return m_transfer->reader.Read(buffer, count);
}

std::size_t CHttpFile::ReadInPlace(std::span<char> room, std::size_t count) {
    return m_transfer->reader.ReadInPlace(room, count);
}

void CHttpFile::Close() {
    m_transfer->Close();
}

bool CHttpFile::CredentialsSent() const {
    return m_transfer->credentialsSent;
}
