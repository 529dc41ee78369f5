// SPDX-License-Identifier: MIT
#include "http/HttpClient.h"

#include "failure/Exceptions.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/Patience.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/WaitFor.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Reply = TestHttpServer::Reply;
using Request = TestHttpServer::Request;
using namespace std::chrono_literals;

constexpr std::size_t kPiece = 4095;  // what the run asks per read
const std::string kDate = "Tue, 02 Jan 2024 10:00:00 GMT";

// The fixed default seed makes a body repeatable from run to run, and a piece that is lost,
// doubled or out of place shows in a plain comparison. With the same seed a shorter body is a
// prefix of a longer one. Only the low byte of each generated number is kept.
std::string RandomBytes(std::size_t size, unsigned seed = 7) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& c : bytes)
        c = static_cast<char>(generator());
    return bytes;
}

// Both time limits default to kPatience, so a test that wants a timeout shortens just the one it
// is about and knows which limit fired.
HttpSessionOptions TestOptions(std::chrono::seconds idle = kPatience) {
    HttpSessionOptions options;
    options.connectTimeout = kPatience;
    options.idleTimeout = idle;
    return options;
}

// A failed split is recorded with EXPECT_TRUE, since the ASSERT macros need a function that
// returns void. The caller still gets a CrackedUrl, and the test goes on although it has already
// failed.
CrackedUrl Split(const std::string& url) {
    CrackedUrl cracked;
    EXPECT_TRUE(SplitBaseUrl(url, cracked)) << url;
    return cracked;
}

// What one request gave back. status means something only when hasStatus is true, and the final
// read of 0 bytes is not listed in reads.
struct Fetched {
    std::uint32_t status = 0;
    bool hasStatus = false;
    std::string body;
    std::vector<std::size_t> reads;  // sizes of the non-empty reads
};

// Reads the body the way the run does: pieces of at most 4095 bytes until 0.
void ReadBody(CHttpFile& file, Fetched& fetched) {
    char buffer[kPiece + 1];
    for (;;) {
        const std::size_t n = file.Read(buffer, kPiece);
        // A return of 0 is the end of the body. A broken transfer leaves Read as a
        // CInternetException instead, so a body cut short does not pass for a whole one here.
        if (n == 0)
            break;
        fetched.reads.push_back(n);
        fetched.body.append(buffer, n);
    }
}

// Runs one request from start to end. The header line has to be added before SendRequest, and
// whether it was accepted is not reported, so tests about refused lines call CHttpFile themselves.
// A CInternetException from sending or reading passes through to the caller, and the local
// CHttpFile is then released by its destructor.
Fetched Fetch(CHttpConnection& connection, const std::string& target, const std::string& headerLine = {}) {
    CHttpFile file(connection, target);
    if (!headerLine.empty())
        file.AddRequestHeaders(headerLine);
    file.SendRequest();
    Fetched fetched;
    fetched.hasStatus = file.QueryStatusCode(fetched.status);
    ReadBody(file, fetched);
    file.Close();
    return fetched;
}

class HttpClientTest : public testing::Test {
protected:
    // The order of the members below matters: connection is built from session and from the base
    // URL of server, so both must exist first. Destruction runs the other way, which ends the
    // client side before the server goes.
    HttpClientTest() : session("Mozilla/4.0", TestOptions()), connection(session, Split(server.baseUrl())) {}

    TestHttpServer server;
    CInternetSession session;
    CHttpConnection connection;
};

// ---- the request on the wire

TEST_F(HttpClientTest, SendsTheRequestAsSpecified) {
    // The handler is set before the first request, and the answer's content is of no interest
    // here: the checks below read what the server recorded.
    server.setHandler([](const Request&) { return Reply::Ok("x"); });
    Fetch(connection, "/dir/a%20b.dat", "If-Modified-Since: " + kDate + "\r\n");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const Request& r = requests[0];
    EXPECT_EQ(r.requestLine, "GET /dir/a%20b.dat HTTP/1.0");
    EXPECT_EQ(r.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(r.header("User-Agent"), "Mozilla/4.0");
    EXPECT_EQ(r.header("Connection"), "keep-alive");
    EXPECT_EQ(r.header("If-Modified-Since"), kDate);
    // Caches on the way ask the server again; the body comes as it is.
    EXPECT_EQ(r.header("Cache-Control"), "max-age=0");
    EXPECT_EQ(r.header("Pragma"), "no-cache");
    EXPECT_EQ(r.header("Accept-Encoding"), "identity");
    // A header sent twice could still show the right value above, so the count of each name is
    // checked as well.
    for (const char* name : {"Host", "User-Agent", "Connection", "If-Modified-Since", "Cache-Control",
                             "Pragma", "Accept-Encoding"})
        EXPECT_EQ(r.headerCount(name), 1u) << name;
    // Nothing beyond what was asked for.
    EXPECT_EQ(r.headers.size(), 7u) << r.rawHead;
}

// The target must reach the server byte for byte. A client that tidies paths, as libcurl does
// unless told otherwise, would turn "/a/../b/./c.dat" into "/b/c.dat" and ask for another file.
// Double slashes, percent escapes and reserved characters have to survive as well.
TEST_F(HttpClientTest, SendsTheTargetAsBuilt) {
    server.setHandler([](const Request&) { return Reply::Ok(""); });
    const std::string targets[] = {"/a/../b/./c.dat", "/dir//x.dat", "/d/%41%2f.dat",
                                   "/d/a+b=c&d;e~!$'()*,:@.dat"};
    for (const auto& target : targets)
        Fetch(connection, target);
    const auto requests = server.requests();
    // Stops the test on a wrong count, because the loop below uses one index for both lists.
    ASSERT_EQ(requests.size(), std::size(targets));
    for (std::size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].target, targets[i]);
}

// added is what AddRequestHeaders must return and, at the same time, whether the header must show
// up at the server.
struct HeaderCase {
    const char* name;
    std::string line;
    bool added;
};

// GoogleTest finds this by argument-dependent lookup and prints the case by its name. Without it a
// failure would show the raw bytes of the struct. The other PrintTo functions serve their case
// types in the same way.
void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.name;
}

// The lines are built from kDate while the program starts, which works because kDate is defined
// earlier in the same source file. The NUL case passes its length of 24 explicitly, since a string
// made from the bare literal would end at the NUL. An empty or blank value is refused here,
// although ParseRequestHeaderLine accepts such a line.
const HeaderCase kHeaderCases[] = {
    {"Date", "If-Modified-Since: " + kDate + "\r\n", true},
    {"WithoutLineEnd", "If-Modified-Since: " + kDate, true},
    {"EmptyValue", "If-Modified-Since: \r\n", false},
    {"BlankValue", "If-Modified-Since:   \r\n", false},
    {"CarriageReturnInValue", "If-Modified-Since: a\rb\r\n", false},
    {"LineFeedInValue", "If-Modified-Since: a\nb\r\n", false},
    {"InjectedLine", "If-Modified-Since: a\r\nX-Injected: 1\r\n", false},
    {"NulInValue", std::string("If-Modified-Since: a\0b\r\n", 24), false},
    {"CarriageReturnAtTheEnd", "If-Modified-Since: " + kDate + "\r\r\n", true},
    {"WhiteSpaceAround", "If-Modified-Since: \t " + kDate + " \r\r\n", true},
    {"NoColon", "If-Modified-Since\r\n", false},
};

// Joining the fixture with the parameter gives each case its own server, session and connection,
// so no header or connection carries over between cases.
class RequestHeaderTest : public HttpClientTest, public testing::WithParamInterface<HeaderCase> {};

// A refused line must not spoil the request: it still goes out, just without that header. For the
// injected case this also shows that neither half of the line reached the wire.
TEST_P(RequestHeaderTest, PutsOnlyASoundHeaderLineOnTheWire) {
    const HeaderCase& c = GetParam();
    server.setHandler([](const Request&) { return Reply::Ok(""); });
    CHttpFile file(connection, "/a.dat");
    EXPECT_EQ(file.AddRequestHeaders(c.line), c.added);
    file.SendRequest();
    file.Close();

    ASSERT_EQ(server.requestCount(), 1u);
    const Request r = server.requests()[0];
    EXPECT_EQ(r.header("If-Modified-Since").has_value(), c.added) << r.rawHead;
    if (c.added) {
        // One expected value is enough because each accepted row carries kDate, with differing
        // white space and line ends around it that must be gone by now.
        EXPECT_EQ(r.header("If-Modified-Since"), kDate);
    }
    EXPECT_FALSE(r.header("X-Injected").has_value()) << r.rawHead;
    EXPECT_EQ(r.headers.size(), c.added ? 7u : 6u) << r.rawHead;
}

// The name field becomes part of the test's name, so it must be unique within its table and hold
// only letters, digits and underscores. The other tables follow the same rule.
INSTANTIATE_TEST_SUITE_P(Table, RequestHeaderTest, testing::ValuesIn(kHeaderCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Names are compared without regard to case, and the first value stays. The headers the client
// sends by itself count as present from the start, so Connection and User-Agent cannot be replaced
// through AddRequestHeaders.
TEST_F(HttpClientTest, AddsAHeaderOnlyWhenNew) {
    server.setHandler([](const Request&) { return Reply::Ok(""); });
    CHttpFile file(connection, "/a.dat");
    EXPECT_TRUE(file.AddRequestHeaders("If-Modified-Since: " + kDate + "\r\n"));
    EXPECT_FALSE(file.AddRequestHeaders("if-modified-since: Wed, 03 Jan 2024 10:00:00 GMT\r\n"));
    EXPECT_FALSE(file.AddRequestHeaders("Connection: close\r\n"));
    EXPECT_FALSE(file.AddRequestHeaders("User-Agent: other\r\n"));
    file.SendRequest();
    file.Close();

    const Request r = server.requests().at(0);
    EXPECT_EQ(r.header("If-Modified-Since"), kDate);
    EXPECT_EQ(r.header("Connection"), "keep-alive");
    EXPECT_EQ(r.header("User-Agent"), "Mozilla/4.0");
}

TEST_F(HttpClientTest, ConnectsOnlyWithTheFirstRequest) {
    // The fixture has already built the session and the connection. Nothing may reach the server
    // during these 200 ms, so the wait is expected to run out.
    EXPECT_FALSE(WaitFor([&] { return server.connectionCount() > 0; }, 200ms));
    server.setHandler([](const Request&) { return Reply::Ok("x"); });
    Fetch(connection, "/a.dat");
    EXPECT_EQ(server.connectionCount(), 1);
}

// ---- the response

struct StatusCase {
    const char* name;
    int status;
};

void PrintTo(const StatusCase& c, std::ostream* os) {
    *os << c.name;
}

const StatusCase kStatusCases[] = {
    {"Ok", 200},          {"NotModified", 304}, {"NotFound", 404},
    {"ServerError", 500}, {"Unusual", 299},     {"RedirectWithoutLocation", 302},
    {"Forbidden", 403},
};

class StatusTest : public HttpClientTest, public testing::WithParamInterface<StatusCase> {};

// SendRequest must not raise for an error status: 404 and 500 come back as plain numbers for the
// caller to judge. A 302 that names no location cannot be followed, so it is handed over like any
// other answer.
TEST_P(StatusTest, HandsTheStatusToTheRun) {
    const int status = GetParam().status;
    server.setHandler([status](const Request&) { return Reply::Status(status); });
    const Fetched fetched = Fetch(connection, "/a.dat");
    EXPECT_TRUE(fetched.hasStatus);
    EXPECT_EQ(fetched.status, static_cast<std::uint32_t>(status));
}

INSTANTIATE_TEST_SUITE_P(Table, StatusTest, testing::ValuesIn(kStatusCases),
                         [](const auto& test) { return std::string(test.param.name); });

// The lookup ignores the case of the name, as "last-modified" is found under "Last-Modified".
// Spaces around the value are dropped, while control bytes inside it are kept, so a caller that
// logs a value has to mask them.
TEST_F(HttpClientTest, GivesHeaderValuesAsReceived) {
    server.setHandler([](const Request&) {
        Reply reply = Reply::Ok("12345");
        reply.header("last-modified:   " + kDate + "  ");
        // The literal is split because a hex escape swallows every hex digit after it: "\x01b" in
        // one piece would be the single byte 0x1B, not 0x01 followed by 'b'.
        reply.header(
            "X-Control: a\x01"
            "b\x1A"
            "c");
        return reply;
    });
    CHttpFile file(connection, "/a.dat");
    file.SendRequest();
    std::string value = "stale";
    EXPECT_TRUE(file.QueryInfo("Last-Modified", value));
    EXPECT_EQ(value, kDate);
    EXPECT_TRUE(file.QueryInfo("Content-Length", value));
    EXPECT_EQ(value, "5");
    EXPECT_TRUE(file.QueryInfo("X-Control", value));
    EXPECT_EQ(value,
              "a\x01"
              "b\x1A"
              "c");
    // A header that is missing must empty the output, so a caller reusing one string does not take
    // the previous value for this one.
    value = "stale";
    EXPECT_FALSE(file.QueryInfo("ETag", value));
    EXPECT_EQ(value, "");
}

TEST_F(HttpClientTest, LacksHeadersTheServerLeftOut) {
    server.setHandler([](const Request&) {
        Reply reply = Reply::Ok("body without length");
        // Without a length the end of the connection ends the body. Its absence must show in
        // QueryInfo, yet the body still has to arrive whole.
        reply.autoContentLength = false;
        return reply;
    });
    CHttpFile file(connection, "/a.dat");
    file.SendRequest();
    std::string value = "stale";
    EXPECT_FALSE(file.QueryInfo("Last-Modified", value));
    EXPECT_EQ(value, "");
    EXPECT_FALSE(file.QueryInfo("Content-Length", value));
    EXPECT_EQ(value, "");
    Fetched fetched;
    ReadBody(file, fetched);
    EXPECT_EQ(fetched.body, "body without length");
}

// Each interim answer has a head of its own in front of the real one. Status and headers must come
// from the last head only, so the Link header of the 103 may not be found once the 200 has
// arrived.
TEST_F(HttpClientTest, SkipsInformationalAnswers) {
    server.setHandler([](const Request&) {
        Reply reply = Reply::Ok("final", kDate);
        reply.interim = {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 103 Early Hints\r\nLink: </x>\r\n\r\n"};
        return reply;
    });
    CHttpFile file(connection, "/a.dat");
    file.SendRequest();
    std::uint32_t status = 0;
    EXPECT_TRUE(file.QueryStatusCode(status));
    EXPECT_EQ(status, 200u);
    std::string value;
    EXPECT_FALSE(file.QueryInfo("Link", value));
    EXPECT_TRUE(file.QueryInfo("Last-Modified", value));
    EXPECT_EQ(value, kDate);
    Fetched fetched;
    ReadBody(file, fetched);
    EXPECT_EQ(fetched.body, "final");
}

struct BodyCase {
    const char* name;
    std::size_t size;
    std::size_t chunkSize;
    std::chrono::milliseconds delay;
};

void PrintTo(const BodyCase& c, std::ostream* os) {
    *os << c.name;
}

// The sizes lie around the limits of one read: 4095 bytes fit into a single piece, while 4096 need
// at least two. The slow cases make the reader wait between arrivals, so a read may come back with
// less than a full piece.
const BodyCase kBodyCases[] = {
    {"Empty", 0, 0, 0ms},
    {"OneByte", 1, 0, 0ms},
    {"OnePiece", 4095, 0, 0ms},
    {"OneMoreThanAPiece", 4096, 0, 0ms},
    {"SlowSteps", 10000, 1000, 20ms},
    {"ByteByByte", 50, 1, 2ms},
    // Far more than libcurl and the client hold, so the transfer must pause.
    {"Large", 8 * 1024 * 1024 + 3, 0, 0ms},
};

class BodyTest : public HttpClientTest, public testing::WithParamInterface<BodyCase> {};

TEST_P(BodyTest, ReadsTheBodyInPiecesOfAtMost4095Bytes) {
    const BodyCase& c = GetParam();
    const std::string body = RandomBytes(c.size);
    // The handler refers to body and c instead of copying them, so both must outlive the last
    // request that uses it. Many handlers in these tests depend on the same rule.
    server.setHandler([&](const Request&) {
        Reply reply = Reply::Ok(body);
        reply.chunkSize = c.chunkSize;
        reply.chunkDelay = c.delay;
        return reply;
    });
    const Fetched fetched = Fetch(connection, "/a.dat");
    EXPECT_EQ(fetched.status, 200u);
    // Compares inside EXPECT_TRUE and reports only the sizes, because EXPECT_EQ would print
    // megabytes of random bytes on a mismatch.
    EXPECT_TRUE(fetched.body == body) << "got " << fetched.body.size() << " of " << body.size() << " bytes";
    for (const std::size_t n : fetched.reads)
        ASSERT_LE(n, kPiece);
    // The size divided by the piece, rounded up: 4096 gives (4096 + 4094) / 4095 = 2, and an empty
    // body gives 0. It is a lower bound because reads may return less than a full piece.
    EXPECT_GE(fetched.reads.size(), (c.size + kPiece - 1) / kPiece);
}

INSTANTIATE_TEST_SUITE_P(Table, BodyTest, testing::ValuesIn(kBodyCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Reads the body as the run fills its staging buffer: pieces read in place
// while the buffer has room for a whole one, the straddling piece through a
// piece buffer. Each buffer is a fresh allocation freed once full, so bytes
// landing in a buffer given up show under the address sanitizer. With
// detour every other piece goes through the piece buffer, so bytes that
// landed ahead are read from where they lie.
std::string ReadInBuffers(CHttpFile& file, std::size_t bufferSize, bool detour) {
    std::string body;
    auto buffer = std::make_unique<char[]>(bufferSize);
    std::size_t used = 0;
    char piece[kPiece];
    for (int read = 0;; ++read) {
        std::size_t n = 0;
        // Odd reads take the detour, and only while a whole piece still fits, so the copy cannot
        // run past the buffer. The bytes are put where an in-place read would have left them,
        // which lets the next ReadInPlace start at the place it expects.
        if (detour && read % 2 == 1 && bufferSize - used >= kPiece) {
            n = file.Read(piece, kPiece);
            std::memcpy(buffer.get() + used, piece, n);
        } else if (bufferSize - used >= kPiece) {
            // The whole free room is offered although at most kPiece bytes are handed out. Later
            // bytes may already land behind them, and since used grows by exactly n, the next call
            // starts where those bytes lie.
            n = file.ReadInPlace({buffer.get() + used, bufferSize - used}, kPiece);
        } else {
            n = file.Read(piece, kPiece);
            // Splits the piece that does not fit. With a buffer of 3 * 4095 + 100 = 12385 bytes
            // and three full pieces read, 100 bytes are left: a full piece puts 100 here and
            // carries 3995 into the next buffer.
            const std::size_t fits = std::min(n, bufferSize - used);
            std::memcpy(buffer.get() + used, piece, fits);
            body.append(buffer.get(), used + fits);
            // Frees the full buffer, so its content must have been appended to body before this
            // line.
            buffer = std::make_unique<char[]>(bufferSize);
            used = n - fits;
            std::memcpy(buffer.get(), piece + fits, used);
            // At the end of the body fits and used are both 0 and the old buffer has been saved
            // above, so the append after the loop adds nothing twice.
            if (n == 0)
                break;
            continue;
        }
        EXPECT_LE(n, kPiece);
        if (n == 0)
            break;
        used += n;
    }
    body.append(buffer.get(), used);
    return body;
}

TEST_F(HttpClientTest, ReadsInPlaceWhatLandedAhead) {
    struct Row {
        const char* name;
        std::size_t size;
        std::size_t chunkSize;
        std::size_t bufferSize;
        bool detour;
    };
    // The second row's buffer is no multiple of the piece, which forces the straddling path again
    // and again. The last row mixes both ways of reading, so bytes that landed ahead also have to
    // be served through Read.
    const Row rows[] = {
        {"far more than a buffer", 3 * 1024 * 1024 + 5, 0, 256 * 1024, false},
        {"buffers of a few pieces", 200 * 1000, 0, 3 * kPiece + 100, false},
        {"in small steps", 50 * 1000, 777, 64 * 1024, false},
        {"every other piece through the piece buffer", 1024 * 1024, 0, 256 * 1024, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string body = RandomBytes(row.size);
        // The handler is replaced for each row and refers to that row's body, which stays alive
        // until the file has been closed and compared.
        server.setHandler([&](const Request&) {
            Reply reply = Reply::Ok(body);
            reply.chunkSize = row.chunkSize;
            return reply;
        });
        CHttpFile file(connection, "/a.dat");
        file.SendRequest();
        const std::string got = ReadInBuffers(file, row.bufferSize, row.detour);
        file.Close();
        EXPECT_TRUE(got == body) << "got " << got.size() << " of " << body.size() << " bytes";
    }
}

// A reader whose next room starts elsewhere than the bytes that landed
// ahead gets them copied, in order, from where they lie.
TEST_F(HttpClientTest, CopiesWhatLandedAheadIntoARoomElsewhere) {
    const std::string body = RandomBytes(1024 * 1024 + 7);
    server.setHandler([&](const Request&) { return Reply::Ok(body); });
    CHttpFile file(connection, "/a.dat");
    file.SendRequest();
    // Alternating between two rooms means each call offers another place than the one before, so
    // bytes that landed ahead never lie where the next piece is wanted.
    std::vector<char> rooms[2] = {std::vector<char>(512 * 1024), std::vector<char>(512 * 1024)};
    std::string got;
    for (std::size_t read = 0;; ++read) {
        std::vector<char>& room = rooms[read % 2];
        const std::size_t n = file.ReadInPlace(room, kPiece);
        if (n == 0)
            break;
        // The piece has to be saved before the next round but one, when the same room is offered
        // again and overwritten.
        got.append(room.data(), n);
    }
    file.Close();
    EXPECT_TRUE(got == body) << "got " << got.size() << " of " << body.size() << " bytes";
}

// Bytes that landed ahead in a buffer the reader has since freed are only
// counted when the request is closed, never read or written.
TEST_F(HttpClientTest, ClosesWithBytesLandedAheadInAFreedBuffer) {
    const std::string body = RandomBytes(2 * 1024 * 1024);
    server.setHandler([&](const Request&) { return Reply::Ok(body); });
    // The second round sends a new request after the first one was closed in this state, so
    // leftovers of the first would show in its first piece.
    for (int i = 0; i < 2; ++i) {
        CHttpFile file(connection, "/a.dat");
        file.SendRequest();
        {
            // Lives only inside this block, so it is gone before Close runs. At 1 MiB it is half
            // the size of the body, which means the transfer cannot have finished into it.
            std::vector<char> room(1024 * 1024);
            ASSERT_EQ(file.ReadInPlace(room, kPiece), kPiece);
            EXPECT_EQ(std::string_view(room.data(), kPiece), std::string_view(body).substr(0, kPiece));
        }
        file.Close();
    }
    EXPECT_EQ(Fetch(connection, "/a.dat").body.size(), body.size());
}

// Reading past the end is allowed: once a read has returned 0, later ones return 0 as well, and so
// does a read after Close. None of them raises.
TEST_F(HttpClientTest, ReadsNothingMoreAtTheEnd) {
    server.setHandler([](const Request&) { return Reply::Ok("abc"); });
    CHttpFile file(connection, "/a.dat");
    file.SendRequest();
    char buffer[kPiece];
    EXPECT_EQ(file.Read(buffer, kPiece), 3u);
    EXPECT_EQ(file.Read(buffer, kPiece), 0u);
    EXPECT_EQ(file.Read(buffer, kPiece), 0u);
    file.Close();
    file.Close();  // closing what is closed does nothing
    EXPECT_EQ(file.Read(buffer, kPiece), 0u);
}

// ---- one connection for the whole session

TEST_F(HttpClientTest, ServesEveryRequestOverOneConnection) {
    // The mix matters here: a 200 with a body, 304s without one, an empty file and a 404 page.
    // Each must be finished cleanly, or the next request would need a connection of its own and
    // the count below would pass 1.
    server.setHandler(TestHttpServer::ServeFiles({
        {"/dir/a.dat", {"first file", kDate}},
        {"/dir/b.dat", {RandomBytes(100000), kDate}},
        {"/dir/c.dat", {"", ""}},
    }));
    const std::string ims = "If-Modified-Since: " + kDate + "\r\n";
    EXPECT_EQ(Fetch(connection, "/dir/a.dat").body, "first file");
    EXPECT_EQ(Fetch(connection, "/dir/a.dat", ims).status, 304u);
    EXPECT_EQ(Fetch(connection, "/dir/b.dat").body.size(), 100000u);
    EXPECT_EQ(Fetch(connection, "/dir/b.dat", ims).status, 304u);
    EXPECT_EQ(Fetch(connection, "/dir/c.dat").status, 200u);
    EXPECT_EQ(Fetch(connection, "/dir/missing.dat").status, 404u);
    EXPECT_EQ(Fetch(connection, "/dir/a.dat", ims).status, 304u);

    EXPECT_EQ(server.requestCount(), 7u);
    EXPECT_EQ(server.connectionCount(), 1);
}

// Each answer ends its connection, so three requests need three connections, and the reader sees
// nothing of it.
TEST_F(HttpClientTest, ReconnectsWhenTheServerClosesAfterAnAnswer) {
    server.setHandler([](const Request&) {
        Reply reply = Reply::Ok("x");
        reply.keepAlive = false;
        return reply;
    });
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Fetch(connection, "/a.dat").body, "x");
    EXPECT_EQ(server.connectionCount(), 3);
}

// The client can find out only when it turns to the kept connection again that it is dead. It must
// then connect anew instead of raising, which makes one connection for each of the three requests.
TEST_F(HttpClientTest, ReconnectsWhenAKeptConnectionWasClosed) {
    // The server promises to keep the connection, then closes it anyway.
    server.setHandler([](const Request&) {
        Reply reply = Reply::Ok("x");
        reply.header("Connection: keep-alive");
        reply.end = Reply::End::close;
        return reply;
    });
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Fetch(connection, "/a.dat").body, "x");
    EXPECT_EQ(server.connectionCount(), 3);
}

// Bytes beyond the Content-Length in the read that ends the body, which
// libcurl drops without a word, fail the file whether the answer closes its
// connection or claims to keep it, and the next request gets a connection
// of its own.
TEST_F(HttpClientTest, ExcessInTheReadThatEndsTheBodyFailsTheFile) {
    const std::string body = RandomBytes(1000);
    for (const char* connectionHeader : {"Connection: close", "Connection: keep-alive"}) {
        SCOPED_TRACE(connectionHeader);
        // A server for each pass starts the connection count at zero, so the 2 expected below is
        // one connection for the failed answer and one for the request after it.
        TestHttpServer own([&](const Request& request) {
            if (request.target != "/a.dat")
                return Reply::Ok("next");
            Reply reply = Reply::Ok(body + "more than the length said");
            reply.header("Content-Length: 1000").header(connectionHeader);
            return reply;
        });
        CHttpConnection here(session, Split(own.baseUrl()));
        try {
            Fetch(here, "/a.dat");
            // ADD_FAILURE records the failure without leaving the test, so the checks on the next
            // request still run.
            ADD_FAILURE() << "the excess was not seen";
        } catch (const CInternetException& e) {
            EXPECT_EQ(e.m_strText, "The answer's body is longer than its Content-Length of 1000 bytes.");
        }
        EXPECT_EQ(Fetch(here, "/b.dat").body, "next");
        EXPECT_EQ(own.connectionCount(), 2);
    }
}

// Bytes beyond the Content-Length that come only once the whole body was
// read (after the reader held the transfer back, or after the transfer had
// already ended) still make the answer too long, and the connection that
// carried them serves no further request.
TEST_F(HttpClientTest, ExcessArrivingAfterAPauseFailsTheFile) {
    struct Row {
        const char* name;
        std::size_t bodySize;
    };
    const Row rows[] = {
        {"a body that came with its head", 1000},
        {"a body the reader paused, several receives long", 600 * 1024},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestHttpServer own;
        CHttpConnection here(session, Split(own.baseUrl()));
        const std::string body = RandomBytes(row.bodySize);
        std::promise<void> bodyRead;
        std::promise<void> excessSent;
        // A std::function must be copyable, which a std::future is not. The shared future can be
        // captured by value in the handler's callbacks.
        std::shared_future<void> bodyReadNow = bodyRead.get_future().share();
        own.setHandler([&](const Request& request) {
            if (request.target != "/a.dat")
                return Reply::Ok("next");
            Reply reply = Reply::Ok(body);
            // Holds the excess back until the reader has the whole body. The wait has a limit, so
            // a test that stops early does not block the server for good.
            reply.afterBody = [bodyReadNow] { bodyReadNow.wait_for(kPatience); };
            reply.late = "more than the length said";
            // A promise can be fulfilled only once, so /a.dat may be requested just once in each
            // row.
            reply.afterLate = [&excessSent] { excessSent.set_value(); };
            return reply;
        });

        CHttpFile file(here, "/a.dat");
        file.SendRequest();
        std::string got;
        char buffer[kPiece];
        while (got.size() < body.size()) {
            // Asks for no more than is still missing, so this loop ends exactly at the
            // Content-Length and does not itself ask for anything beyond the body.
            const std::size_t n = file.Read(buffer, std::min(sizeof buffer, body.size() - got.size()));
            ASSERT_GT(n, 0u);
            got.append(buffer, n);
        }
        EXPECT_EQ(got, body);
        // The order of the next steps is the point of the test: first the server is released, then
        // the excess is waited for, and only then comes another read. Reading earlier could meet
        // the end of the body before the excess was sent.
        bodyRead.set_value();
        ASSERT_EQ(excessSent.get_future().wait_for(kPatience), std::future_status::ready);
        try {
            file.Read(buffer, sizeof buffer);
            ADD_FAILURE() << "the excess was not seen";
        } catch (const CInternetException& e) {
            EXPECT_EQ(e.m_strText, "The answer's body is longer than its Content-Length of " +
                                       std::to_string(row.bodySize) + " bytes.");
            // The exception also marks the answer itself as refused, besides giving the text.
            EXPECT_TRUE(e.m_bAnswerRefused);
        }
        file.Close();

        EXPECT_EQ(Fetch(here, "/b.dat").body, "next");
        EXPECT_EQ(own.connectionCount(), 2);
    }
}

// The rest of an answer that is not taken, read and dropped when short, so
// that the connection serves the next request.
TEST_F(HttpClientTest, KeepsTheConnectionAfterAShortAnswerClosedUnread) {
    struct Row {
        const char* name;
        int status;
        std::size_t bodySize;
        int connections;  // after the closed answer and one more request
    };
    // The first half of the body comes with the head, so the other half is still open at Close.
    // For 64 KiB that is 32 KiB, which is read and dropped; for 200 KiB it is 100 KiB, over the
    // limit, and the connection is given up. The last row is short as well, but the rest of a 200
    // is not drained, so it costs a second connection.
    const Row rows[] = {
        {"404 whose page comes late", 404, 3000, 1},
        {"500 whose page comes late", 500, 64 * 1024, 1},
        {"404 with over 64 KiB still to come", 404, 200 * 1024, 2},
        {"200 closed mid-body", 200, 3000, 2},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TestHttpServer own([&row](const Request& r) {
            if (r.target != "/late")
                return Reply::Ok("next");
            Reply reply = Reply::Status(row.status);
            reply.body = RandomBytes(row.bodySize);
            reply.chunkSize = row.bodySize / 2;  // the head comes with the first half
            reply.chunkDelay = 100ms;
            return reply;
        });
        CInternetSession ownSession("Mozilla/4.0", TestOptions());
        CHttpConnection ownConnection(ownSession, Split(own.baseUrl()));
        {
            CHttpFile file(ownConnection, "/late");
            file.SendRequest();
            std::uint32_t status = 0;
            ASSERT_TRUE(file.QueryStatusCode(status));
            EXPECT_EQ(status, static_cast<std::uint32_t>(row.status));
            // Closes with nothing read from the body. Whether the rest was drained shows in the
            // connection count after the next request.
            file.Close();
        }
        EXPECT_EQ(Fetch(ownConnection, "/next").body, "next");
        EXPECT_EQ(own.connectionCount(), row.connections);
    }
}

TEST_F(HttpClientTest, GoesOnAfterARequestClosedBeforeItsBody) {
    const std::string big = RandomBytes(4 * 1024 * 1024);
    server.setHandler(
        [&](const Request& r) { return r.target == "/big" ? Reply::Ok(big) : Reply::Ok("small"); });
    {
        CHttpFile file(connection, "/big");
        file.SendRequest();
        char buffer[kPiece];
        EXPECT_GT(file.Read(buffer, kPiece), 0u);
        // Closed mid-body, as after an abort; the destructor releases the rest.
    }
    // Checks that no byte of the large body turns up in the next answer. How many connections this
    // takes is left open.
    EXPECT_EQ(Fetch(connection, "/small").body, "small");
}

// ---- redirects

TEST_F(HttpClientTest, FollowsRedirectsToTheFinalAnswer) {
    for (const int code : {301, 302, 303, 307, 308}) {
        SCOPED_TRACE(code);
        server.setHandler([code](const Request& r) {
            if (r.target == "/old.dat") {
                Reply reply = Reply::Redirect(code, "/new.dat");
                // Only the redirect carries this header. Finding it after SendRequest would mean
                // that values of an earlier answer survive into the final one, and a file would
                // get the wrong date.
                reply.header("Last-Modified: Mon, 01 Jan 2001 00:00:00 GMT");
                reply.body = "moved";
                return reply;
            }
            return Reply::Ok("new body");
        });
        CHttpFile file(connection, "/old.dat");
        file.SendRequest();
        std::uint32_t status = 0;
        EXPECT_TRUE(file.QueryStatusCode(status));
        EXPECT_EQ(status, 200u);
        std::string value;
        EXPECT_FALSE(file.QueryInfo("Last-Modified", value)) << "a header of the redirect leaked: " << value;
        Fetched fetched;
        ReadBody(file, fetched);
        EXPECT_EQ(fetched.body, "new body");
    }
}

// The target of a redirect may lie on another server than the one the connection was made for. The
// request there must keep the same form, including HTTP/1.0.
TEST_F(HttpClientTest, FollowsARedirectToAnotherServer) {
    TestHttpServer other([](const Request&) { return Reply::Ok("elsewhere"); });
    server.setHandler([&](const Request&) { return Reply::Redirect(302, other.url("/x.dat")); });
    EXPECT_EQ(Fetch(connection, "/a.dat").body, "elsewhere");
    ASSERT_EQ(other.requestCount(), 1u);
    EXPECT_EQ(other.requests()[0].requestLine, "GET /x.dat HTTP/1.0");
}

// Redirects /r<n> to /r<n-1>, and /r0 answers.
TestHttpServer::Handler Chain() {
    return [](const Request& r) {
        // Skips the two characters "/r" and reads the number: "/r10" gives 10 and leads to "/r9",
        // and so on down to "/r0".
        const int n = std::atoi(r.target.c_str() + 2);
        return n == 0 ? Reply::Ok("end") : Reply::Redirect(302, "/r" + std::to_string(n - 1));
    };
}

TEST_F(HttpClientTest, FollowsTenRedirects) {
    server.setHandler(Chain());
    // Ten redirects lead from /r10 to /r0 and are all followed. The Eleven case among the failures
    // starts one step higher and must fail, so the two together fix the limit at ten.
    EXPECT_EQ(Fetch(connection, "/r10").body, "end");
}

struct RedirectFailure {
    const char* name;
    std::string target;
    std::string location;  // empty: the chain; "{refusing}" stands for a refusing port
    CURLcode code;
};

void PrintTo(const RedirectFailure& c, std::ostream* os) {
    *os << c.name;
}

const RedirectFailure kRedirectFailures[] = {
    {"Eleven", "/r11", "", CURLE_TOO_MANY_REDIRECTS},
    {"Loop", "/loop", "/loop", CURLE_TOO_MANY_REDIRECTS},
    {"ToFile", "/a", "file:///etc/hosts", CURLE_UNSUPPORTED_PROTOCOL},
    {"ToFtp", "/a", "ftp://127.0.0.1/x", CURLE_UNSUPPORTED_PROTOCOL},
    {"ToARefusingPort", "/a", "http://127.0.0.1:{refusing}/x", CURLE_COULDNT_CONNECT},
};

class RedirectFailureTest : public HttpClientTest, public testing::WithParamInterface<RedirectFailure> {};

TEST_P(RedirectFailureTest, RaisesAnInternetError) {
    const RedirectFailure& c = GetParam();
    // The port is known only at run time, while the table is built at program start, so the case
    // holds a placeholder that is replaced below.
    const RefusingPort refusing;
    std::string location = c.location;
    if (const auto at = location.find("{refusing}"); at != std::string::npos)
        location.replace(at, std::string_view("{refusing}").size(), std::to_string(refusing.port()));
    if (location.empty())
        server.setHandler(Chain());
    else
        server.setHandler([&](const Request&) { return Reply::Redirect(302, location); });
    CHttpFile file(connection, c.target);
    try {
        file.SendRequest();
        FAIL() << "no internet error";
    } catch (const CInternetException& e) {
        // The error number is libcurl's own code, so a caller can tell a redirect limit from a
        // forbidden protocol or a refused connection.
        EXPECT_EQ(e.m_dwError, static_cast<unsigned>(c.code)) << e.m_strText;
        EXPECT_FALSE(e.m_strText.empty());
    }
    // From /r11, ten followed redirects make eleven requests in all. The bound of twelve leaves
    // one to spare and still shows that a loop is cut off.
    EXPECT_LE(server.requestCount(), 12u);
}

INSTANTIATE_TEST_SUITE_P(Table, RedirectFailureTest, testing::ValuesIn(kRedirectFailures),
                         [](const auto& test) { return std::string(test.param.name); });

// ---- failures

struct FailureCase {
    const char* name;
    CURLcode code;
    // A function instead of a finished Reply, so each request gets a freshly built one and the
    // table itself stays cheap to set up.
    std::function<Reply()> reply;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

Reply Body(std::size_t size) {
    return Reply::Ok(RandomBytes(size));
}

// bodyLimit makes the server send less than the length it announces: the first case promises 10000
// bytes and delivers 6000. ClosedMidBody and ResetMidBody send the same 50000 of 100000 bytes and
// differ only in how the connection ends, which libcurl reports as a partial file or as a receive
// error.
const FailureCase kFailureCases[] = {
    {"ShortOfContentLength", CURLE_PARTIAL_FILE,
     [] {
         Reply r = Body(10000);
         r.bodyLimit = 6000;
         return r;
     }},
    {"ClosedMidBody", CURLE_PARTIAL_FILE,
     [] {
         Reply r = Body(100000);
         r.chunkSize = 4000;
         r.chunkDelay = 5ms;
         r.bodyLimit = 50000;
         r.end = Reply::End::close;
         return r;
     }},
    {"ResetMidBody", CURLE_RECV_ERROR,
     [] {
         Reply r = Body(100000);
         r.chunkSize = 4000;
         r.chunkDelay = 5ms;
         r.bodyLimit = 50000;
         r.end = Reply::End::reset;
         return r;
     }},
    {"ClosedBeforeAnswering", CURLE_GOT_NOTHING,
     [] {
         Reply r;
         r.sendHead = false;
         r.end = Reply::End::close;
         return r;
     }},
    {"ResetBeforeAnswering", CURLE_RECV_ERROR,
     [] {
         Reply r;
         r.sendHead = false;
         r.end = Reply::End::reset;
         return r;
     }},
    {"ClosedAfterHead", CURLE_PARTIAL_FILE,
     [] {
         Reply r = Body(5000);
         r.bodyLimit = 0;
         return r;
     }},
    {"NegativeContentLength", CURLE_WEIRD_SERVER_REPLY,
     [] { return Reply::Ok("abc").header("Content-Length: -5"); }},
    {"GarbageContentLength", CURLE_WEIRD_SERVER_REPLY,
     [] { return Reply::Ok("abc").header("Content-Length: 12abc"); }},
    // Lengths that would end the body early where libcurl reads only their
    // leading digits or its last field.
    {"ShortContentLengthWithText", CURLE_WEIRD_SERVER_REPLY,
     [] { return Reply::Ok("abcdef").header("Content-Length: 3 bytes"); }},
    {"ContentLengthListThatDiffers", CURLE_WEIRD_SERVER_REPLY,
     [] { return Reply::Ok("abcdef").header("Content-Length: 3, 6"); }},
    {"ContentLengthsThatDiffer", CURLE_WEIRD_SERVER_REPLY,
     [] { return Reply::Ok("abcdef").header("Content-Length: 6").header("Content-Length: 3"); }},
    {"GarbageStatusLine", CURLE_UNSUPPORTED_PROTOCOL,
     [] {
         Reply r = Reply::Ok("abc");
         r.statusLine = "HTTP/1.0 two hundred OK";
         return r;
     }},
    {"NotHttp", CURLE_UNSUPPORTED_PROTOCOL,
     [] {
         Reply r;
         r.rawHead = "SSH-2.0-OpenSSH_9.2\r\n\r\n";
         r.end = Reply::End::close;
         return r;
     }},
    {"HugeHeader", CURLE_OUT_OF_MEMORY,
     [] { return Reply::Ok("abc").header("X-Big: " + std::string(400 * 1024, 'b')); }},
};

class FailureTest : public HttpClientTest, public testing::WithParamInterface<FailureCase> {};

// Whether SendRequest or a later Read raises it, the failure is an internet
// error with a text, and the body never seems complete.
TEST_P(FailureTest, RaisesAnInternetErrorWithAText) {
    const auto make = GetParam().reply;
    const CURLcode code = GetParam().code;
    server.setHandler([&](const Request&) { return make(); });
    CHttpFile file(connection, "/a.dat");
    // One try block covers sending and reading, because the moment a failure shows depends on
    // timing: a short body may have arrived with its head or may break off during a later read.
    try {
        file.SendRequest();
        Fetched fetched;
        ReadBody(file, fetched);
        FAIL() << "no internet error after " << fetched.body.size() << " bytes";
    } catch (const CInternetException& e) {
        EXPECT_EQ(e.m_dwError, static_cast<unsigned>(code)) << e.m_strText;
        EXPECT_FALSE(e.m_strText.empty());
        // GetFailureText writes into a buffer the caller supplies, so the text must come through
        // that way too and not only in m_strText.
        char text[255];
        EXPECT_TRUE(e.GetFailureText(text, sizeof text));
        EXPECT_STRNE(text, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FailureTest, testing::ValuesIn(kFailureCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Only a 200's body is taken, so only there does a Content-Length that
// cannot frame it fail. Any other answer is handed over with its status,
// whether libcurl refused the length itself or the header rules did, and the
// next request goes out on a fresh connection.
TEST_F(HttpClientTest, AnUnusableContentLengthFailsOnlyA200) {
    const std::vector<std::vector<std::string>> lengths = {
        {"Content-Length: -5"},
        {"Content-Length: abc"},
        {"Content-Length: 3 bytes"},
        {"Content-Length: 3, 6"},
        {"Content-Length: 6", "Content-Length: 3"},
    };
    for (const int status : {304, 404, 500}) {
        for (const auto& fields : lengths) {
            SCOPED_TRACE(std::to_string(status) + " " + testing::PrintToString(fields));
            server.setHandler([&](const Request& r) {
                if (r.target == "/next")
                    return Reply::Ok("next");
                Reply reply = Reply::Status(status);
                // These lines and the switched-off automatic length make the row's fields the only
                // Content-Length in the answer. A 304 has no body by the rules of HTTP, so none is
                // sent for it.
                reply.headerLines = fields;
                reply.body = status == 304 ? "" : "abcdef";
                reply.autoContentLength = false;
                return reply;
            });
            {
                CHttpFile file(connection, "/a.dat");
                ASSERT_NO_THROW(file.SendRequest());
                std::uint32_t got = 0;
                ASSERT_TRUE(file.QueryStatusCode(got));
                EXPECT_EQ(got, static_cast<std::uint32_t>(status));
            }
            // The file above has been released at the end of its block. With a length that cannot
            // be used, the end of the old body is unknown, so a reused connection could hand its
            // remaining bytes to this request.
            EXPECT_EQ(Fetch(connection, "/next").body, "next");
        }
    }
}

// FAIL returns from this function only, so a caller goes on after a missing error. That is why the
// function returns void and takes the step under test as a callable.
void ExpectInternetError(CURLcode code, const std::function<void()>& action) {
    try {
        action();
        FAIL() << "no internet error";
    } catch (const CInternetException& e) {
        EXPECT_EQ(e.m_dwError, static_cast<unsigned>(code)) << e.m_strText;
        EXPECT_FALSE(e.m_strText.empty());
    }
}

TEST(HttpClientFailure, RaisesForARefusedConnection) {
    RefusingPort refusing;
    CInternetSession session("Mozilla/4.0", TestOptions());
    CHttpConnection connection(session, Split("http://127.0.0.1:" + std::to_string(refusing.port()) + "/"));
    CHttpFile file(connection, "/a.dat");
    // Building the connection and the file lies outside the check: the refused connection has to
    // show in SendRequest and not earlier.
    ExpectInternetError(CURLE_COULDNT_CONNECT, [&] { file.SendRequest(); });
}

TEST(HttpClientFailure, RaisesOnceTheServerHasStopped) {
    TestHttpServer server([](const Request&) { return Reply::Ok("x"); });
    CInternetSession session("Mozilla/4.0", TestOptions());
    CHttpConnection connection(session, Split(server.baseUrl()));
    EXPECT_EQ(Fetch(connection, "/a.dat").body, "x");
    // The client still holds the connection kept from the first request. It has to notice that
    // this one is dead, try a new one and report that as refused, so the error is a failed connect
    // and not a failed read.
    server.stop();
    ExpectInternetError(CURLE_COULDNT_CONNECT, [&] { Fetch(connection, "/a.dat"); });
}

TEST(HttpClientFailure, RaisesWhenTheConnectionIsNeverAnsweredWithinTheConnectTime) {
    const UnansweredPort unanswered;
    HttpSessionOptions options = TestOptions();
    // Only the connect time is shortened. The idle time stays at kPatience, so a timeout here must
    // come from the connect limit.
    options.connectTimeout = kStallLimit;
    CInternetSession session("Mozilla/4.0", options);
    CHttpConnection connection(session, Split(unanswered.baseUrl()));
    CHttpFile file(connection, "/a.dat");
    ExpectInternetError(CURLE_OPERATION_TIMEDOUT, [&] { file.SendRequest(); });
}

TEST(HttpClientFailure, RaisesWhenTheServerStallsPastTheIdleTime) {
    TestHttpServer server;
    CInternetSession session("Mozilla/4.0", TestOptions(kStallLimit));
    // One connection serves both blocks, so the second also shows that a request can be made after
    // an earlier one timed out.
    CHttpConnection connection(session, Split(server.baseUrl()));

    {
        SCOPED_TRACE("before the answer");
        server.setHandler([](const Request&) { return Reply::Stall(); });
        CHttpFile file(connection, "/a.dat");
        ExpectInternetError(CURLE_OPERATION_TIMEDOUT, [&] { file.SendRequest(); });
    }
    {
        SCOPED_TRACE("mid-body");
        const std::string body = RandomBytes(20000);
        server.setHandler([&](const Request&) {
            Reply r = Reply::Ok(body);
            r.bodyLimit = 5000;
            r.end = Reply::End::stall;
            return r;
        });
        CHttpFile file(connection, "/b.dat");
        // The error may come from SendRequest or from a read, so both are part of the action. 5000
        // of the 20000 bytes arrive before the server falls silent.
        ExpectInternetError(CURLE_OPERATION_TIMEDOUT, [&] {
            file.SendRequest();
            Fetched fetched;
            ReadBody(file, fetched);
        });
    }
}

TEST(HttpClientFailure, RaisesWhenABodyTrickles) {
    // 20 bytes a second: fewer than 1024 in the idle time of one second.
    TestHttpServer server([](const Request&) {
        Reply r = Reply::Ok(RandomBytes(100000));
        r.chunkSize = 2;
        r.chunkDelay = 100ms;
        return r;
    });
    CInternetSession session("Mozilla/4.0", TestOptions(kStallLimit));
    CHttpConnection connection(session, Split(server.baseUrl()));
    CHttpFile file(connection, "/a.dat");
    ExpectInternetError(CURLE_OPERATION_TIMEDOUT, [&] {
        file.SendRequest();
        Fetched fetched;
        ReadBody(file, fetched);
    });
}

// The floor is 1 KiB/s whatever the idle time: a body at 400 B/s fails,
// where a floor of 1 KiB per idle time would have let it run for ever.
// The server sends no faster than that however busy the machine is.
TEST(HttpClientFailure, RaisesWhenABodyStaysBelowTheFloorForTheIdleTime) {
    TestHttpServer server([](const Request&) {
        Reply r = Reply::Ok(RandomBytes(100000));
        // 40 bytes every 100 ms make 400 bytes a second. Over the idle time of 4 seconds that is
        // 1600 bytes, more than 1024 in total but less than 1024 in each second, so only a floor
        // counted per second stops this body.
        r.chunkSize = 40;
        r.chunkDelay = 100ms;
        return r;
    });
    CInternetSession session("Mozilla/4.0", TestOptions(4s));
    CHttpConnection connection(session, Split(server.baseUrl()));
    CHttpFile file(connection, "/a.dat");
    try {
        file.SendRequest();
        Fetched fetched;
        ReadBody(file, fetched);
        FAIL() << "no internet error";
    } catch (const CInternetException& e) {
        EXPECT_EQ(e.m_dwError, static_cast<unsigned>(CURLE_OPERATION_TIMEDOUT));
        // The exact text pins both numbers handed to libcurl: the floor of 1024 bytes a second and
        // the idle time of 4 seconds.
        EXPECT_EQ(e.m_strText, "Operation too slow. Less than 1024 bytes/sec transferred the last 4 seconds");
    }
}

// With a rate limit the floor is half of it in whole numbers, kept between 1 and 1024, so a
// transfer slowed by its own limit is not taken for a stalled one. A limit of 3 gives 1, 1000
// gives 500 and 2049 gives 1024. No limit, 0 and negative values give the plain 1024.
TEST(StallFloor, IsOneKiBPerSecondOrHalfTheRateLimit) {
    EXPECT_EQ(StallFloor(std::nullopt), 1024);
    EXPECT_EQ(StallFloor(0), 1024) << "0 limits nothing";
    EXPECT_EQ(StallFloor(-5), 1024);
    EXPECT_EQ(StallFloor(1), 1) << "never 0, which would switch the check off";
    EXPECT_EQ(StallFloor(3), 1);
    EXPECT_EQ(StallFloor(1000), 500);
    EXPECT_EQ(StallFloor(2048), 1024);
    EXPECT_EQ(StallFloor(2049), 1024);
    EXPECT_EQ(StallFloor(100 * 1024 * 1024), 1024);
}

TEST(HttpClientFailure, GoesOnWithTheNextRequestAfterAFailure) {
    TestHttpServer server([](const Request& r) {
        if (r.target == "/bad") {
            Reply reply = Reply::Ok(RandomBytes(1000));
            // Sends 10 of the 1000 bytes announced. The next request must work on the same
            // CHttpConnection, with nothing left over from the broken answer.
            reply.bodyLimit = 10;
            return reply;
        }
        return Reply::Ok("good");
    });
    CInternetSession session("Mozilla/4.0", TestOptions());
    CHttpConnection connection(session, Split(server.baseUrl()));
    ExpectInternetError(CURLE_PARTIAL_FILE, [&] { Fetch(connection, "/bad"); });
    EXPECT_EQ(Fetch(connection, "/good").body, "good");
}

// ---- content codings and framing

// zlib's window bits for a gzip stream.
constexpr int kGzipWindow = 16 + MAX_WBITS;

// `repeats` copies of `block`, gzipped at `level`, without holding them whole.
std::string GzipRepeated(const std::string& block, std::size_t repeats, int level = Z_DEFAULT_COMPRESSION) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, kGzipWindow, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string coded;
    char out[64 * 1024];
    // Runs once more than repeats: the extra pass feeds no input and asks deflate to finish, which
    // writes what it still holds and the gzip trailer.
    for (std::size_t i = 0; i <= repeats; ++i) {
        const bool last = i == repeats;
        // zlib declares next_in without const in its usual build, though deflate only reads from
        // it, so the cast changes nothing in block.
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
        stream.avail_in = last ? 0 : static_cast<uInt>(block.size());
        // A full output buffer means deflate may have more to give, so it is called again until it
        // leaves room. Stopping after one call could lose coded bytes.
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out);
            stream.avail_out = sizeof out;
            deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
            coded.append(out, sizeof out - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return coded;
}

std::string Gzip(const std::string& plain) {
    return GzipRepeated(plain, 1);
}

// The body bytes as they go on the wire in chunks of HTTP/1.1.
std::string Chunked(const std::string& body, std::size_t chunk) {
    std::string wire;
    // The chunk size has to be above 0, or this loop would not advance. The last piece may be
    // shorter than the others.
    for (std::size_t at = 0; at < body.size(); at += chunk) {
        const std::string piece = body.substr(at, chunk);
        char size[32];
        // Each chunk starts with its size in hexadecimal, so 5000 bytes are announced as "1388".
        // The chunk of size 0 added at the end closes the body.
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        wire += size + piece + "\r\n";
    }
    return wire + "0\r\n\r\n";
}

// Each framing the body may have, coded or not: the body is read whole.
TEST_F(HttpClientTest, ReadsABodyWholeInEveryFraming) {
    const std::string plain = RandomBytes(70000);
    const std::string coded = Gzip(plain);
    struct Row {
        const char* name;
        std::function<Reply()> reply;
    };
    auto unsized = [](std::string body) {
        Reply reply = Reply::Ok(std::move(body));
        reply.autoContentLength = false;  // the close ends it, as HTTP/1.0 has it
        return reply;
    };
    auto chunked = [](std::string body) {
        Reply reply = Reply::Ok(Chunked(body, 5000));
        // HTTP/1.0 has no chunked coding, so the answer must call itself HTTP/1.1 although the
        // request was made as 1.0.
        reply.statusLine = "HTTP/1.1 200 OK";
        reply.autoContentLength = false;
        return reply.header("Transfer-Encoding: chunked");
    };
    const Row rows[] = {
        {"sized", [&] { return Reply::Ok(plain); }},
        {"closed", [&] { return unsized(plain); }},
        {"chunked", [&] { return chunked(plain); }},
        {"gzip sized", [&] { return Reply::Ok(coded).header("Content-Encoding: gzip"); }},
        {"gzip closed", [&] { return unsized(coded).header("Content-Encoding: gzip"); }},
        {"gzip chunked", [&] { return chunked(coded).header("Content-Encoding: gzip"); }},
        {"gzip sent byte by byte",
         [&] {
             // Sent this way, the gzip header, the coded data and the trailer can arrive split at
             // any point, so the decoder must keep its state between receives.
             Reply reply = Reply::Ok(coded).header("Content-Encoding: gzip");
             reply.chunkSize = 1;
             return reply;
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        server.setHandler([&](const Request&) { return row.reply(); });
        const Fetched fetched = Fetch(connection, "/a.dat");
        EXPECT_EQ(fetched.status, 200u);
        EXPECT_TRUE(fetched.body == plain)
            << "got " << fetched.body.size() << " of " << plain.size() << " bytes";
    }
}

// libcurl's own decoding held what it decoded while the reader paused the
// transfer, and failed past 64 MiB of it; the body comes in the reader's
// pieces instead.
TEST_F(HttpClientTest, ReadsA101MiBGzipBodyInPieces) {
    const std::string block = RandomBytes(4096, 3);
    // 256 blocks of 4096 bytes make 1 MiB, so this is 101 MiB in total. The block is random but
    // fits well inside deflate's 32 KiB window, so its repeats shrink to almost nothing and the
    // coded body stays under 4 MiB.
    const std::size_t repeats = 101 * 256;
    const std::string coded = GzipRepeated(block, repeats, 1);
    ASSERT_LT(coded.size(), 4u * 1024 * 1024);
    server.setHandler([&](const Request&) { return Reply::Ok(coded).header("Content-Encoding: gzip"); });
    CHttpFile file(connection, "/big.dat");
    file.SendRequest();
    // Known once SendRequest returns, before any of the body is read, so a caller can tell early
    // that Content-Length does not count the bytes it will get.
    EXPECT_TRUE(file.BodyDecoded());
    char buffer[kPiece];
    std::size_t total = 0;
    bool same = true;
    for (std::size_t n; (n = file.Read(buffer, kPiece)) > 0; total += n) {
        ASSERT_LE(n, kPiece);
        // Checks each byte against its place in the repeated block, so the 101 MiB are never held
        // at once. total is still the offset of this piece here, as it grows only after the loop
        // body.
        for (std::size_t i = 0; i < n; ++i)
            same = same && buffer[i] == block[(total + i) % block.size()];
    }
    EXPECT_EQ(total, repeats * block.size());
    EXPECT_TRUE(same);
}

// ---- waiting

// While the server is silent the session's wait callback runs again and
// again; what it throws leaves the call that waited, and the session goes on.
TEST(HttpClientWaiting, TheWaitCallbackRunsWhileTheServerIsSilentAndMayEndTheWait) {
    struct Stop {};
    struct Row {
        const char* name;
        const char* target;
        bool headIn;  // the wait is for the next piece, not for the head
    };
    const Row rows[] = {{"waiting for the head", "/silent", false},
                        {"waiting for the next piece", "/cut", true}};
    TestHttpServer server([](const Request& r) {
        if (r.target == "/silent")
            return Reply::Stall();
        if (r.target == "/cut") {
            Reply reply = Reply::Ok(std::string(10000, 'c'), kDate);
            reply.bodyLimit = 100;
            reply.end = Reply::End::stall;
            return reply;
        }
        return Reply::Ok("good");
    });
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CInternetSession session("Mozilla/4.0", TestOptions());
        // Counted from the moment the wait of the row begins.
        bool counting = !row.headIn;
        int calls = 0;
        session.SetWaitCallback([&] {
            // Just the third counted call throws. Later calls count on past 3, so the request at
            // the end of the row is not stopped by the same callback.
            if (counting && ++calls == 3)
                throw Stop{};
        });
        CHttpConnection connection(session, Split(server.baseUrl()));
        {
            CHttpFile file(connection, row.target);
            bool stopped = false;
            std::string body;
            try {
                file.SendRequest();
                char buffer[kPiece + 1];
                for (std::size_t n; (n = file.Read(buffer, kPiece)) > 0;) {
                    body.append(buffer, n);
                    counting = body.size() == 100;  // all the server sends
                }
            } catch (const Stop&) {
                stopped = true;
            }
            EXPECT_TRUE(stopped);
            EXPECT_EQ(calls, 3);
            EXPECT_EQ(body, row.headIn ? std::string(100, 'c') : std::string());
            std::uint32_t status = 0;
            // The status is there only if the head had arrived before the wait was ended. Asking
            // for it after the exception is allowed and just returns false otherwise.
            EXPECT_EQ(file.QueryStatusCode(status), row.headIn);
            file.Close();
        }
        EXPECT_EQ(Fetch(connection, "/good").body, "good");
    }
}

// ---- proxy

// Sets an environment entry for the owner's lifetime.
class ScopedEnv {
public:
    // The last argument lets the new value replace one that is already set. setenv copies the
    // value, so the string passed in need not live on.
    ScopedEnv(const char* name, const std::string& value) : m_name(name) { setenv(name, value.c_str(), 1); }
    // Removes the entry even when the test leaves early, so a proxy set for one test does not
    // reach the next.
    ~ScopedEnv() { unsetenv(m_name); }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* m_name;
};

TEST(HttpClientProxy, TakesTheProxyFromTheEnvironment) {
    TestHttpServer proxy([](const Request&) { return Reply::Ok("via proxy"); });
    ScopedEnv env("http_proxy", proxy.baseUrl());
    CInternetSession session("Mozilla/4.0", TestOptions());
    // The .invalid domain is reserved and does not resolve, so an answer can come only through the
    // proxy.
    CHttpConnection connection(session, Split("http://files.invalid/dir/"));
    EXPECT_EQ(Fetch(connection, "/dir/a.dat").body, "via proxy");
    ASSERT_EQ(proxy.requestCount(), 1u);
    // A proxy needs to know which server is meant, so the request line carries the full URL
    // instead of just the path.
    EXPECT_EQ(proxy.requests()[0].requestLine, "GET http://files.invalid/dir/a.dat HTTP/1.0");
}

TEST(HttpClientProxy, BypassesTheProxyForNoProxyHosts) {
    TestHttpServer proxy([](const Request&) { return Reply::Ok("via proxy"); });
    TestHttpServer direct([](const Request&) { return Reply::Ok("direct"); });
    ScopedEnv env("http_proxy", proxy.baseUrl());
    ScopedEnv bypass("no_proxy", "127.0.0.1");
    CInternetSession session("Mozilla/4.0", TestOptions());
    CHttpConnection connection(session, Split(direct.baseUrl()));
    EXPECT_EQ(Fetch(connection, "/a.dat").body, "direct");
    EXPECT_EQ(proxy.requestCount(), 0u);
}

}  // namespace
