// SPDX-License-Identifier: MIT
#include "http/HttpClient.h"

#include "tests/support/Patience.h"
#include "tests/support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Reply = TestHttpServer::Reply;
using Request = TestHttpServer::Request;

// As lighttpd: Range is honoured on an HTTP/1.1 request alone, and the
// rest comes chunked.
Reply RangeOnHttp11(const Request& request) {
    // Offsets run from 0 to 19, so the rest from offset 14 is the six bytes efghij.
    const std::string file = "0123456789abcdefghij";
    const auto range = request.header("Range");
    if (!range || request.version != "HTTP/1.1")
        return Reply::Ok(file);
    // The body is written out already chunked: the size 6, six bytes, then the zero chunk. Offset
    // 14 is fixed here and must match the Range line that Fetch sends.
    Reply reply = Reply::Ok("6\r\n" + file.substr(14) + "\r\n0\r\n\r\n");
    reply.statusLine = "HTTP/1.1 206 Partial Content";
    // A Content-Length must not accompany Transfer-Encoding, so the automatic one is turned off.
    reply.autoContentLength = false;
    return reply.header("Content-Range: bytes 14-19/20").header("Transfer-Encoding: chunked");
}

struct Got {
    std::uint32_t status = 0;
    std::string body;
};

// Each call opens its own connection on the shared session. The date goes out both times, so the
// ranged lines are the only difference between the two requests.
Got Fetch(CInternetSession& session, const TestHttpServer& server, bool ranged) {
    CrackedUrl base;
    EXPECT_TRUE(SplitBaseUrl(server.baseUrl(), base));
    CHttpConnection connection(session, base);
    CHttpFile file(connection, "/a.dat");
    file.AddRequestHeaders("If-Modified-Since: Tue, 14 Nov 2023 22:13:20 GMT\r\n");
    if (ranged) {
        file.AddRequestHeaders("Range: bytes=14-\r\n");
        // If-Range asks for the part only while the entity tag still matches; the handler above
        // does not look at it.
        file.AddRequestHeaders("If-Range: \"v1\"\r\n");
    }
    file.SendRequest();
    Got got;
    file.QueryStatusCode(got.status);
    char buffer[64];
    while (const std::size_t n = file.Read(buffer, sizeof buffer))
        got.body.append(buffer, n);
    file.Close();
    return got;
}

// A request that continues a kept part goes as HTTP/1.1 and takes a chunked
// rest; the conditional GET stays HTTP/1.0 on the wire.
TEST(RangedRequest, GoesAsHttp11AndTheConditionalGetStaysHttp10) {
    TestHttpServer server(RangeOnHttp11);
    HttpSessionOptions options;
    options.connectTimeout = kPatience;
    options.idleTimeout = kPatience;
    // Reports every variable as unset, so a proxy configured on the machine cannot divert the
    // requests.
    options.environment = [](const char*) -> const char* { return nullptr; };
    CInternetSession session("Mozilla/4.0", options);

    const Got rest = Fetch(session, server, true);
    EXPECT_EQ(rest.status, 206u);
    // No chunk sizes appear here: Read hands over the body with the chunk framing already removed.
    EXPECT_EQ(rest.body, "efghij");
    const Got whole = Fetch(session, server, false);
    EXPECT_EQ(whole.status, 200u);
    EXPECT_EQ(whole.body, "0123456789abcdefghij");

    const auto requests = server.requests();
    // ASSERT, because the two entries are indexed next.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].version, "HTTP/1.1");
    EXPECT_EQ(requests[1].version, "HTTP/1.0");
}

}  // namespace
