// SPDX-License-Identifier: MIT
#pragma once

#include "tests/support/Patience.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// A scriptable HTTP server on 127.0.0.1 and an ephemeral port, for one test
// fixture. It records every request head and counts the connections it
// accepted; a handler decides each reply, down to hostile bytes on the wire.
// Every wait inside it ends when the server stops, so the destructor returns
// promptly even while a reply stalls or a client holds a connection open.
class TestHttpServer {
public:
    struct Request {
        std::string requestLine;  // "GET /dir/a.dat HTTP/1.0"
        std::string method;
        std::string target;
        std::string version;
        std::vector<std::pair<std::string, std::string>> headers;  // in order, values trimmed
        std::string rawHead;  // every byte up to and including the blank line
        int connection = 0;   // 1 for the first accepted connection, 2 for the next...

        // The first header of that name (case-insensitive).
        std::optional<std::string> header(const std::string& name) const;
        std::size_t headerCount(const std::string& name) const;
    };

    struct Reply {
        enum class End {
            normal,  // keep the connection when both sides allow it, else close it
            close,   // close (FIN) after what was sent
            reset,   // abort the connection (RST) after what was sent
            stall,   // send nothing more and hold the connection until the client or the server goes
        };

        int status = 200;
        std::string statusLine;                // sent verbatim in place of "HTTP/1.0 <status> <reason>"
        std::vector<std::string> headerLines;  // raw lines without their CR LF, sent as given
        std::string body;
        // Adds "Content-Length: <body size>" unless headerLines hold one already
        // (never to a 1xx, 204 or 304 answer).
        bool autoContentLength = true;
        // Allows keep-alive when the request asks for it ("Connection: keep-alive").
        bool keepAlive = true;
        bool sendHead = true;              // false: nothing at all is sent before `end`
        std::string rawHead;               // when set, sent verbatim as the whole head
        std::vector<std::string> interim;  // raw 1xx responses sent before the head
        std::size_t chunkSize = 0;         // body in pieces of this size; 0 for one piece
        std::chrono::milliseconds chunkDelay{0};
        std::optional<std::size_t> bodyLimit;  // send only this many body bytes
        // Runs in the server's thread once the body is out, and may wait for
        // the test; `late` goes out after it, then afterLate runs: bytes that
        // come later than the answer's end, at a moment the test chooses.
        std::function<void()> afterBody;
        std::string late;
        std::function<void()> afterLate;
        End end = End::normal;

        static Reply Ok(std::string body, std::string lastModified = {});
        static Reply Status(int status);
        static Reply Redirect(int status, std::string location);
        static Reply Stall();  // accepts the request and never answers
        Reply& header(std::string line);
    };

    using Handler = std::function<Reply(const Request&)>;

    struct ServedFile {
        std::string body;
        std::string lastModified;  // empty: no Last-Modified header
    };
    // Serves each target of the map: 304 when If-Modified-Since equals the
    // file's Last-Modified, else 200 with the body; 404 for other targets.
    static Handler ServeFiles(std::map<std::string, ServedFile> files);

    // Listens at once; with no handler every request gets 404.
    explicit TestHttpServer(Handler handler = {});
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    void setHandler(Handler handler);
    std::uint16_t port() const { return m_port; }
    std::string baseUrl() const;                       // "http://127.0.0.1:PORT/"
    std::string url(const std::string& target) const;  // target starts with '/'

    std::vector<Request> requests() const;
    std::size_t requestCount() const;
    int connectionCount() const { return m_connections.load(); }
    // Waits at most timeout for the count; true once reached.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds timeout = kPatience) const;

    // Stops listening (the port then refuses connections), ends every
    // connection and joins the threads. Idempotent.
    void stop();

private:
    void acceptLoop();
    void serveConnection(int fd, int number);
    bool readHead(int fd, std::string& pending, std::string& head);
    bool sendAll(int fd, const std::string& bytes);
    bool sendReply(int fd, const Request& request, const Reply& reply, bool& keep);
    bool pause(std::chrono::milliseconds delay);
    void holdUntilGone(int fd);
    Reply answer(const Request& request);

    int m_listenFd = -1;
    int m_stopFd = -1;  // an eventfd that turns readable when the server stops
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_connections{0};

    mutable std::mutex m_mutex;  // guards the fields below
    Handler m_handler;
    std::vector<Request> m_requests;
    std::vector<std::thread> m_connectionThreads;

    std::mutex m_handlerCall;  // handlers run one at a time
    std::thread m_acceptThread;
    std::promise<void> m_polling;  // the accept thread reached its first poll
};
