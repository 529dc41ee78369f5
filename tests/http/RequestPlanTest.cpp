// SPDX-License-Identifier: MIT
// What one request sends and where, settled before libcurl sees it.
#include "http/RequestPlan.h"

#include "failure/Exceptions.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Checks what PlanRequest makes of a server, a target, the caller's headers, an optional login and
// an environment, without sending anything. Server and Environment build two of these inputs, so a
// test states the variables it wants instead of setting them in the process. The lookup returned
// by Environment owns its map: the pointers it gives out last only as long as that lookup does,
// and an unset name gives null.
EnvironmentLookup Environment(std::map<std::string, std::string> variables) {
    return [variables = std::move(variables)](const char* name) -> const char* {
        const auto found = variables.find(name);
        return found == variables.end() ? nullptr : found->second.c_str();
    };
}

CrackedUrl Server(const std::string& url) {
    CrackedUrl server;
    EXPECT_TRUE(SplitBaseUrl(url, server)) << url;
    return server;
}

// Names are compared without regard to case and the first line of a name wins: of X-A: 1 and x-a:
// 2 only the first is kept. A line without a value does not count as the first, so X-Empty: now is
// still taken after a bare X-Empty:.
TEST(RequestPlan, OursFirstThenTheCallersAndRangeGoesAsHttp11) {
    struct Row {
        const char* name;
        std::vector<std::string> added;
        std::vector<std::string> kept;  // the caller's lines as the plan holds them
        // True in just the rows that have a Range line, whatever its case; the date of a
        // conditional GET does not raise the version.
        bool http11;
    };
    const Row rows[] = {
        {"a conditional GET",
         {"If-Modified-Since: Mon, 10 Jul 2006 19:00:00 GMT"},
         {"If-Modified-Since: Mon, 10 Jul 2006 19:00:00 GMT"},
         false},
        {"a ranged GET",
         {"Range: bytes=100-", "If-Range: \"abc\""},
         {"Range: bytes=100-", "If-Range: \"abc\""},
         true},
        {"range in any case", {"range: bytes=5-"}, {"range: bytes=5-"}, true},
        {"our own headers and repeats are not added",
         {"Pragma: x", "accept-encoding: gzip", "Host: elsewhere", "X-A: 1", "x-a: 2"},
         {"X-A: 1"},
         false},
        {"a header without a value is left out", {"X-Empty:", "X-Empty: now"}, {"X-Empty: now"}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CallerHeaders headers;
        for (const auto& line : row.added)
            headers.Add(line);
        const RequestPlan plan = PlanRequest(Server("http://127.0.0.1:8080/dir/"), "/dir/a.dat", headers,
                                             std::nullopt, Environment({}));
        // These five lines come first and in this order, whatever the caller adds. To libcurl a
        // name with nothing after the colon, as in Accept:, means that its own default header is
        // left out.
        std::vector<std::string> expected = {"Connection: keep-alive", "Accept:", "Accept-Encoding: identity",
                                             "Cache-Control: max-age=0", "Pragma: no-cache"};
        expected.insert(expected.end(), row.kept.begin(), row.kept.end());
        EXPECT_EQ(plan.headerLines, expected);
        EXPECT_EQ(plan.http11, row.http11);
        EXPECT_EQ(plan.url, "http://127.0.0.1:8080/dir/a.dat");
    }
}

// A server reached over https allows https alone, while one reached over http may also lead to
// https. The port is written into the URL even when it is the scheme's default, here 443.
TEST(RequestPlan, OverTlsOnlyTls) {
    const CallerHeaders none;
    EXPECT_EQ(
        PlanRequest(Server("https://example.com/"), "/a", none, std::nullopt, Environment({})).protocols,
        "https");
    EXPECT_EQ(PlanRequest(Server("http://example.com/"), "/a", none, std::nullopt, Environment({})).protocols,
              "http,https");
    EXPECT_EQ(PlanRequest(Server("https://example.com/"), "/a", none, std::nullopt, Environment({})).url,
              "https://example.com:443/a");
}

TEST(RequestPlan, TheProxyOfTheEnvironmentAndTheCredentialsGiven) {
    const CallerHeaders none;
    const Login login{"infouser", "secret"};
    const RequestPlan plan =
        PlanRequest(Server("http://example.com/"), "/a", none, login,
                    Environment({{"http_proxy", "http://proxy:3128"}, {"no_proxy", "local"}}));
    // ASSERT, because the optional is dereferenced on the next line; the same holds for the
    // credentials below.
    ASSERT_TRUE(plan.proxy);
    EXPECT_EQ(plan.proxy->url, "http://proxy:3128");
    EXPECT_EQ(plan.proxy->variable, "http_proxy");
    // The exceptions are carried along as plain text beside the proxy.
    EXPECT_EQ(plan.noProxy, "local");
    ASSERT_TRUE(plan.credentials);
    EXPECT_EQ(plan.credentials->login, "infouser");

    // The password holds an unescaped @, and such a proxy URL is refused while the plan is made,
    // before there is any request.
    EXPECT_THROW(PlanRequest(Server("http://example.com/"), "/a", none, std::nullopt,
                             Environment({{"http_proxy", "http://us:p@ss@proxy:3128"}})),
                 CInternetException);
}

}  // namespace
