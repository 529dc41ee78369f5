// SPDX-License-Identifier: MIT
#include "http/HttpClient.h"

#include "tests/support/Patience.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"

#include <gtest/gtest.h>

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
    explicit CredentialsSession(const std::optional<std::string>& netrc) {
        if (netrc)
            WriteFileBytes(m_home / ".netrc", *netrc);
        HttpSessionOptions options;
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

// Basic goes with the first request: a protected file costs one request.
TEST_P(CredentialTest, SendsBasicWithTheFirstRequest) {
    const CredentialCase& c = GetParam();
    TestHttpServer server([](const Request&) { return Reply::Ok("data"); });
    CredentialsSession session(c.netrc);
    const std::string url =
        "http://" + c.userPart + "127.0.0.1:" + std::to_string(server.port()) + "/private/";
    EXPECT_EQ(session.Get(url, "/private/a.dat"), 200u);
    EXPECT_EQ(session.Get(url, "/private/b.dat"), 200u);
    ASSERT_EQ(server.requestCount(), 2u);
    for (const Request& request : server.requests())
        EXPECT_EQ(request.header("Authorization"), c.sent) << request.requestLine;
}

INSTANTIATE_TEST_SUITE_P(Table, CredentialTest, testing::ValuesIn(kCredentialCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Credentials go to the host they were given for: a redirect within it
// keeps them, one to another host (localhost is not 127.0.0.1) drops them,
// whether they came from the URL or from .netrc.
TEST(Credentials, NeverFollowARedirectToAnotherHost) {
    struct Row {
        const char* name;
        std::string userPart;
        std::optional<std::string> netrc;
    };
    const Row rows[] = {
        {"url", "infouser:secret@", std::nullopt},
        {"netrc", "", "machine 127.0.0.1 login infouser password secret\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestHttpServer other([](const Request&) { return Reply::Ok("elsewhere"); });
        const std::string otherUrl = "http://localhost:" + std::to_string(other.port()) + "/x.dat";
        TestHttpServer server([&](const Request& request) {
            if (request.target == "/here.dat")
                return Reply::Redirect(302, "/there.dat");
            if (request.target == "/away.dat")
                return Reply::Redirect(302, otherUrl);
            return Reply::Ok("here");
        });
        CredentialsSession session(row.netrc);
        const std::string url = "http://" + row.userPart + "127.0.0.1:" + std::to_string(server.port()) + "/";
        EXPECT_EQ(session.Get(url, "/here.dat"), 200u);
        EXPECT_EQ(session.Get(url, "/away.dat"), 200u);

        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 3u);
        for (const Request& request : requests)
            EXPECT_EQ(request.header("Authorization"), Basic("infouser:secret")) << request.requestLine;
        ASSERT_EQ(other.requestCount(), 1u);
        EXPECT_EQ(other.requests()[0].header("Authorization"), std::nullopt);
        EXPECT_EQ(other.requests()[0].rawHead.find("secret"), std::string::npos);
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

// A server that refuses Basic and asks for Digest gets the same request
// again, answered in Digest; later requests go in Digest at once.
TEST(Credentials, SwitchesToDigestWhenTheServerAsksForIt) {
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
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0].header("Authorization"), Basic("infouser:secret"));
    EXPECT_TRUE(requests[1].header("Authorization").value_or("").starts_with("Digest username=\"infouser\""));
    EXPECT_EQ(requests.back().target, "/b.dat");
    EXPECT_TRUE(requests.back().header("Authorization").value_or("").starts_with("Digest "));
}

}  // namespace
