// SPDX-License-Identifier: MIT
#include "http/CurlPump.h"

#include "failure/Exceptions.h"
#include "http/SessionHandles.h"

#include <cassert>
#include <cstring>
#include <stdexcept>

namespace {

// The longest a transfer waits before the session's wait callback runs.
constexpr int kPollMilliseconds = 100;

}  // namespace

CurlPump::CurlPump(CInternetSession::Handles& handles, Sink& sink) : m_handles(handles), m_sink(sink) {}

CurlPump::~CurlPump() {
    Stop();
}

CURL* CurlPump::Easy() const {
    return m_handles.easy.get();
}

std::size_t CurlPump::OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto& self = *static_cast<CurlPump*>(user);
    const std::size_t bytes = size * count;
    // Lines come only while the transfer runs in the multi handle.
    assert(self.m_started && !self.m_finished);
    // Fewer bytes than given make libcurl end the transfer.
    return self.m_sink.TakeHeaderLine(std::string_view(data, bytes)) ? bytes : 0;
}

std::size_t CurlPump::OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    return static_cast<CurlPump*>(user)->TakeBody(data, size * count);
}

bool CurlPump::OfferLanding(std::span<char> zone) {
    if (m_landBegin != m_landEnd && m_zone + m_landBegin != zone.data())
        return false;
    const std::size_t waiting = m_landEnd - m_landBegin;
    assert(waiting <= zone.size() && "landed bytes lie within the zone that starts at them");
    m_zone = zone.data();
    m_zoneSize = zone.size();
    m_landBegin = 0;
    m_landEnd = waiting;
    m_zoneOpen = true;
    return true;
}

std::size_t CurlPump::DropWaiting() {
    const std::size_t count = Waiting();
    m_landBegin = m_landEnd = 0;
    m_holdBegin = m_holdEnd = 0;
    return count;
}

std::size_t CurlPump::TakeBody(const char* data, std::size_t bytes) {
    if (m_holdBegin == m_holdEnd)
        m_holdBegin = m_holdEnd = 0;
    // Held bytes come first: nothing lands until they have been read.
    if (m_zoneOpen && m_holdEnd == 0 && bytes <= m_zoneSize - m_landEnd) {
        std::memcpy(m_zone + m_landEnd, data, bytes);
        m_landEnd += bytes;
        m_sink.TakeBodyBytes(std::string_view(data, bytes));
        return bytes;
    }
    if (bytes > kReceiveSize - m_holdEnd) {
        if (m_holdEnd == 0)
            return 0;  // more than one receive: cannot happen, fail rather than grow
        // Back-pressure: libcurl keeps this piece and stops receiving until resumed.
        m_paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    std::memcpy(m_hold.get() + m_holdEnd, data, bytes);
    m_holdEnd += bytes;
    m_sink.TakeBodyBytes(std::string_view(data, bytes));
    return bytes;
}

void CurlPump::Fail(CURLcode code) const {
    throw CInternetException(code, m_sink.ErrorText(code));
}

void CurlPump::CheckMulti(CURLMcode code) const {
    if (code != CURLM_OK && code != CURLM_CALL_MULTI_PERFORM)
        throw CInternetException(code, curl_multi_strerror(code));
}

void CurlPump::Start() {
    if (m_handles.busyWith)
        throw std::logic_error("another request of the session is still open");
    m_hold = std::make_unique<char[]>(kReceiveSize);
    m_handles.errorBuffer[0] = '\0';
    CURL* h = Easy();
    for (const CURLcode rc : {curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &CurlPump::OnHeader),
                              curl_easy_setopt(h, CURLOPT_HEADERDATA, this),
                              curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CurlPump::OnBody),
                              curl_easy_setopt(h, CURLOPT_WRITEDATA, this)})
        if (rc != CURLE_OK)
            Fail(rc);
    CheckMulti(curl_multi_add_handle(m_handles.multi.get(), h));
    m_started = true;
    m_handles.busyWith = this;
}

void CurlPump::Drive(const std::function<bool()>& ready) {
    // Only a transfer in the multi handle moves; the session has one at a time.
    assert(m_started && m_handles.busyWith == this);
    if (m_paused) {
        m_paused = false;
        // A transfer that ended while paused holds no kept piece: only a
        // failure ends it then, and that failure, not a refused resume, is
        // what happened.
        if (m_finished) {
            if (m_result != CURLE_OK)
                return;
            Fail(CURLE_PARTIAL_FILE);
        }
        // May hand the kept piece to OnBody at once, which may pause again.
        const CURLcode rc = curl_easy_pause(Easy(), CURLPAUSE_CONT);
        if (rc != CURLE_OK)
            Fail(rc);
    }
    for (;;) {
        if (ready() || m_finished)
            return;
        int running = 0;
        CheckMulti(curl_multi_perform(m_handles.multi.get(), &running));
        CollectFinished();
        if (ready() || m_finished)
            return;
        // Returns early on socket activity or on libcurl's own timers (time-outs).
        CheckMulti(curl_multi_poll(m_handles.multi.get(), nullptr, 0, kPollMilliseconds, nullptr));
        // Outside every libcurl call, so the callback may throw.
        if (m_handles.onWait)
            m_handles.onWait();
    }
}

void CurlPump::CollectFinished() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(m_handles.multi.get(), &left)) {
        if (message->msg != CURLMSG_DONE || message->easy_handle != Easy())
            continue;
        // libcurl reports a transfer done once, and only while it is in the multi handle.
        assert(m_started && !m_finished);
        m_finished = true;
        m_result = message->data.result;
        m_sink.TakeDone(m_result);
    }
}

void CurlPump::Stop() {
    if (!m_started)
        return;
    assert(m_handles.busyWith == this);
    curl_multi_remove_handle(m_handles.multi.get(), Easy());
    curl_easy_setopt(Easy(), CURLOPT_HEADERDATA, static_cast<void*>(nullptr));
    curl_easy_setopt(Easy(), CURLOPT_WRITEDATA, static_cast<void*>(nullptr));
    m_hold.reset();
    m_holdBegin = m_holdEnd = 0;
    m_zoneOpen = false;
    m_zone = nullptr;
    m_zoneSize = m_landBegin = m_landEnd = 0;
    m_started = false;
    m_handles.busyWith = nullptr;
}
