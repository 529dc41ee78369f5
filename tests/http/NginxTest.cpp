// SPDX-License-Identifier: MIT
#include "http/HttpClient.h"

#include "failure/Exceptions.h"
#include "tests/support/NginxServer.h"
#include "tests/support/Patience.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/WaitFor.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Runs the HTTP client classes against a real nginx that serves a temporary folder, first in the
// clear and then over TLS. The plain fixture fills the folder; the TLS fixture builds on it and
// lets a test make a certificate, which has to happen before nginx is constructed with the
// options. A request passes through a session, a connection and a file object, and Get drives the
// last of these from headers to close. Answers are compared with the files on disk and, in one
// test, with nginx's access log.
constexpr std::size_t kPiece = 4095;

// The seed is fixed, so the same size yields the same bytes on every run. The cast keeps the low
// eight bits of each draw, so zero bytes and line ends can turn up in the content too.
std::string RandomBytes(std::size_t size) {
    std::mt19937 generator(11);
    std::string bytes(size, '\0');
    for (auto& c : bytes)
        c = static_cast<char>(generator());
    return bytes;
}

// The TLS tests pass the path of the self-signed certificate as caFile, which makes that
// certificate the root it is checked against.
HttpSessionOptions TestOptions(const std::string& caFile = {}) {
    HttpSessionOptions options;
    options.connectTimeout = kPatience;
    options.idleTimeout = kPatience;
    options.caFile = caFile;
    return options;
}

// A URL that does not split is a non-fatal failure: the caller still gets a CrackedUrl and the
// test goes on. ASSERT would not compile here, since it needs a function that returns void.
CrackedUrl Split(const std::string& url) {
    CrackedUrl cracked;
    EXPECT_TRUE(SplitBaseUrl(url, cracked)) << url;
    return cracked;
}

struct Answer {
    std::uint32_t status = 0;
    std::string lastModified;
    std::string contentLength;
    std::string body;
};

// The If-Modified-Since line is added even without a date, with only a space after its colon.
Answer Get(CHttpConnection& connection, const std::string& target, const std::string& date = {}) {
    CHttpFile file(connection, target);
    file.AddRequestHeaders("If-Modified-Since: " + date + "\r\n");
    file.SendRequest();
    Answer answer;
    EXPECT_TRUE(file.QueryStatusCode(answer.status));
    // The results of these two calls are ignored; a test that needs one of the headers checks the
    // string itself.
    file.QueryInfo("Last-Modified", answer.lastModified);
    file.QueryInfo("Content-Length", answer.contentLength);
    char buffer[kPiece];
    // Read gives the number of bytes it put in the buffer, and zero ends the loop. The 300000
    // bytes of a.dat need at least 74 rounds of 4095.
    while (const std::size_t n = file.Read(buffer, kPiece)) {
        EXPECT_LE(n, kPiece);
        answer.body.append(buffer, n);
    }
    // The connection is used again by the next call, so the body is read to its end and the file
    // closed first.
    file.Close();
    return answer;
}

class NginxTest : public testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from this function, so without nginx no file is written and the test
        // body does not run.
        if (!NginxServer::Available())
            GTEST_SKIP() << NginxServer::kBinary << " is not installed; the tests against nginx are skipped";
        // This file is far larger than kPiece and arrives in many reads; the others cover a short
        // body, a space in the name and a body of no bytes.
        WriteFileBytes(root / "a.dat", RandomBytes(300000));
        WriteFileBytes(root / "b.dat", "hello");
        WriteFileBytes(root / "my book.dat", "spaced");
        WriteFileBytes(root / "empty.dat", "");
    }

    // As a member of the fixture, the folder outlives the nginx that each test body creates as a
    // local.
    TempDir root;
};

// The first pass keeps the Last-Modified of each file and the second sends it back, expecting a
// 304 without a body.
TEST_F(NginxTest, DownloadsThenFindsEverythingUpToDateOverOneConnection) {
    NginxServer nginx(root.path());
    const CrackedUrl server = Split(nginx.baseUrl());
    CInternetSession session("Mozilla/4.0", TestOptions());
    CHttpConnection connection(session, server);
    const std::vector<std::string> names = {"a.dat", "b.dat", "my book.dat", "empty.dat"};

    std::vector<std::string> dates;
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const Answer answer = Get(connection, BuildRequestTarget(server.path, name));
        EXPECT_EQ(answer.status, 200u);
        EXPECT_EQ(answer.body, ReadFileBytes(root / name));
        // For empty.dat this asks for the text 0, so the header must be present even when no body
        // follows.
        EXPECT_EQ(answer.contentLength, std::to_string(answer.body.size()));
        EXPECT_FALSE(answer.lastModified.empty());
        dates.push_back(answer.lastModified);
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const Answer answer = Get(connection, BuildRequestTarget(server.path, names[i]), dates[i]);
        EXPECT_EQ(answer.status, 304u);
        EXPECT_EQ(answer.body, "");
    }

    // nginx may log a request after the client already has the answer, hence the wait. Four files
    // in two passes make eight entries, and ASSERT stops the test before a shorter log is indexed.
    ASSERT_TRUE(WaitFor([&] { return nginx.accessLog().size() == 2 * names.size(); }));
    EXPECT_EQ(nginx.connectionCount(), 1u);
    // Entry 2 is my book.dat in the first pass: its space travels as %20, and the request says
    // HTTP/1.0 although the connection is kept open.
    EXPECT_EQ(nginx.accessLog()[2].request, "GET /my%20book.dat HTTP/1.0");
}

// A 404 comes back as a status, not as an exception, and leaves the connection usable for the next
// request.
TEST_F(NginxTest, AnswersAMissingFileAndGoesOn) {
    NginxServer nginx(root.path());
    CInternetSession session("Mozilla/4.0", TestOptions());
    CHttpConnection connection(session, Split(nginx.baseUrl()));
    EXPECT_EQ(Get(connection, "/missing.dat").status, 404u);
    EXPECT_EQ(Get(connection, "/b.dat").body, "hello");
    // The file is newer than this date, so it is sent in full.
    EXPECT_EQ(Get(connection, "/b.dat", "Thu, 01 Jan 1970 00:00:00 GMT").status, 200u);
}

// ---- TLS against nginx with a certificate made for the test

class NginxTlsTest : public NginxTest {
protected:
    void SetUp() override {
        NginxTest::SetUp();
        // The skip in the base only returns from the base's SetUp, so it has to be asked for here.
        if (IsSkipped())
            return;
        if (access("/usr/bin/openssl", X_OK) != 0)
            GTEST_SKIP() << "/usr/bin/openssl is not installed; the TLS tests are skipped";
        // Replaces the b.dat that the base wrote, so this must come after the base's SetUp.
        WriteFileBytes(root / "b.dat", "over tls");
    }

    // A self-signed certificate for the names given; paths in the test's folder.
    void MakeCertificate(const std::string& subjectAltName) {
        // The -nodes option leaves the key without a passphrase, so nginx can load it unattended.
        // The paths are quoted for the shell but the names are not, so they must not contain
        // spaces or shell characters.
        const std::string command =
            "/usr/bin/openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=norvane-test"
            " -addext subjectAltName=" +
            subjectAltName + " -keyout '" + (keys / "key.pem").string() + "' -out '" +
            (keys / "cert.pem").string() + "' 2>/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        options.certificate = keys / "cert.pem";
        options.key = keys / "key.pem";
    }

    // Kept apart from root, so the private key is not among the files nginx serves.
    TempDir keys;
    NginxServer::Options options;
};

TEST_F(NginxTlsTest, VerifiesTheCertificateAndTheHostName) {
    MakeCertificate("IP:127.0.0.1,DNS:localhost");
    NginxServer nginx(root.path(), options);
    // Without this check the test could go through over plain HTTP and prove nothing about
    // certificates.
    ASSERT_EQ(nginx.baseUrl().substr(0, 8), "https://");

    {
        SCOPED_TRACE("trusted");
        CInternetSession session("Mozilla/4.0", TestOptions(options.certificate.string()));
        CHttpConnection connection(session, Split(nginx.baseUrl()));
        EXPECT_EQ(Get(connection, "/b.dat").body, "over tls");
    }
    {
        // Server and host name are the same as above; only the missing root makes the request
        // throw.
        SCOPED_TRACE("not in the CA store");
        CInternetSession session("Mozilla/4.0", TestOptions());
        CHttpConnection connection(session, Split(nginx.baseUrl()));
        CHttpFile file(connection, "/b.dat");
        EXPECT_THROW(file.SendRequest(), CInternetException);
    }
}

// The certificate is its own root here, so only the host name is left to be refused.
TEST_F(NginxTlsTest, RefusesACertificateForAnotherHost) {
    MakeCertificate("DNS:other.invalid");
    NginxServer nginx(root.path(), options);
    CInternetSession session("Mozilla/4.0", TestOptions(options.certificate.string()));
    CHttpConnection connection(session, Split(nginx.baseUrl()));
    CHttpFile file(connection, "/b.dat");
    try {
        file.SendRequest();
        FAIL() << "no internet error";
    } catch (const CInternetException& e) {
        EXPECT_FALSE(e.m_strText.empty());
    }
}

TEST_F(NginxTlsTest, FollowsRedirectsOverTlsButNeverToPlainHttp) {
    MakeCertificate("IP:127.0.0.1");
    TestHttpServer plain(
        [](const TestHttpServer::Request&) { return TestHttpServer::Reply::Ok("in the clear"); });
    // Must be set before nginx is constructed below. The path /up leads to a file on the same TLS
    // server, /down to the full http address of the plain server.
    options.serverConfig =
        "location = /up { return 302 /b.dat; }\n"
        "        location = /down { return 302 " +
        plain.url("/b.dat") + "; }";
    NginxServer nginx(root.path(), options);
    CInternetSession session("Mozilla/4.0", TestOptions(options.certificate.string()));
    CHttpConnection connection(session, Split(nginx.baseUrl()));

    EXPECT_EQ(Get(connection, "/up").body, "over tls");
    CHttpFile file(connection, "/down");
    EXPECT_THROW(file.SendRequest(), CInternetException);
    // The exception alone would not show whether the plain server had been asked; the count does.
    EXPECT_EQ(plain.requestCount(), 0u);
}

}  // namespace
