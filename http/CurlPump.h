// SPDX-License-Identifier: MIT
#pragma once

#include "http/HttpClient.h"

#include <curl/curl.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

// Moves one transfer of the session's easy handle through its multi handle:
// header lines and body bytes go to a sink as libcurl hands them, body bytes
// wait in a holding buffer of one receive until read, and a full buffer
// pauses the transfer until the reader catches up. Knows nothing of HTTP.
class CurlPump {
public:
    class Sink {
    public:
        // False ends the transfer.
        virtual bool TakeHeaderLine(std::string_view line) = 0;
        // Bytes that were just held.
        virtual void TakeBodyBytes(std::string_view bytes) = 0;
        // Once, as libcurl reports the transfer done.
        virtual void TakeDone(CURLcode result) = 0;
        // libcurl's words for a failure, as the request shows them.
        virtual std::string ErrorText(CURLcode code) const = 0;

    protected:
        Sink() = default;
        ~Sink() = default;
        Sink(const Sink&) = default;
        Sink& operator=(const Sink&) = default;
    };

    CurlPump(CInternetSession::Handles& handles, Sink& sink);
    ~CurlPump();
    CurlPump(const CurlPump&) = delete;
    CurlPump& operator=(const CurlPump&) = delete;

    CURL* Easy() const;
    // Points libcurl's callbacks here and puts the easy handle, its options
    // set, into the multi handle. Raises CInternetException.
    void Start();
    // Runs the transfer until ready() holds or it has finished. Calls the
    // session's wait callback between polls, which may throw. A transfer
    // that ended while paused lost the piece libcurl kept for it: that
    // raises CInternetException with libcurl's failure, or a cut.
    void Drive(const std::function<bool()>& ready);
    // Takes the easy handle out of the multi handle (an unfinished transfer
    // is abandoned, and libcurl closes its connection) and lets it go.
    void Stop();

    bool Started() const { return m_started; }
    bool Finished() const { return m_finished; }
    CURLcode Result() const { return m_result; }

    std::string_view Held() const { return {m_hold.get() + m_holdBegin, m_holdEnd - m_holdBegin}; }
    void Consume(std::size_t count) { m_holdBegin += count; }

    // Body bytes may land straight in the reader's own buffer instead of
    // the holding one, which saves a copy of each: zone is where they may
    // go until WithdrawLanding. Bytes landed and not yet taken come before
    // the held ones; they stay where they landed, so a new zone is taken
    // only when it starts where they are (or none are waiting). Returns
    // whether it was taken.
    bool OfferLanding(std::span<char> zone);
    void WithdrawLanding() { m_zoneOpen = false; }
    std::string_view Landed() const { return {m_zone + m_landBegin, m_landEnd - m_landBegin}; }
    void ConsumeLanded(std::size_t count) { m_landBegin += count; }
    // Landed and held bytes, in that order, counted.
    std::size_t Waiting() const { return (m_landEnd - m_landBegin) + (m_holdEnd - m_holdBegin); }
    // Forgets the waiting bytes without reading them (a landing zone may be
    // gone by then); returns how many there were.
    std::size_t DropWaiting();

private:
    static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user);
    static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user);
    std::size_t TakeBody(const char* data, std::size_t bytes);
    void CollectFinished();
    void CheckMulti(CURLMcode code) const;
    [[noreturn]] void Fail(CURLcode code) const;

    CInternetSession::Handles& m_handles;
    Sink& m_sink;
    std::unique_ptr<char[]> m_hold;  // body bytes received and not yet read
    std::size_t m_holdBegin = 0;
    std::size_t m_holdEnd = 0;
    char* m_zone = nullptr;  // the reader's buffer where bytes may land
    std::size_t m_zoneSize = 0;
    std::size_t m_landBegin = 0;
    std::size_t m_landEnd = 0;
    bool m_zoneOpen = false;
    bool m_paused = false;
    bool m_started = false;
    bool m_finished = false;
    CURLcode m_result = CURLE_OK;
};
