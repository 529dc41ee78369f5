// SPDX-License-Identifier: MIT
#include "tests/support/NginxServer.h"
#include "tests/support/Patience.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/SquidServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"
#include "update/UpdateRun.h"
#include "updatelist/UpdateList.h"

#include <gtest/gtest.h>

#include <utime.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

void SetModified(const fs::path& file, time_t when) {
    const utimbuf times{when, when};
    ASSERT_EQ(::utime(file.c_str(), &times), 0);
}

// Behind squid with its default freshness rules, a file that is a year old
// counts as fresh for days: without the request's cache directives squid
// would answer the second run's If-Modified-Since itself, with a 304.
TEST(SquidRunTest, AFileChangedOnTheServerIsFetchedThroughTheCache) {
    if (!NginxServer::Available())
        GTEST_SKIP() << "nginx is not installed at " << NginxServer::kBinary;
    if (!SquidServer::Available())
        GTEST_SKIP() << "squid is not installed at " << SquidServer::kBinary;

    TempDir site;
    const fs::path served = site / "atlas.dat";
    WriteFileBytes(served, "first edition");
    SetModified(served, 1700000000);
    NginxServer nginx(site.path());
    SquidServer squid;

    TempDir work;
    ScopedCwd cwd(work.path());
    const std::string local = (work / "atlas.dat").string();
    WriteFileBytes(work / "norvane.ini", nginx.baseUrl() + "\r\n" + local + "\r\n");
    HttpSessionOptions options;
    options.connectTimeout = kPatience;
    options.idleTimeout = kPatience;
    const std::string proxy = squid.proxyUrl();
    options.environment = [&](const char* name) -> const char* {
        return std::string(name) == "http_proxy" ? proxy.c_str() : nullptr;
    };

    {
        RecordingWindow window;
        CUpdateList list(window);
        ASSERT_EQ(OnCheckForUpdates(list, window, options), RunOutcome::Succeeded);
        ASSERT_EQ(ReadFileBytes(local), "first edition");
    }

    WriteFileBytes(served, "second edition");
    SetModified(served, 1700086400);
    {
        RecordingWindow window;
        CUpdateList list(window);
        EXPECT_EQ(OnCheckForUpdates(list, window, options), RunOutcome::Succeeded);
        EXPECT_EQ(ReadFileBytes(local), "second edition");
    }
    {
        SCOPED_TRACE("unchanged: squid asks the server, which answers 304");
        RecordingWindow window;
        CUpdateList list(window);
        EXPECT_EQ(OnCheckForUpdates(list, window, options), RunOutcome::Succeeded);
        EXPECT_EQ(window.log[1], "Infobase is up-to-date.");
    }

    // squid writes a request's log line after the answer is out, so a loaded
    // machine may see it late.
    EXPECT_TRUE(WaitFor([&] { return squid.resultCodes().size() == 3; }))
        << "every request went through squid; its log has " << testing::PrintToString(squid.resultCodes());
    EXPECT_TRUE(WaitFor([&] { return nginx.accessLog().size() == 3; }))
        << "and squid passed every one on to the server";
}

}  // namespace
