// SPDX-License-Identifier: MIT
#include "tests/support/NginxServer.h"
#include "tests/support/Patience.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"
#include "update/UpdateRun.h"
#include "updatelist/UpdateList.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The whole program's job against a real web server: the first run fetches
// every file and keeps nginx's Last-Modified; the second is all 304s.
TEST(NginxRunTest, FirstRunDownloadsEverythingSecondFindsItCurrentOverOneConnection) {
    if (!NginxServer::Available())
        GTEST_SKIP() << "nginx is not installed at " << NginxServer::kBinary;

    TempDir site;
    fs::create_directory(site / "infobases");
    const std::vector<std::string> names = {"atlas.dat", "glossary.dat", "field notes.dat"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const fs::path file = site / "infobases" / names[i];
        WriteFileBytes(file, std::string(30000 + 5000 * i, static_cast<char>('a' + i)));
        const utimbuf times{1700000000, static_cast<time_t>(1700000000 + 3600 * i)};
        ASSERT_EQ(::utime(file.c_str(), &times), 0);
    }
    NginxServer nginx(site.path());

    TempDir work;
    ScopedCwd cwd(work.path());
    fs::create_directory(work / "data");
    std::string list = nginx.baseUrl() + "infobases/\r\n";
    for (const auto& name : names)
        list += (work / "data" / name).string() + "\r\n";
    WriteFileBytes(work / "norvane.ini", list);

    RecordingWindow window;
    CUpdateList updateList(window);
    OnCheckForUpdates(updateList, window);
    ASSERT_EQ(window.log.back(), "Update completed successfully!");
    for (const auto& name : names)
        EXPECT_EQ(ReadFileBytes(work / "data" / name), ReadFileBytes(site / "infobases" / name)) << name;

    const char* lastModified[] = {"Tue, 14 Nov 2023 22:13:20 GMT", "Tue, 14 Nov 2023 23:13:20 GMT",
                                  "Wed, 15 Nov 2023 00:13:20 GMT"};
    std::string expected = nginx.baseUrl() + "infobases/\r\n";
    for (std::size_t i = 0; i < names.size(); ++i)
        expected += (work / "data" / names[i]).string() + "\t" + lastModified[i] + "\r\n";
    EXPECT_EQ(ReadFileBytes(work / "norvane.ini"), expected);

    // A fresh window reads the saved list, as the next start of the program would.
    RecordingWindow second;
    CUpdateList secondList(second);
    OnCheckForUpdates(secondList, second);
    EXPECT_EQ(second.log.back(), "Update completed successfully!");
    EXPECT_EQ(std::count(second.log.begin(), second.log.end(), "Infobase is up-to-date."), 3);

    ASSERT_TRUE(WaitFor([&] { return nginx.accessLog().size() == 6; }));
    const auto log = nginx.accessLog();
    for (std::size_t i = 3; i < 6; ++i) {
        EXPECT_EQ(log[i].status, 304) << log[i].request;
        EXPECT_EQ(log[i].connection, log[3].connection) << "the second run used one connection";
    }
    EXPECT_EQ(log[0].connection, log[2].connection) << "so did the first";
    EXPECT_EQ(log[2].request, "GET /infobases/field%20notes.dat HTTP/1.0");
}

}  // namespace
