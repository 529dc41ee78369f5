// SPDX-License-Identifier: MIT
#include "http/HttpClient.h"

#include "failure/Exceptions.h"

#include "tests/support/NginxServer.h"
#include "tests/support/Patience.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestHttpServer.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <ostream>
#include <string>

namespace {

using Reply = TestHttpServer::Reply;
using Request = TestHttpServer::Request;

std::string Base64(const std::string& bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - at);
        unsigned value = 0;
        for (std::size_t i = 0; i < 3; ++i)
            value = (value << 8) | (i < n ? static_cast<unsigned char>(bytes[at + i]) : 0U);
        for (std::size_t i = 0; i < 4; ++i)
            out += i <= n ? kAlphabet[(value >> (18 - 6 * i)) & 0x3F] : '=';
    }
    return out;
}

std::string Basic(const std::string& userAndPassword) {
    return "Basic " + Base64(userAndPassword);
}

// A session whose home folder is a fresh one, holding .netrc when given,
// and whose environment names no proxy.
class CredentialsSession {
public:
    explicit CredentialsSession(const std::optional<std::string>& netrc, const std::string& caFile = {}) {
        if (netrc)
            WriteFileBytes(m_home / ".netrc", *netrc);
        HttpSessionOptions options;
        options.caFile = caFile;
        options.connectTimeout = kPatience;
        options.idleTimeout = kPatience;
        options.environment = [home = m_home.path().string()](const char* name) -> const char* {
            return std::string_view(name) == "HOME" ? home.c_str() : nullptr;
        };
        m_session = std::make_unique<CInternetSession>("Mozilla/4.0", options);
    }

    // GETs target from baseUrl; the status.
    std::uint32_t Get(const std::string& baseUrl, const std::string& target) {
        CrackedUrl server;
        EXPECT_TRUE(SplitBaseUrl(baseUrl, server)) << baseUrl;
        CHttpConnection connection(*m_session, server);
        CHttpFile file(connection, target);
        file.SendRequest();
        std::uint32_t status = 0;
        file.QueryStatusCode(status);
        char buffer[4096];
        if (status == 200)
            while (file.Read(buffer, sizeof buffer) > 0) {
            }
        file.Close();
        return status;
    }

    CInternetSession& Session() { return *m_session; }

private:
    TempDir m_home;
    std::unique_ptr<CInternetSession> m_session;
};

// "user:password@" (as written in the URL) or "", the .netrc or none, and
// the Authorization the one request carries, or none.
struct CredentialCase {
    const char* name;
    std::string userPart;
    std::optional<std::string> netrc;
    std::optional<std::string> sent;
};

void PrintTo(const CredentialCase& c, std::ostream* os) {
    *os << c.name;
}

const CredentialCase kCredentialCases[] = {
    {"NoneAnywhere", "", std::nullopt, std::nullopt},
    {"FromTheUrl", "infouser:secret@", std::nullopt, Basic("infouser:secret")},
    {"FromTheUrlDecoded", "info%40user:se%3Acret%20%25@", std::nullopt, Basic("info@user:se:cret %")},
    {"UserOnlyInTheUrl", "infouser@", std::nullopt, Basic("infouser:")},
    {"FromNetrcByHost", "", "machine 127.0.0.1 login infouser password secret\n", Basic("infouser:secret")},
    {"FromNetrcOnOneLineAmongOthers", "",
     "machine example.com login other password wrong\nmachine 127.0.0.1\n  login infouser\n  password "
     "secret\n",
     Basic("infouser:secret")},
    {"FromNetrcDefault", "",
     "machine example.com login other password wrong\ndefault login anyone password any\n",
     Basic("anyone:any")},
    {"NetrcOfOtherHostsOnly", "", "machine localhost login infouser password secret\n", std::nullopt},
    {"UrlBeforeNetrc", "urluser:urlpass@", "machine 127.0.0.1 login infouser password secret\n",
     Basic("urluser:urlpass")},
    // As curl: a user named in the URL takes the password of that login.
    {"NetrcCompletesTheUrlsUser", "infouser@",
     "machine 127.0.0.1 login someone password wrong\nmachine 127.0.0.1 login infouser password secret\n",
     Basic("infouser:secret")},
    {"EmptyNetrc", "", "", std::nullopt},
};

class CredentialTest : public testing::TestWithParam<CredentialCase> {};

// A folder guarded by Basic: the challenge names the scheme.
TestHttpServer::Handler BasicFolder(std::optional<std::string> expected) {
    return [expected](const Request& request) {
        const auto authorization = request.header("Authorization");
        if (authorization && authorization == expected)
            return Reply::Ok("data");
        return Reply::Status(401).header("WWW-Authenticate: Basic realm=\"norvane\"");
    };
}

// Nothing goes before the server asks; the answer to its challenge carries
// the login, and every later request carries it from the start.
TEST_P(CredentialTest, AnswersTheChallengeThenSendsThemFromTheStart) {
    const CredentialCase& c = GetParam();
    TestHttpServer server(BasicFolder(c.sent));
    CredentialsSession session(c.netrc);
    const std::string url =
        "http://" + c.userPart + "127.0.0.1:" + std::to_string(server.port()) + "/private/";
    const std::uint32_t expected = c.sent ? 200u : 401u;
    EXPECT_EQ(session.Get(url, "/private/a.dat"), expected);
    EXPECT_EQ(session.Get(url, "/private/b.dat"), expected);
    const auto requests = server.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
    if (!c.sent) {
        EXPECT_EQ(requests.size(), 2u);
        return;
    }
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].header("Authorization"), c.sent);
    EXPECT_EQ(requests[2].target, "/private/b.dat");
    EXPECT_EQ(requests[2].header("Authorization"), c.sent);
}

INSTANTIATE_TEST_SUITE_P(Table, CredentialTest, testing::ValuesIn(kCredentialCases),
                         [](const auto& test) { return std::string(test.param.name); });

// A folder that never asks never sees a password, also with .netrc present.
TEST(Credentials, AnOpenFolderGetsNone) {
    TestHttpServer server([](const Request&) { return Reply::Ok("open"); });
    CredentialsSession session("default login anyone password any\n");
    const std::string url = "http://infouser:secret@127.0.0.1:" + std::to_string(server.port()) + "/";
    EXPECT_EQ(session.Get(url, "/a.dat"), 200u);
    EXPECT_EQ(session.Get(url, "/b.dat"), 200u);
    for (const Request& request : server.requests())
        EXPECT_EQ(request.header("Authorization"), std::nullopt) << request.requestLine;
}

// Credentials go to the server they were given for: a redirect within it
// keeps them; one to another host, another port of the same host or
// another scheme gets none, though that server asks. .netrc is read for the
// base URL's host alone: neither its "default" nor a "machine" entry for
// the host reaches the other server.
TEST(Credentials, NeverFollowARedirectToAnotherServer) {
    struct Row {
        const char* name;
        std::string userPart;
        std::optional<std::string> netrc;
        std::string otherHost;
    };
    const std::string netrc =
        "machine 127.0.0.1 login infouser password secret\ndefault login infouser password secret\n";
    const Row rows[] = {
        {"url, other host", "infouser:secret@", std::nullopt, "localhost"},
        {"netrc, other host", "", netrc, "localhost"},
        {"netrc, other host by address", "", netrc, "[::1]"},
        {"url, other port", "infouser:secret@", std::nullopt, "127.0.0.1"},
        {"netrc, other port", "", netrc, "127.0.0.1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestHttpServer other(BasicFolder(Basic("infouser:secret")));
        const std::string otherUrl =
            "http://" + row.otherHost + ":" + std::to_string(other.port()) + "/x.dat";
        TestHttpServer server([&](const Request& request) {
            if (request.target == "/here.dat")
                return Reply::Redirect(302, "/there.dat");
            if (request.target == "/away.dat")
                return Reply::Redirect(302, otherUrl);
            return BasicFolder(Basic("infouser:secret"))(request);
        });
        CredentialsSession session(row.netrc);
        const std::string url = "http://" + row.userPart + "127.0.0.1:" + std::to_string(server.port()) + "/";
        EXPECT_EQ(session.Get(url, "/here.dat"), 200u);
        try {
            EXPECT_EQ(session.Get(url, "/away.dat"), 401u);
        } catch (const CInternetException&) {
            EXPECT_EQ(row.otherHost, "[::1]");  // the server listens on 127.0.0.1 alone
        }

        EXPECT_EQ(server.requests().back().header("Authorization"), Basic("infouser:secret"));
        for (const Request& request : other.requests()) {
            EXPECT_EQ(request.header("Authorization"), std::nullopt);
            EXPECT_EQ(request.rawHead.find("secret"), std::string::npos);
        }
    }
}

// Nor to another scheme: a redirect from http to https on the same host
// gets no password, from the URL or from .netrc, though that server asks
// and would take it.
TEST(Credentials, NeverFollowARedirectToHttps) {
    if (!NginxServer::Available() || !TestCertificates::Available())
        GTEST_SKIP() << "nginx or openssl is not installed";
    const TestCertificates keys;
    TempDir site;
    TempDir users;
    WriteFileBytes(site / "x.dat", "guarded");
    WriteFileBytes(users / "users", "infouser:{PLAIN}secret\n");
    NginxServer::Options options;
    options.certificate = keys.certificate();
    options.key = keys.key();
    options.serverConfig = "location = /x.dat { auth_basic \"norvane\"; auth_basic_user_file " +
                           (users / "users").string() + "; }";
    const NginxServer tls(site.path(), options);

    struct Row {
        const char* name;
        std::string userPart;
        std::optional<std::string> netrc;
    };
    const Row rows[] = {
        {"url", "infouser:secret@", std::nullopt},
        {"netrc machine", "", "machine 127.0.0.1 login infouser password secret\n"},
        {"netrc default", "", "default login infouser password secret\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestHttpServer server([&](const Request& request) {
            if (request.target == "/away.dat")
                return Reply::Redirect(302, tls.baseUrl() + "x.dat");
            return BasicFolder(Basic("infouser:secret"))(request);
        });
        CredentialsSession session(row.netrc, keys.authority().string());
        const std::string url = "http://" + row.userPart + "127.0.0.1:" + std::to_string(server.port()) + "/";
        EXPECT_EQ(session.Get(url, "/here.dat"), 200u) << "the login is there for its own server";
        EXPECT_EQ(session.Get(url, "/away.dat"), 401u);
    }
    const auto log = tls.accessLog();
    ASSERT_EQ(log.size(), std::size(rows));
    for (const auto& entry : log) {
        EXPECT_EQ(entry.request, "GET /x.dat HTTP/1.0");
        EXPECT_EQ(entry.status, 401) << "only a request that carried the password is let through";
    }
}

// Without credentials a Digest challenge is not answered again: one request.
TEST(Credentials, ADigestChallengeWithoutCredentialsCostsOneRequest) {
    TestHttpServer server([](const Request&) {
        return Reply::Status(401).header(
            "WWW-Authenticate: Digest realm=\"norvane\", nonce=\"abc\", qop=\"auth\"");
    });
    CredentialsSession session(std::nullopt);
    EXPECT_EQ(session.Get(server.baseUrl(), "/a.dat"), 401u);
    EXPECT_EQ(session.Get(server.baseUrl(), "/b.dat"), 401u);
    EXPECT_EQ(server.requestCount(), 2u);
}

// A server that offers Digest beside Basic gets Digest, and never the
// password as Basic; later requests go in Digest at once.
TEST(Credentials, DigestNeverSeesBasic) {
    TestHttpServer server([](const Request& request) {
        const auto authorization = request.header("Authorization");
        if (authorization && authorization->starts_with("Digest "))
            return Reply::Ok("data");
        return Reply::Status(401).header(
            "WWW-Authenticate: Basic realm=\"old\", Digest realm=\"norvane\", nonce=\"abc\", qop=\"auth\"");
    });
    CredentialsSession session(std::nullopt);
    const std::string url = "http://infouser:secret@127.0.0.1:" + std::to_string(server.port()) + "/";
    EXPECT_EQ(session.Get(url, "/a.dat"), 200u);
    EXPECT_EQ(session.Get(url, "/b.dat"), 200u);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
    EXPECT_TRUE(requests[1].header("Authorization").value_or("").starts_with("Digest username=\"infouser\""));
    EXPECT_TRUE(requests[2].header("Authorization").value_or("").starts_with("Digest "));
}

// A nonce that went stale between two files is answered with the new one,
// and the file goes on: the stale 401 is not the answer.
TEST(Credentials, AStaleNonceIsAnsweredWithTheNewOne) {
    TestHttpServer server([](const Request& request) {
        const std::string authorization = request.header("Authorization").value_or("");
        if (authorization.find("nonce=\"second\"") != std::string::npos)
            return Reply::Ok("data");
        const bool stale = authorization.find("nonce=\"first\"") != std::string::npos;
        if (stale && request.target == "/a.dat")
            return Reply::Ok("data");
        return Reply::Status(401)
            .header(std::string("WWW-Authenticate: Digest realm=\"norvane\", qop=\"auth\", nonce=\"") +
                    (stale ? "second\", stale=true" : "first\""))
            .header("Content-Type: text/html");
    });
    CredentialsSession session(std::nullopt);
    const std::string url = "http://infouser:secret@127.0.0.1:" + std::to_string(server.port()) + "/";
    EXPECT_EQ(session.Get(url, "/a.dat"), 200u);
    EXPECT_EQ(session.Get(url, "/b.dat"), 200u);
    EXPECT_EQ(server.requestCount(), 4u);
}

// A 401 to no password and one to a refused password are told apart.
TEST(Credentials, SaysWhetherTheRefusedRequestCarriedThem) {
    TestHttpServer server(BasicFolder(Basic("infouser:right")));
    for (const auto& [userPart, sent] :
         {std::pair{std::string(), false}, std::pair{std::string("infouser:wrong@"), true}}) {
        CredentialsSession session(std::nullopt);
        CrackedUrl base;
        ASSERT_TRUE(
            SplitBaseUrl("http://" + userPart + "127.0.0.1:" + std::to_string(server.port()) + "/", base));
        CHttpConnection connection(session.Session(), base);
        CHttpFile file(connection, "/a.dat");
        file.SendRequest();
        std::uint32_t status = 0;
        file.QueryStatusCode(status);
        EXPECT_EQ(status, 401u);
        EXPECT_EQ(file.CredentialsSent(), sent) << userPart;
    }
}

}  // namespace
