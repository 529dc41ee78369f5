// SPDX-License-Identifier: MIT
#include "tests/support/TestHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace {

// Accepts loopback connections in one thread and serves each in a thread of its own: read a head,
// parse and record it, ask the handler, send the reply, and repeat while the connection is kept.
// The sockets do not block; threads wait in poll on their socket together with m_stopFd, so one
// write to that eventfd wakes them all. m_mutex guards the handler, the recorded requests and the
// thread list, and is never held while a handler runs. Only heads are parsed, so whatever follows
// one is taken as the start of the next.
constexpr std::size_t kMaxHead = 1024 * 1024;

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is undefined for negative values, which a plain char can hold for bytes
               // above 127.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool ContainsNoCase(std::string_view text, std::string_view word) {
    // The sum keeps the unsigned arithmetic from wrapping when the word is the longer one: for
    // "close" and "keep-alive", 0 + 10 <= 5 fails and the answer is false.
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i)
        if (EqualsNoCase(text.substr(i, word.size()), word))
            return true;
    return false;
}

std::string Trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    const auto last = s.find_last_not_of(" \t");
    return std::string(s.substr(first, last - first + 1));
}

const char* Reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

bool HeaderLineNamed(const std::string& line, std::string_view name) {
    const auto colon = line.find(':');
    // The name is trimmed, so "Content-Length : 5" still counts as Content-Length; a line without
    // a colon has no name.
    return colon != std::string::npos && EqualsNoCase(Trim(std::string_view(line).substr(0, colon)), name);
}

[[noreturn]] void ThrowErrno(const char* what) {
    // Reads errno, so no other call may come between the failure and this one.
    throw std::system_error(errno, std::generic_category(), what);
}

void ParseHead(const std::string& head, TestHttpServer::Request& request) {
    request.rawHead = head;
    std::size_t pos = 0;
    bool first = true;
    while (pos < head.size()) {
        auto end = head.find('\n', pos);
        if (end == std::string::npos)
            end = head.size();
        std::string line = head.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (first) {
            first = false;
            request.requestLine = line;
            // Split at the first and the last space, so a target may hold spaces: "GET /a b
            // HTTP/1.0" gives the target "/a b". With a single space both finds agree, and target
            // and version stay empty; with none, the whole line becomes the method.
            const auto s1 = line.find(' ');
            const auto s2 = line.rfind(' ');
            request.method = line.substr(0, s1);
            if (s1 != std::string::npos && s2 != s1) {
                request.target = line.substr(s1 + 1, s2 - s1 - 1);
                request.version = line.substr(s2 + 1);
            }
            continue;
        }
        if (line.empty())
            break;
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            request.headers.emplace_back(line, "");
        else
            request.headers.emplace_back(line.substr(0, colon),
                                         Trim(std::string_view(line).substr(colon + 1)));
    }
}

}  // namespace

std::optional<std::string> TestHttpServer::Request::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (EqualsNoCase(key, name))
            return value;
    return std::nullopt;
}

std::size_t TestHttpServer::Request::headerCount(const std::string& name) const {
    return static_cast<std::size_t>(std::count_if(
        headers.begin(), headers.end(), [&](const auto& h) { return EqualsNoCase(h.first, name); }));
}

TestHttpServer::Reply TestHttpServer::Reply::Ok(std::string body, std::string lastModified) {
    Reply reply;
    reply.body = std::move(body);
    if (!lastModified.empty())
        reply.headerLines.push_back("Last-Modified: " + lastModified);
    return reply;
}

TestHttpServer::Reply TestHttpServer::Reply::Status(int status) {
    Reply reply;
    reply.status = status;
    return reply;
}

TestHttpServer::Reply TestHttpServer::Reply::Redirect(int status, std::string location) {
    Reply reply;
    reply.status = status;
    reply.headerLines.push_back("Location: " + location);
    return reply;
}

TestHttpServer::Reply TestHttpServer::Reply::Stall() {
    Reply reply;
    // Skips head, body and hooks alike, so sendReply goes straight on to holdUntilGone.
    reply.sendHead = false;
    reply.end = End::stall;
    return reply;
}

TestHttpServer::Reply& TestHttpServer::Reply::header(std::string line) {
    headerLines.push_back(std::move(line));
    return *this;
}

TestHttpServer::Handler TestHttpServer::ServeFiles(std::map<std::string, ServedFile> files) {
    return [files = std::move(files)](const Request& request) {
        const auto it = files.find(request.target);
        if (it == files.end())
            return Reply::Status(404);
        const ServedFile& file = it->second;
        // The dates are compared as plain text, never parsed. Without the emptiness test, a blank
        // If-Modified-Since would match a file that has no date and get a 304.
        if (!file.lastModified.empty() && request.header("If-Modified-Since") == file.lastModified) {
            Reply reply = Reply::Status(304);
            reply.header("Last-Modified: " + file.lastModified);
            return reply;
        }
        return Reply::Ok(file.body, file.lastModified);
    };
}

TestHttpServer::TestHttpServer(Handler handler) : m_handler(std::move(handler)) {
    m_stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_stopFd < 0)
        ThrowErrno("eventfd");
    // Non-blocking, so that accept4 cannot hang when a client leaves between poll and accept.
    m_listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listenFd < 0)
        ThrowErrno("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname then writes the chosen one back into
    // address.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listenFd, 64) != 0 ||
        getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Saved first, since either close may overwrite errno.
        const int error = errno;
        close(m_listenFd);
        close(m_stopFd);
        throw std::system_error(error, std::generic_category(), "listen on 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
    // Returns once the thread waits in poll: a test that forks must not find
    // it halfway through its start, holding a lock of the allocator that the
    // child would then wait for for ever.
    std::future<void> polling = m_polling.get_future();
    m_acceptThread = std::thread([this] { acceptLoop(); });
    polling.wait();
}

TestHttpServer::~TestHttpServer() {
    // The threads poll m_stopFd until they are joined, so it may be closed only after stop().
    stop();
    close(m_stopFd);
}

void TestHttpServer::stop() {
    // The exchange lets only the first call through, so each thread is joined and the listening
    // socket closed just once.
    if (m_stopping.exchange(true))
        return;
    const std::uint64_t one = 1;
    // Nothing reads this value back, so the eventfd stays readable and wakes every thread's poll,
    // including polls that start later.
    [[maybe_unused]] auto written = write(m_stopFd, &one, sizeof one);
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    // Closed at once, so later connections to the port are refused, not left waiting.
    close(m_listenFd);
    m_listenFd = -1;
    // The accept thread has ended, so no new connection thread can appear.
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        // Taken out under the lock but joined without it: a connection thread may still need
        // m_mutex to record a request, and joining while holding it would deadlock.
        threads.swap(m_connectionThreads);
    }
    for (auto& thread : threads)
        thread.join();
}

void TestHttpServer::setHandler(Handler handler) {
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

std::string TestHttpServer::baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(m_port) + "/";
}

std::string TestHttpServer::url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + target;
}

std::vector<TestHttpServer::Request> TestHttpServer::requests() const {
    // Returns a copy, so the caller can look through it while connection threads go on adding
    // requests.
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::size_t TestHttpServer::requestCount() const {
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

bool TestHttpServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The count is tested before the clock, so a count already reached succeeds even with a
    // timeout of zero.
    while (requestCount() < count) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void TestHttpServer::acceptLoop() {
    m_polling.set_value();
    while (!m_stopping) {
        // Built anew each round with revents at zero, so after EINTR neither test below fires and
        // the loop polls again.
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            continue;
        // Only this thread counts up, so the numbers follow the order of acceptance.
        const int number = ++m_connections;
        std::lock_guard lock(m_mutex);
        m_connectionThreads.emplace_back([this, fd, number] { serveConnection(fd, number); });
    }
}

void TestHttpServer::serveConnection(int fd, int number) {
    // Outlives each round: one recv may bring the start of the next request along with this one.
    std::string pending;
    bool keep = true;
    while (keep) {
        std::string head;
        if (!readHead(fd, pending, head))
            break;
        Request request;
        ParseHead(head, request);
        request.connection = number;
        {
            std::lock_guard lock(m_mutex);
            // Recorded before the handler is asked, so waitForRequests sees a request whose reply
            // is still held back or never comes.
            m_requests.push_back(request);
        }
        const Reply reply = answer(request);
        keep = false;
        if (!sendReply(fd, request, reply, keep))
            break;
    }
    close(fd);
}

TestHttpServer::Reply TestHttpServer::answer(const Request& request) {
    Handler handler;
    {
        std::lock_guard lock(m_mutex);
        // Copied so that the handler runs without m_mutex; it can then call requests() or
        // setHandler() without deadlock. A handler replaced meanwhile finishes its current call.
        handler = m_handler;
    }
    // A handler can keep state without a lock of its own, but one that blocks holds up the answers
    // of all other connections.
    std::lock_guard serialised(m_handlerCall);
    return handler ? handler(request) : Reply::Status(404);
}

bool TestHttpServer::readHead(int fd, std::string& pending, std::string& head) {
    for (;;) {
        // The buffer is searched before any recv, so a head that is already there needs no wait.
        // From "GET / HTTP/1.0\r\n\r\nGET" the blank line is found at 14, the first 18 bytes
        // become the head and "GET" stays in pending.
        for (const char* blank : {"\r\n\r\n", "\n\n"}) {
            const auto at = pending.find(blank);
            if (at != std::string::npos) {
                const auto end = at + std::strlen(blank);
                head = pending.substr(0, end);
                pending.erase(0, end);
                return true;
            }
        }
        // Gives up on a head that never ends, before reading more of it.
        if (pending.size() > kMaxHead)
            return false;
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return false;
        if (fds[1].revents)
            return false;
        char buffer[16384];
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        // The client closed its side; a head cut off here is dropped and not recorded.
        if (got == 0)
            return false;
        if (got < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return false;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
    }
}

bool TestHttpServer::sendAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // send may take only part: of 10 bytes it may accept 4, and the next round offers the
        // other 6. MSG_NOSIGNAL turns a vanished client into an error instead of a SIGPIPE that
        // would kill the test binary.
        const ssize_t sent = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (sent > 0) {
            done += static_cast<std::size_t>(sent);
            continue;
        }
        if (sent < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        // The client holds back (a paused transfer): wait for room, or for the stop.
        pollfd fds[2] = {{fd, POLLOUT, 0}, {m_stopFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return false;
        if (fds[1].revents || (fds[0].revents & (POLLERR | POLLHUP)))
            return false;
    }
    return true;
}

bool TestHttpServer::pause(std::chrono::milliseconds delay) {
    pollfd stop{m_stopFd, POLLIN, 0};
    // 0 means that the full delay passed; a readable m_stopFd gives 1, so the caller abandons the
    // reply.
    return poll(&stop, 1, static_cast<int>(delay.count())) == 0;
}

void TestHttpServer::holdUntilGone(int fd) {
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents || (fds[0].revents & (POLLERR | POLLHUP)))
            return;
        char buffer[4096];
        // Reading is needed to notice the end: a client's FIN shows as readable with 0 bytes, and
        // bytes left unread would make poll return at once each time.
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
            return;
    }
}

bool TestHttpServer::sendReply(int fd, const Request& request, const Reply& reply, bool& keep) {
    for (const auto& interim : reply.interim)
        if (!sendAll(fd, interim))
            return false;

    const bool hasLength =
        std::any_of(reply.headerLines.begin(), reply.headerLines.end(),
                    [](const std::string& line) { return HeaderLineNamed(line, "Content-Length"); });
    const bool hasConnection =
        std::any_of(reply.headerLines.begin(), reply.headerLines.end(),
                    [](const std::string& line) { return HeaderLineNamed(line, "Connection"); });
    // These answers carry no body, so they need no Content-Length.
    const bool bodiless = reply.status == 304 || reply.status == 204 || reply.status < 200;
    const bool addLength = reply.autoContentLength && !hasLength && !bodiless;
    // keep is settled before the head is built, because the Connection line depends on it. An
    // empty 404 gets "Content-Length: 0" and may stay open, as may a 304 with no body; a 200 with
    // its own Content-Length line makes addLength false and closes.
    const auto asked = request.header("Connection");
    // Keep the connection only where the client can find the body's end.
    keep = asked && ContainsNoCase(*asked, "keep-alive") && reply.keepAlive && reply.sendHead &&
           reply.rawHead.empty() && reply.statusLine.empty() &&
           (addLength || (bodiless && reply.body.empty())) && !reply.bodyLimit &&
           reply.end == Reply::End::normal;

    if (reply.sendHead) {
        std::string head = reply.rawHead;
        if (head.empty()) {
            head = reply.statusLine.empty()
                       ? "HTTP/1.0 " + std::to_string(reply.status) + " " + Reason(reply.status)
                       : reply.statusLine;
            head += "\r\n";
            for (const auto& line : reply.headerLines)
                head += line + "\r\n";
            if (addLength)
                head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
            // A Connection line from the handler replaces only this text; keep still decides what
            // happens to the socket.
            if (!hasConnection)
                head += keep ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
            head += "\r\n";
        }
        // The limit does not change the announced length: a body of 100 with a limit of 40 says
        // 100, sends 40 and closes.
        const std::size_t total = std::min(reply.body.size(), reply.bodyLimit.value_or(reply.body.size()));
        // Ten bytes with a chunkSize of 4 go out as 4, 4 and 2; with a chunkSize of 0 the step
        // covers everything at once.
        const std::size_t step = reply.chunkSize == 0 ? std::max<std::size_t>(total, 1) : reply.chunkSize;
        // The head goes out with the first piece, so a short answer arrives whole.
        const std::size_t first = std::min(step, total);
        if (!sendAll(fd, head + reply.body.substr(0, first)))
            return false;
        for (std::size_t at = first; at < total; at += step) {
            if (reply.chunkDelay.count() > 0 && !pause(reply.chunkDelay))
                return false;
            if (!sendAll(fd, reply.body.substr(at, std::min(step, total - at))))
                return false;
        }
        // The handler lock is already released here, so other connections are still answered while
        // the hook waits. stop() joins this thread and cannot wake the hook, so the test must let
        // it return first.
        if (reply.afterBody)
            reply.afterBody();
        if (!reply.late.empty() && !sendAll(fd, reply.late))
            return false;
        if (reply.afterLate)
            reply.afterLate();
    }

    switch (reply.end) {
    case Reply::End::normal:
    case Reply::End::close:
        if (!keep)
            shutdown(fd, SHUT_WR);
        break;
    case Reply::End::reset: {
        // Lingering for zero seconds makes the later close in serveConnection send the RST;
        // nothing is aborted yet at this point.
        linger abortive{1, 0};
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        keep = false;
        break;
    }
    case Reply::End::stall:
        holdUntilGone(fd);
        keep = false;
        break;
    }
    return true;
}
