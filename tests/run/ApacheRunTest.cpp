// SPDX-License-Identifier: MIT
#include "tests/support/ApacheServer.h"
#include "tests/support/Patience.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"
#include "update/UpdateRun.h"
#include "updatelist/UpdateList.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kUser = "infouser";
// A space and a percent sign: written in a URL they are percent-encoded.
const std::string kPassword = "s3cret pass%";
const std::string kPasswordInUrl = "s3cret%20pass%25";
const std::vector<std::string> kNames = {"atlas.dat", "glossary.dat", "notes.dat"};

// One run of a list of kNames under baseUrl, with folder as the working
// folder and environment as the only one the run sees; its log.
std::vector<std::string> RunNames(const fs::path& folder, const std::string& baseUrl,
                                  EnvironmentLookup environment) {
    std::string list = baseUrl + "\r\n";
    for (const auto& name : kNames)
        list += name + "\r\n";
    WriteFileBytes(folder / "norvane.ini", list);
    HttpSessionOptions options;
    options.connectTimeout = kPatience;
    options.idleTimeout = kPatience;
    options.environment = std::move(environment);
    ScopedCwd cwd(folder);
    RecordingWindow window;
    CUpdateList updateList(window);
    OnCheckForUpdates(updateList, window, options);
    return window.log;
}

enum class Given { url, netrc };

struct AuthCase {
    const char* name;
    const char* folder;  // "basic" or "digest"
    Given given;
    bool rightPassword;
};

void PrintTo(const AuthCase& c, std::ostream* os) {
    *os << c.name;
}

const AuthCase kAuthCases[] = {
    {"BasicFromUrl", "basic", Given::url, true},
    {"BasicFromNetrc", "basic", Given::netrc, true},
    {"DigestFromUrl", "digest", Given::url, true},
    {"DigestFromNetrc", "digest", Given::netrc, true},
    {"BasicWrongPassword", "basic", Given::url, false},
    {"DigestWrongPassword", "digest", Given::netrc, false},
};

class ApacheAuthRunTest : public testing::TestWithParam<AuthCase> {};

// A whole run against Apache's password-protected folders, the credentials
// in the list's URL or in ~/.netrc; the password is shown nowhere.
TEST_P(ApacheAuthRunTest, LogsInAndShowsThePasswordNowhere) {
    if (!ApacheServer::Available())
        GTEST_SKIP() << "apache2 or apache2-utils is not installed";
    const AuthCase& c = GetParam();
    ApacheServer apache({kUser, kPassword, {}});
    for (std::size_t i = 0; i < kNames.size(); ++i)
        apache.Publish(std::string(c.folder) + "/" + kNames[i], std::string(1000 * (i + 1), 'a'));

    const std::string password = c.rightPassword ? kPassword : "wrong pass";
    const std::string passwordInUrl = c.rightPassword ? kPasswordInUrl : "wrong%20pass";
    TempDir home;
    std::string baseUrl = apache.baseUrl() + c.folder + "/";
    if (c.given == Given::url)
        baseUrl.insert(baseUrl.find("//") + 2, kUser + ":" + passwordInUrl + "@");
    else
        WriteFileBytes(home / ".netrc",
                       "machine 127.0.0.1\n  login " + kUser + "\n  password \"" + password + "\"\n");
    TempDir work;
    const auto runLog =
        RunNames(work.path(), baseUrl, [folder = home.path().string()](const char* name) -> const char* {
            return std::string_view(name) == "HOME" ? folder.c_str() : nullptr;
        });
    for (const std::string& line : runLog) {
        EXPECT_EQ(line.find(password), std::string::npos) << line;
        EXPECT_EQ(line.find(passwordInUrl), std::string::npos) << line;
    }

    ASSERT_TRUE(WaitFor([&] { return apache.accessLog().size() >= kNames.size(); }));
    if (!c.rightPassword) {
        EXPECT_EQ(runLog.back(), "Update completed with one or more errors.");
        EXPECT_EQ(std::count(runLog.begin(), runLog.end(), "Error: HTTP request returned code 401."), 3);
        for (const auto& name : kNames)
            EXPECT_FALSE(fs::exists(work / name)) << name;
        return;
    }
    ASSERT_EQ(runLog.back(), "Update completed successfully!");
    for (std::size_t i = 0; i < kNames.size(); ++i)
        EXPECT_EQ(ReadFileBytes(work / kNames[i]), std::string(1000 * (i + 1), 'a')) << kNames[i];

    const auto log = apache.accessLog();
    std::vector<std::string> granted;
    for (const auto& entry : log)
        if (entry.status == 200) {
            EXPECT_EQ(entry.user, kUser);
            granted.push_back(entry.request);
        }
    ASSERT_EQ(granted.size(), kNames.size());
    for (std::size_t i = 0; i < kNames.size(); ++i)
        EXPECT_EQ(granted[i], "GET /" + std::string(c.folder) + "/" + kNames[i] + " HTTP/1.0");
    // Nothing goes before the challenge; its answer and every later request
    // carry the login, so the folder costs one request more per run.
    ASSERT_GE(log.size(), kNames.size() + 1);
    EXPECT_EQ(log[0].status, 401);
    EXPECT_EQ(log[0].request, log[1].request);
    EXPECT_EQ(log.size(), kNames.size() + 1) << "no request more per file after the first";
    for (const auto& entry : log)
        EXPECT_EQ(entry.clientPort, log[0].clientPort) << "one connection for the run";
}

// Apache's one-time nonces (a lifetime of 0) go stale with every request:
// each later file meets "stale=true", is answered with the new nonce and
// goes on. Nothing waits for the clock to make a nonce old.
TEST(ApacheStaleNonceRunTest, EveryFileGoesOnWithTheNewNonce) {
    if (!ApacheServer::Available())
        GTEST_SKIP() << "apache2 or apache2-utils is not installed";
    ApacheServer apache(
        {kUser, kPassword, "<Location \"/digest/\">\n    AuthDigestNonceLifetime 0\n</Location>"});
    for (std::size_t i = 0; i < kNames.size(); ++i)
        apache.Publish("digest/" + kNames[i], std::string(1000 * (i + 1), 'd'));
    std::string baseUrl = apache.baseUrl() + "digest/";
    baseUrl.insert(baseUrl.find("//") + 2, kUser + ":" + kPasswordInUrl + "@");
    TempDir work;
    const auto runLog = RunNames(work.path(), baseUrl, [](const char*) -> const char* { return nullptr; });
    ASSERT_EQ(runLog.back(), "Update completed successfully!");
    for (std::size_t i = 0; i < kNames.size(); ++i)
        EXPECT_EQ(ReadFileBytes(work / kNames[i]), std::string(1000 * (i + 1), 'd')) << kNames[i];

    ASSERT_TRUE(WaitFor([&] { return apache.accessLog().size() >= 2 * kNames.size(); }));
    const auto log = apache.accessLog();
    // Each file: refused once (the first for want of a login, the later
    // ones for a nonce already used), then served to the user.
    ASSERT_EQ(log.size(), 2 * kNames.size());
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        const std::string request = "GET /digest/" + kNames[i] + " HTTP/1.0";
        EXPECT_EQ(log[2 * i].status, 401) << request;
        EXPECT_EQ(log[2 * i].request, request);
        EXPECT_EQ(log[2 * i + 1].status, 200) << request;
        EXPECT_EQ(log[2 * i + 1].user, kUser);
        EXPECT_EQ(log[2 * i + 1].request, request);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ApacheAuthRunTest, testing::ValuesIn(kAuthCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
