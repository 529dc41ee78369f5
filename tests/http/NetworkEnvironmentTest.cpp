// SPDX-License-Identifier: MIT
#include "http/CaTrust.h"
#include "http/HeaderRules.h"
#include "http/ProxyEnvironment.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using Environment = std::map<std::string, std::string>;

EnvironmentLookup LookupIn(const Environment& environment) {
    return [&environment](const char* name) -> const char* {
        const auto found = environment.find(name);
        return found == environment.end() ? nullptr : found->second.c_str();
    };
}

TEST(ProxyEnvironmentTest, ChoosesTheVariableLibcurlWouldUse) {
    const struct {
        const char* name;
        std::string scheme;
        Environment environment;
        std::string variable;  // empty: no proxy
    } rows[] = {
        {"http_proxy for http", "http", {{"http_proxy", "p:1"}, {"all_proxy", "q:2"}}, "http_proxy"},
        {"never HTTP_PROXY", "http", {{"HTTP_PROXY", "p:1"}}, ""},
        {"HTTP_PROXY passed over for all_proxy",
         "http",
         {{"HTTP_PROXY", "p:1"}, {"ALL_PROXY", "q:2"}},
         "ALL_PROXY"},
        {"https_proxy for https", "https", {{"https_proxy", "p:1"}, {"http_proxy", "q:2"}}, "https_proxy"},
        {"HTTPS_PROXY for https", "https", {{"HTTPS_PROXY", "p:1"}}, "HTTPS_PROXY"},
        {"http_proxy not for https", "https", {{"http_proxy", "p:1"}}, ""},
        {"an empty variable counts as unset",
         "http",
         {{"http_proxy", ""}, {"all_proxy", "q:2"}},
         "all_proxy"},
        {"no_proxy covers the host", "http", {{"http_proxy", "p:1"}, {"no_proxy", "example.com"}}, ""},
        {"NO_PROXY covers the host", "http", {{"http_proxy", "p:1"}, {"NO_PROXY", "*"}}, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto proxy = ProxyFromEnvironment(row.scheme, "files.example.com", LookupIn(row.environment));
        EXPECT_EQ(proxy ? proxy->variable : "", row.variable);
    }
}

TEST(ProxyEnvironmentTest, NoProxyListsAsLibcurlReadsThem) {
    const struct {
        const char* name;
        std::string list;
        std::string host;
        bool covered;
    } rows[] = {
        {"star alone", "*", "anything.example", true},
        {"exact host", "files.example.com", "files.example.com", true},
        {"host in other case", "Example.COM", "files.example.com", true},
        {"subdomain", "example.com", "files.example.com", true},
        {"leading dot", ".example.com", "files.example.com", true},
        {"not a label boundary", "ample.com", "files.example.com", false},
        {"second member after a comma and space", "other.org, example.com", "files.example.com", true},
        {"none matches", "other.org,another.net", "files.example.com", false},
        {"exact IPv4", "10.0.0.1", "10.0.0.1", true},
        {"IPv4 network", "10.0.0.0/8", "10.1.2.3", true},
        {"outside the IPv4 network", "10.0.0.0/8", "11.1.2.3", false},
        {"IPv6 in brackets", "[::1]", "[::1]", true},
        {"IPv6 network", "fd00::/8", "[fd12::1]", true},
        {"a name does not cover an address", "localhost", "127.0.0.1", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(NoProxyCovers(row.list, row.host), row.covered);
    }
}

TEST(ProxyEnvironmentTest, TheShownProxyHoldsNoPasswordAndNoLineBreak) {
    EXPECT_EQ(ProxyDisplayName("http://user:secret@proxy.example:3128/"), "http://proxy.example:3128/");
    EXPECT_EQ(ProxyDisplayName("user:secret@proxy.example:3128"), "proxy.example:3128");
    EXPECT_EQ(ProxyDisplayName("http://proxy\n.example"), "http://proxy?.example");
    // Up to the last '@' all may be password, wherever the first '/' is.
    EXPECT_EQ(ProxyDisplayName("http://user:se/cr@et@proxy.example:3128"), "http://proxy.example:3128");
    EXPECT_EQ(ProxyDisplayName("http://proxy.example:3128/a@b"), "http://b");
    // A "://" in the password of a URL without a scheme is not the scheme's.
    EXPECT_EQ(ProxyDisplayName("user:se://cret@proxy.example:3128"), "proxy.example:3128");
}

TEST(ProxyEnvironmentTest, AUserPartThatAParserReadsAnotherWayIsAmbiguous) {
    const struct {
        std::string url;
        bool ambiguous;
    } rows[] = {
        {"http://proxy.example:3128", false},
        {"http://user:secret@proxy.example:3128/", false},
        {"http://user:se%40cret@proxy.example:3128", false},
        {"http://user:se:cret@proxy.example:3128", false},
        {"user:secret@proxy.example:3128", false},
        {"http://user:se@cret@proxy.example:3128", true},
        {"http://user:se/cret@proxy.example:3128", true},
        {"http://user:se?cret@proxy.example:3128", true},
        {"http://user:se#cret@proxy.example:3128", true},
        {"user:se/cret@proxy.example:3128", true},
        {"http://proxy.example:3128/a@b", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(ProxyUserPartIsAmbiguous(row.url), row.ambiguous);
    }
}

TEST(ProxyEnvironmentTest, EveryCopyOfTheProxysUrlInATextIsShownWithoutItsUserPart) {
    const std::string proxy = "us'er:se cret@proxy.example:3128";
    EXPECT_EQ(HideProxyUserPart("in '" + proxy + "' and '" + proxy + "'", proxy),
              "in 'proxy.example:3128' and 'proxy.example:3128'");
    EXPECT_EQ(HideProxyUserPart("in 'http://proxy.example:3128'", "http://proxy.example:3128"),
              "in 'http://proxy.example:3128'");
}

TEST(CaTrustTest, ReadsTheVariablesAsCurlsToolDoes) {
    const struct {
        const char* name;
        Environment environment;
        std::string bundle;
        std::string folder;
    } rows[] = {
        {"none", {}, "", ""},
        {"CURL_CA_BUNDLE stands alone",
         {{"CURL_CA_BUNDLE", "/a.pem"}, {"SSL_CERT_FILE", "/b.pem"}, {"SSL_CERT_DIR", "/d"}},
         "/a.pem",
         ""},
        {"SSL_CERT_FILE and SSL_CERT_DIR together",
         {{"SSL_CERT_FILE", "/b.pem"}, {"SSL_CERT_DIR", "/d"}},
         "/b.pem",
         "/d"},
        {"an empty CURL_CA_BUNDLE counts as unset",
         {{"CURL_CA_BUNDLE", ""}, {"SSL_CERT_DIR", "/d"}},
         "",
         "/d"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CaTrust trust = CaTrustFromEnvironment(LookupIn(row.environment));
        EXPECT_EQ(trust.bundle, row.bundle);
        EXPECT_EQ(trust.folder, row.folder);
    }
}

TEST(HeaderRulesTest, ContentEncodingNamesACodingUnlessOnlyIdentity) {
    EXPECT_TRUE(NamesACoding("gzip"));
    EXPECT_TRUE(NamesACoding("identity, gzip"));
    EXPECT_TRUE(NamesACoding(" DEFLATE "));
    EXPECT_FALSE(NamesACoding("identity"));
    EXPECT_FALSE(NamesACoding("Identity ,"));
    EXPECT_FALSE(NamesACoding(""));
}

}  // namespace
