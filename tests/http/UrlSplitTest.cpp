// SPDX-License-Identifier: MIT
#include "http/UrlSplit.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct SplitCase {
    const char* name;
    std::string url;
    bool ok;
    std::string scheme;
    std::string host;
    std::string path;
    std::uint16_t port;
};

const std::string kLongHost = std::string(2080, 'h') + ".com";  // 2084 bytes
const std::string kLongPath = "/" + std::string(2083, 'p');     // 2084 bytes

const SplitCase kSplitCases[] = {
    {"PlainHttp", "http://example.com/dir/", true, "http", "example.com", "/dir/", 80},
    {"NoPath", "http://example.com", true, "http", "example.com", "/", 80},
    {"OwnPort", "http://example.com:8080/a/b/", true, "http", "example.com", "/a/b/", 8080},
    {"HttpsDefaultPort", "https://example.com/x/", true, "https", "example.com", "/x/", 443},
    {"HttpsOwnPort", "https://example.com:8443/x/", true, "https", "example.com", "/x/", 8443},
    {"SchemeLowerCased", "HTTP://example.com/Dir/", true, "http", "example.com", "/Dir/", 80},
    {"HttpsMixedCase", "hTTpS://example.com/x/", true, "https", "example.com", "/x/", 443},
    // Any other scheme would be spoken as plain HTTP; a typo must not drop TLS.
    {"HttpsTypo", "htps://example.com/x/", false, "", "", "", 0},
    {"Ftp", "ftp://example.com/x/", false, "", "", "", 0},
    {"UnknownScheme", "foo://example.com:81/x/", false, "", "", "", 0},
    {"SpaceEncoded", "http://example.com/my dir/", true, "http", "example.com", "/my%20dir/", 80},
    {"NonAsciiEncoded", "http://example.com/d\xC3\xA4/", true, "http", "example.com", "/d%c3%a4/", 80},
    {"EncodedKept", "http://example.com/my%20dir/", true, "http", "example.com", "/my%20dir/", 80},
    {"DotSegmentsResolved", "http://example.com/a/./b/../c/", true, "http", "example.com", "/a/c/", 80},
    {"QueryAndFragmentDropped", "http://example.com/dir/?q=1#frag", true, "http", "example.com", "/dir/", 80},
    {"UserInfoNotInHost", "http://user:pw@example.com/d/", true, "http", "example.com", "/d/", 80},
    {"Ipv4", "http://127.0.0.1:8000/d/", true, "http", "127.0.0.1", "/d/", 8000},
    {"Ipv6", "http://[::1]:81/d/", true, "http", "[::1]", "/d/", 81},
    {"HostAtLimit", "http://" + kLongHost + "/", true, "http", kLongHost, "/", 80},
    {"PathAtLimit", "http://example.com" + kLongPath, true, "http", "example.com", kLongPath, 80},
    {"Empty", "", false, "", "", "", 0},
    {"NoScheme", "example.com/dir/", false, "", "", "", 0},
    {"SchemeOnly", "http://", false, "", "", "", 0},
    // As browsers read it: extra slashes after a web scheme are skipped.
    {"ExtraSlashes", "http:///dir/", true, "http", "dir", "/", 80},
    {"EmptyHostWithPort", "http://:80/dir/", false, "", "", "", 0},
    {"FileUrlWithoutHost", "file:///etc/hosts", false, "", "", "", 0},
    {"NotAUrl", "not a url", false, "", "", "", 0},
    {"PortTooLarge", "http://example.com:99999/", false, "", "", "", 0},
    {"SpaceInHost", "http://exa mple.com/", false, "", "", "", 0},
    {"HostOverLimit", "http://h" + kLongHost + "/", false, "", "", "", 0},
    {"PathOverLimit", "http://example.com" + kLongPath + "p", false, "", "", "", 0},
    // White space around a hand-edited URL is no part of it.
    {"LeadingSpace", " http://example.com/d/", true, "http", "example.com", "/d/", 80},
    {"TrailingSpace", "http://example.com/d/ ", true, "http", "example.com", "/d/", 80},
    {"TrailingTab", "http://example.com/d/\t", true, "http", "example.com", "/d/", 80},
    {"TrailingCr", "http://example.com/d/\r", true, "http", "example.com", "/d/", 80},
    {"SpacesAndControlsAround", " \t\x01http://example.com:81/d/ \r\x1f", true, "http", "example.com", "/d/",
     81},
    {"InnerSpaceStillEncoded", " http://example.com/my dir/ ", true, "http", "example.com", "/my%20dir/", 80},
    {"OnlyWhiteSpace", " \t\r ", false, "", "", "", 0},
    // An '@' in a password is written %40; unencoded, the URL is refused.
    {"AtInPassword", "http://u:a@b@example.com/d/", false, "", "", "", 0},
};

void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

class SplitBaseUrlTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitBaseUrlTest, SplitsOrRefuses) {
    const SplitCase& c = GetParam();
    CrackedUrl cracked;
    ASSERT_EQ(SplitBaseUrl(c.url, cracked), c.ok);
    if (!c.ok)
        return;
    EXPECT_EQ(cracked.scheme, c.scheme);
    EXPECT_EQ(cracked.host, c.host);
    EXPECT_EQ(cracked.path, c.path);
    EXPECT_EQ(cracked.port, c.port);
}

INSTANTIATE_TEST_SUITE_P(Table, SplitBaseUrlTest, testing::ValuesIn(kSplitCases),
                         [](const auto& test) { return std::string(test.param.name); });

struct UserPartCase {
    const char* name;
    std::string url;
    std::string user;
    std::string password;
};

// The user part is kept as written: libcurl decodes it as curl does.
const UserPartCase kUserPartCases[] = {
    {"None", "http://example.com/d/", "", ""},
    {"UserAndPassword", "http://infouser:secret@example.com/private/", "infouser", "secret"},
    {"UserOnly", "http://infouser@example.com/d/", "infouser", ""},
    {"EmptyPassword", "http://infouser:@example.com/d/", "infouser", ""},
    {"EncodedKept", "http://info%40user:se%3Acret%25@example.com:81/d/", "info%40user", "se%3Acret%25"},
    {"ColonInPassword", "http://u:a:b@example.com/d/", "u", "a:b"},
};

void PrintTo(const UserPartCase& c, std::ostream* os) {
    *os << c.name;
}

class UserPartTest : public testing::TestWithParam<UserPartCase> {};

TEST_P(UserPartTest, KeepsUserAndPasswordAsWritten) {
    const UserPartCase& c = GetParam();
    CrackedUrl cracked;
    ASSERT_TRUE(SplitBaseUrl(c.url, cracked));
    EXPECT_EQ(cracked.user, c.user);
    EXPECT_EQ(cracked.password, c.password);
    EXPECT_EQ(cracked.host, "example.com");
    EXPECT_EQ(cracked.HasUserPart(), !c.user.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, UserPartTest, testing::ValuesIn(kUserPartCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(SplitBaseUrl, LeavesOutputAloneOnFailure) {
    CrackedUrl cracked{"http", "kept", "/kept/", 1234, "user", "password"};
    EXPECT_FALSE(SplitBaseUrl("http://", cracked));
    EXPECT_EQ(cracked.host, "kept");
    EXPECT_EQ(cracked.port, 1234);
}

struct NameCase {
    const char* name;
    std::string path;
    std::string part;
};

const NameCase kNameCases[] = {
    {"WindowsPath", "C:\\Data\\book1.dat", "book1.dat"},
    {"PosixPath", "/home/user/book1.dat", "book1.dat"},
    {"BareName", "book1.dat", "book1.dat"},
    {"EndsInBackslash", "C:\\Data\\", ""},
    {"EndsInSlash", "/home/user/", ""},
    {"Empty", "", ""},
    {"SlashAfterBackslash", "a\\b/c.dat", "c.dat"},
    {"BackslashAfterSlash", "a/b\\c.dat", "c.dat"},
    {"SpacesKept", "/data/my book.dat", "my book.dat"},
    {"Utf8Kept",
     "/data/b\xC3\xBC"
     "cher.dat",
     "b\xC3\xBC"
     "cher.dat"},
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class FileNamePartTest : public testing::TestWithParam<NameCase> {};

TEST_P(FileNamePartTest, TakesTextAfterLastSeparator) {
    EXPECT_EQ(FileNamePart(GetParam().path), GetParam().part);
}

INSTANTIATE_TEST_SUITE_P(Table, FileNamePartTest, testing::ValuesIn(kNameCases),
                         [](const auto& test) { return std::string(test.param.name); });

struct TargetCase {
    const char* name;
    std::string urlPath;
    std::string fileName;
    std::string target;
};

const TargetCase kTargetCases[] = {
    {"Plain", "/dir/", "book1.dat", "/dir/book1.dat"},
    {"NoSeparatorInserted", "/dir", "book1.dat", "/dirbook1.dat"},
    {"EmptyName", "/dir/", "", "/dir/"},
    {"Space", "/dir/", "my book.dat", "/dir/my%20book.dat"},
    {"PercentAlone", "/dir/", "100%.dat", "/dir/100%25.dat"},
    {"PercentAtEnd", "/dir/", "100%", "/dir/100%25"},
    {"PercentWithOneHexDigit", "/dir/", "a%4", "/dir/a%254"},
    {"PercentWithoutHexDigits", "/dir/", "a%zz.dat", "/dir/a%25zz.dat"},
    {"EscapeKept", "/dir/", "my%20file.dat", "/dir/my%20file.dat"},
    {"LowerCaseEscapeKept", "/dir/", "a%c3%a4.dat", "/dir/a%c3%a4.dat"},
    {"EscapedPercentKept", "/dir/", "100%25.dat", "/dir/100%25.dat"},
    {"PercentBeforeAnEscape", "/dir/", "%%41", "/dir/%25%41"},
    {"QuestionAndHash", "/dir/", "a?b#c", "/dir/a%3Fb%23c"},
    {"ControlBytes", "/dir/", std::string("a\x01\tb\x7F", 5), "/dir/a%01%09b%7F"},
    {"HighBytes", "/dir/",
     "b\xC3\xBC"
     "cher",
     "/dir/b%C3%BCcher"},
    {"CrLf", "/dir/", "a\r\nb", "/dir/a%0D%0Ab"},
    {"OtherPunctuationUnchanged", "/dir/", "a+b=c&d;e~!$'()*,:@[]", "/dir/a+b=c&d;e~!$'()*,:@[]"},
    {"UrlPathUnchanged", "/my%20dir/", "x y", "/my%20dir/x%20y"},
};

void PrintTo(const TargetCase& c, std::ostream* os) {
    *os << c.name;
}

class BuildRequestTargetTest : public testing::TestWithParam<TargetCase> {};

TEST_P(BuildRequestTargetTest, EncodesOnlyWhatATargetCannotCarry) {
    EXPECT_EQ(BuildRequestTarget(GetParam().urlPath, GetParam().fileName), GetParam().target);
}

INSTANTIATE_TEST_SUITE_P(Table, BuildRequestTargetTest, testing::ValuesIn(kTargetCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
