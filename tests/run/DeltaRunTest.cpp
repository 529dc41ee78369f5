// SPDX-License-Identifier: MIT
// A changed large file brought current from the blocks the local file holds,
// through the real run: control files made by Debian's zsyncmake, the ranges
// served by nginx or by the scriptable server. Whatever happens, the file
// installed is the origin byte for byte, or the old file stays whole.
#include "tests/delta/ZsyncMake.h"
#include "tests/support/ApacheServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/SquidServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/WaitFor.h"
#include "tests/support/WorkFolder.h"
#include "update/UpdateRun.h"

#include <gtest/gtest.h>

#include <utime.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Reply = TestHttpServer::Reply;
using Request = TestHttpServer::Request;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr const char* kLastModified = "Tue, 14 Nov 2023 22:13:20 GMT";
constexpr time_t kMtime = 1700000000;  // kLastModified

std::string Changed(std::string bytes, std::size_t at, std::size_t count) {
    for (std::size_t i = at; i < at + count; ++i)
        bytes[i] = static_cast<char>(~bytes[i]);
    return bytes;
}

// The local file, and the origin: three places changed, 3000 bytes put in.
const std::string kOld = Bytes(5 * kMiB + 1234, 1);
const std::string kNew = [] {
    const std::string changed = Changed(Changed(Changed(kOld, 1000, 10), 2 * kMiB, 5000), 5 * kMiB, 100);
    return changed.substr(0, 3 * kMiB) + Bytes(3000, 2) + changed.substr(3 * kMiB);
}();

bool HasHint(const RecordingWindow& window, const std::string& part) {
    return std::any_of(window.hints.begin(), window.hints.end(),
                       [&](const std::string& hint) { return hint.find(part) != std::string::npos; });
}

// A 206 for the ranges a request asks of body, as one part from the first
// range's start to the last one's end; a cut one sends only `limit` bytes
// of it, then ends as `end` says.
Reply RangeReply(const std::string& body, const Request& request, const std::string& etag,
                 std::optional<std::size_t> limit = std::nullopt, Reply::End end = Reply::End::normal) {
    const std::string range = request.header("Range").value_or("");
    const std::size_t first = std::stoull(range.substr(range.find('=') + 1));
    const std::size_t last = std::stoull(range.substr(range.rfind('-') + 1));
    Reply reply = Reply::Ok(body.substr(first, last - first + 1));
    reply.status = 206;
    reply.header("ETag: " + etag);
    reply.header("Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
                 std::to_string(body.size()));
    reply.bodyLimit = limit;
    reply.end = end;
    return reply;
}

class DeltaRunTest : public WorkFolderTest {
protected:
    DeltaRunTest() {
        WriteFile(Origin(), kNew);
        const utimbuf times{kMtime, kMtime};
        ::utime(Origin().c_str(), &times);
        m_control = ZsyncMake(Origin());
        WriteLocal();
    }

    // The old file, older than the origin: a list line without a date asks
    // with the local file's time.
    void WriteLocal() const {
        WriteFile(Local(), kOld);
        const utimbuf times{kMtime - 86400, kMtime - 86400};
        ::utime(Local().c_str(), &times);
    }

    fs::path Origin() const { return m_site / "a.dat"; }
    fs::path Local() const { return m_dir / "a.dat"; }
    std::string Control() const { return ReadFile(m_site / "a.dat.zsync"); }

    // The scripted server: the file whole to a GET, with its ETag, the
    // control file, and what ranges gets for a request with Range.
    void Serve(const std::function<Reply(const Request&)>& ranges) {
        m_server.setHandler([this, ranges](const Request& request) {
            if (request.target == "/a.dat.zsync")
                return Reply::Ok(m_control);
            if (request.header("Range"))
                return ranges(request);
            return Reply::Ok(kNew, kLastModified).header("ETag: \"v2\"");
        });
    }

    // No file is left in the work folder but the list and the local file.
    void ExpectNothingLeftBeside() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(m_dir.path()))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"a.dat", "norvane.ini"}));
    }

    TempDir m_site;
    std::string m_control;
};

TEST_F(DeltaRunTest, FetchesOnlyTheChangedBlocksAndInstallsTheOriginWithItsDate) {
    if (!NginxServer::Available())
        GTEST_SKIP() << "nginx is not installed at " << NginxServer::kBinary;
    NginxServer nginx(m_site.path());
    WriteListWithBase(nginx.baseUrl(), {"a.dat"});

    ASSERT_EQ(Run(), RunOutcome::Succeeded);
    EXPECT_TRUE(ReadFile(Local()) == kNew) << "the installed file is not the origin";
    EXPECT_EQ(m_window.log, (Lines{"Checking a.dat for updates...", "Updating a.dat...",
                                   "Update completed successfully!"}));
    EXPECT_EQ(ListFile(), nginx.baseUrl() + "\r\na.dat\t" + kLastModified + "\r\n");
    EXPECT_TRUE(HasHint(m_window, "delta update of a.dat")) << testing::PrintToString(m_window.hints);

    // The bar runs over the bytes to fetch, which are what was received.
    ASSERT_FALSE(m_window.progress.empty());
    const std::int64_t toFetch = m_window.progress.front().value;
    EXPECT_EQ(m_window.counts.bytes, toFetch);
    EXPECT_EQ(m_window.counts.bytes + m_window.counts.reused, static_cast<std::int64_t>(kNew.size()));
    EXPECT_LT(toFetch, static_cast<std::int64_t>(kNew.size() / 50));

    // The first GET, the control file, then ranges alone, whose bodies are
    // a small part of the file.
    // nginx logs each request as it ends: the control file's before the
    // closed 200's.
    ASSERT_TRUE(WaitFor([&] { return nginx.accessLog().size() >= 3; }));
    const auto log = nginx.accessLog();
    EXPECT_EQ(log[0].request, "GET /a.dat.zsync HTTP/1.0");
    EXPECT_EQ(log[1].request, "GET /a.dat HTTP/1.0");
    EXPECT_EQ(log[1].status, 200);
    std::int64_t rangeBytes = 0;
    for (std::size_t i = 2; i < log.size(); ++i) {
        EXPECT_EQ(log[i].status, 206) << log[i].request;
        rangeBytes += log[i].bodyBytes;
    }
    EXPECT_LT(rangeBytes, static_cast<std::int64_t>(kNew.size() / 50));
}

// Over https, with the authority the run was given for the file.
TEST_F(DeltaRunTest, GoesOverHttpsWithThePrivateAuthorityOfTheRun) {
    if (!NginxServer::Available() || !TestCertificates::Available())
        GTEST_SKIP() << "nginx or openssl is not installed";
    const TestCertificates keys;
    NginxServer nginx(m_site.path(), {{}, keys.certificate(), keys.key()});
    m_options.caFile = keys.authority().string();
    WriteListWithBase(nginx.baseUrl(), {"a.dat"});
    ASSERT_EQ(Run(), RunOutcome::Succeeded);
    EXPECT_TRUE(ReadFile(Local()) == kNew) << "the installed file is not the origin";
    EXPECT_GT(m_window.counts.reused, 0);
    EXPECT_LT(m_window.counts.bytes, static_cast<std::int64_t>(kNew.size() / 50));
}

// Through the proxy the environment names, as the file itself.
TEST_F(DeltaRunTest, GoesThroughTheProxyOfTheRun) {
    if (!NginxServer::Available() || !SquidServer::Available())
        GTEST_SKIP() << "nginx or squid is not installed";
    NginxServer nginx(m_site.path());
    SquidServer squid;
    const std::string proxy = squid.proxyUrl();
    m_options.environment = [&](const char* name) -> const char* {
        return std::string(name) == "http_proxy" ? proxy.c_str() : nullptr;
    };
    WriteListWithBase(nginx.baseUrl(), {"a.dat"});
    ASSERT_EQ(Run(), RunOutcome::Succeeded);
    EXPECT_TRUE(ReadFile(Local()) == kNew) << "the installed file is not the origin";
    EXPECT_LT(m_window.counts.bytes, static_cast<std::int64_t>(kNew.size() / 50));
    // The file, its control file and the ranges: each went through squid.
    EXPECT_TRUE(WaitFor([&] { return squid.resultCodes().size() >= 3; }))
        << testing::PrintToString(squid.resultCodes());
}

// The control file and the ranges go with the same credentials as the file,
// to a folder that asks for them by Basic or by Digest; Apache answers the
// ranges its own way.
TEST_F(DeltaRunTest, GoesThroughAPasswordProtectedFolderOfApache) {
    if (!ApacheServer::Available())
        GTEST_SKIP() << "Apache is not installed at " << ApacheServer::kBinary;
    for (const std::string folder : {"basic", "digest"}) {
        SCOPED_TRACE(folder);
        WriteLocal();
        ApacheServer apache({"reader", "s3cret", {}});
        apache.Publish(folder + "/a.dat", kNew);
        // Apache's validators of a file changed within the second are weak.
        const utimbuf times{kMtime, kMtime};
        ::utime((apache.root() / folder / "a.dat").c_str(), &times);
        apache.Publish(folder + "/a.dat.zsync", Control());
        std::string base = apache.baseUrl() + folder + "/";
        base.insert(base.find("//") + 2, "reader:s3cret@");
        WriteListWithBase(base, {"a.dat"});
        RecordingWindow window;
        CUpdateList list(window);
        ASSERT_EQ(OnCheckForUpdates(list, window, m_options), RunOutcome::Succeeded);
        EXPECT_TRUE(ReadFile(Local()) == kNew) << "the installed file is not the origin";
        EXPECT_LT(window.counts.bytes, static_cast<std::int64_t>(kNew.size() / 50))
            << testing::PrintToString(window.hints);
        // Every request the server took was the user's.
        ASSERT_TRUE(WaitFor([&] { return apache.accessLog().size() >= 3; }));
        for (const auto& entry : apache.accessLog()) {
            if (entry.status != 401) {
                EXPECT_EQ(entry.user, "reader") << entry.request;
            }
        }
    }
}

// Without a usable control file the 200 in hand is read on: one request
// more than today, and the file comes whole.
TEST_F(DeltaRunTest, WithoutAUsableControlFileTheAnswerIsReadOnAtTheCostOfOneRequest) {
    if (!NginxServer::Available())
        GTEST_SKIP() << "nginx is not installed at " << NginxServer::kBinary;
    struct Case {
        const char* name;
        std::string control;  // empty: none on the server
        std::string hint;
    };
    const std::vector<Case> cases{
        {"none", "", "no control file a.dat.zsync on the server (HTTP 404)"},
        {"length", WithField(Control(), "Length", std::to_string(kNew.size() - 1)),
         "it describes " + std::to_string(kNew.size() - 1) + " bytes"},
        {"not one", "<html>Welcome</html>", "a.dat.zsync cannot be used"},
        // Made before the file's last change: its blocks and SHA-1 would
        // describe the file already here, which it would install as new.
        {"stale", WithField(Control(), "MTime", "Mon, 13 Nov 2023 22:13:20 +0000"),
         "it was made for the file of Mon, 13 Nov 2023 22:13:20 +0000"},
        {"zone", WithField(Control(), "MTime", "Tue, 14 Nov 2023 23:13:20 +0000"), "run zsyncmake again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteLocal();
        fs::remove(m_site / "a.dat.zsync");
        if (!c.control.empty())
            WriteFile(m_site / "a.dat.zsync", c.control);
        NginxServer nginx(m_site.path());
        WriteListWithBase(nginx.baseUrl(), {"a.dat"});
        RecordingWindow window;
        CUpdateList list(window);
        ASSERT_EQ(OnCheckForUpdates(list, window, m_options), RunOutcome::Succeeded);
        EXPECT_TRUE(ReadFile(Local()) == kNew);
        EXPECT_TRUE(HasHint(window, c.hint)) << testing::PrintToString(window.hints);
        EXPECT_EQ(window.counts.bytes, static_cast<std::int64_t>(kNew.size()));
        EXPECT_EQ(window.counts.reused, 0);
        ASSERT_TRUE(WaitFor([&] { return nginx.accessLog().size() >= 2; }));
        const auto log = nginx.accessLog();
        ASSERT_EQ(log.size(), 2U);
        EXPECT_EQ(log[0].request, "GET /a.dat.zsync HTTP/1.0");
        EXPECT_EQ(log[1].request, "GET /a.dat HTTP/1.0");
        EXPECT_EQ(log[1].bodyBytes, static_cast<std::int64_t>(kNew.size()));
    }
}

// Anything that says the delta is not the origin throws the new file away
// and asks for the file again, whole; the hint says why.
TEST_F(DeltaRunTest, ARefusedDeltaFallsBackToTheWholeFile) {
    const std::string kNewer = Changed(kNew, 4 * kMiB, 1);
    struct Case {
        const char* name;
        std::string control;
        // The answer to a request with Range; it may change what a GET gets.
        std::function<Reply(const Request&)> ranges;
        const std::string& installed;
        const char* hint;
    };
    std::string served = kNew;
    const std::vector<Case> cases{
        {"sha1", WithField(Control(), "SHA-1", std::string(40, '0')),
         [](const Request& request) { return RangeReply(kNew, request, "\"v2\""); }, kNew, "SHA-1"},
        {"ignores range", Control(), [](const Request&) { return Reply::Ok(kNew).header("ETag: \"v2\""); },
         kNew, "whole file"},
        {"changed meanwhile", Control(),
         [&](const Request& request) {
             served = kNewer;
             return RangeReply(kNewer, request, "\"v3\"");
         },
         kNewer, "changed on the server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteLocal();
        served = kNew;
        m_control = c.control;
        m_server.setHandler([&](const Request& request) {
            if (request.target == "/a.dat.zsync")
                return Reply::Ok(m_control);
            if (request.header("Range"))
                return c.ranges(request);
            return Reply::Ok(served, kLastModified).header("ETag: \"v2\"");
        });
        WriteList({"a.dat"});
        RecordingWindow window;
        CUpdateList list(window);
        ASSERT_EQ(OnCheckForUpdates(list, window, m_options), RunOutcome::Succeeded);
        EXPECT_TRUE(ReadFile(Local()) == c.installed) << "the installed file is not the origin";
        EXPECT_TRUE(HasHint(window, c.hint)) << testing::PrintToString(window.hints);
        EXPECT_EQ(window.log, (Lines{"Checking a.dat for updates...", "Updating a.dat...",
                                     "Update completed successfully!"}));
        // The last request is the GET again, without Range.
        const auto requests = m_server.requests();
        EXPECT_FALSE(requests.back().header("Range").has_value());
        EXPECT_EQ(requests.back().target, "/a.dat");
        ExpectNothingLeftBeside();
    }
}

TEST_F(DeltaRunTest, ACutDuringTheRangesLeavesTheOldFileWholeAndCountsAsALostConnection) {
    Serve(
        [](const Request& request) { return RangeReply(kNew, request, "\"v2\"", 1000, Reply::End::reset); });
    WriteList({"a.dat"});
    EXPECT_EQ(Run(), RunOutcome::NotReached);
    EXPECT_TRUE(ReadFile(Local()) == kOld);
    ExpectNothingLeftBeside();
}

TEST_F(DeltaRunTest, AStopDuringTheRangesLeavesTheOldFileWhole) {
    Serve(
        [](const Request& request) { return RangeReply(kNew, request, "\"v2\"", 1000, Reply::End::stall); });
    WriteList({"a.dat"});
    // Stops once the first bytes of the ranges have come.
    m_window.onPump = [](RecordingWindow& window) {
        if (window.progress.size() >= 2)
            window.OnExit();
    };
    EXPECT_EQ(Run(), RunOutcome::Stopped);
    EXPECT_EQ(m_window.log.back(), "Update completed with one or more errors.");
    EXPECT_TRUE(ReadFile(Local()) == kOld);
    ExpectNothingLeftBeside();
}

}  // namespace
