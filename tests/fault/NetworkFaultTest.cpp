// SPDX-License-Identifier: MIT
// The network failing under a run: each fault gives one line of the client's
// text, ends the item loop and the run "with one or more errors", and leaves
// the local file and norvane.ini as they were.
#include <functional>

#include <gmock/gmock.h>

#include "tests/fault/FaultSupport.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/Patience.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kOldDate = "Mon, 10 Jul 2006 19:00:00 GMT";
const std::string kNewDate = "Tue, 11 Jul 2006 08:30:00 GMT";
const std::string kOld = "old version";

class NetworkFaultTest : public FaultRunTest {};

TEST_F(NetworkFaultTest, EachFaultIsOneLineAndLeavesTheFilesAlone) {
    struct Row {
        const char* name;
        // Scripts the server or the window; returns the base URL to list.
        std::function<std::string(TestHttpServer&, std::function<void(RecordingWindow&)>&)> arrange;
        bool bodyBegun;    // the answer's head arrived, so "Updating" is logged
        const char* text;  // libcurl's text for the fault, as a regular expression
        // The server stays silent, so a short client time limit fires; every
        // other row keeps limits that only a silent server could reach.
        bool silent = false;
    };
    const UnansweredPort unanswered;
    const Row rows[] = {
        {"the server dies mid-body",
         [](TestHttpServer& server, auto& onPump) {
             server.setHandler([](const TestHttpServer::Request&) {
                 Reply reply = Reply::Ok(std::string(400000, 'n'), kNewDate);
                 reply.chunkSize = 4096;
                 reply.chunkDelay = 20ms;
                 return reply;
             });
             // At the first pump after a piece; pumps also come while the head is awaited.
             onPump = [&server](RecordingWindow& w) {
                 if (!w.progress.empty() && w.progress.back().kind == RecordingWindow::ProgressCall::pos)
                     server.stop();
             };
             return server.baseUrl();
         },
         true,
         "(transfer closed with [0-9]+ bytes remaining to read|Recv failure: Connection reset by peer)"},
        {"the connection is reset in the middle of the head",
         [](TestHttpServer& server, auto&) {
             server.setHandler([](const TestHttpServer::Request&) {
                 Reply reply;
                 reply.rawHead = "HTTP/1.0 200 OK\r\nLast-Modified: " + kNewDate + "\r\nContent-Len";
                 reply.end = Reply::End::reset;
                 return reply;
             });
             return server.baseUrl();
         },
         false, "Recv failure: Connection reset by peer"},
        {"the connection is reset mid-body",
         [](TestHttpServer& server, auto&) {
             server.setHandler([](const TestHttpServer::Request&) {
                 Reply reply = Reply::Ok(std::string(100000, 'n'), kNewDate);
                 reply.bodyLimit = 30000;
                 reply.end = Reply::End::reset;
                 return reply;
             });
             return server.baseUrl();
         },
         true, "Recv failure: Connection reset by peer"},
        {"the server stalls before answering",
         [](TestHttpServer& server, auto&) {
             server.setHandler([](const TestHttpServer::Request&) { return Reply::Stall(); });
             return server.baseUrl();
         },
         false, "Operation too slow\\. Less than 1024 bytes/sec transferred the last [0-9]+ seconds", true},
        {"the server stalls mid-body",
         [](TestHttpServer& server, auto&) {
             server.setHandler([](const TestHttpServer::Request&) {
                 Reply reply = Reply::Ok(std::string(100000, 'n'), kNewDate);
                 reply.bodyLimit = 30000;
                 reply.end = Reply::End::stall;
                 return reply;
             });
             return server.baseUrl();
         },
         true, "Operation too slow\\. Less than 1024 bytes/sec transferred the last [0-9]+ seconds", true},
        {"the port refuses",
         [](TestHttpServer& server, auto&) {
             const std::string base = server.baseUrl();
             server.stop();
             return base;
         },
         false,
         "Failed to connect to 127\\.0\\.0\\.1 port [0-9]+ after [0-9]+ ms: Couldn't connect to server"},
        {"the port never answers the connection",
         [&unanswered](TestHttpServer&, auto&) { return unanswered.baseUrl(); }, false,
         // libcurl words it by where its wait ended, which the machine's load decides.
         "(Failed to connect to 127\\.0\\.0\\.1 port [0-9]+ after [0-9]+ ms: Timeout was reached|"
         "Connection timeout after [0-9]+ ms)",
         true},
    };

    fs::create_directory(m_dir / "data");
    const std::string a = (m_dir / "data" / "a.dat").string();
    const std::string b = (m_dir / "data" / "b.dat").string();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TestHttpServer server;
        std::function<void(RecordingWindow&)> onPump;
        const std::string base = row.arrange(server, onPump);
        m_options.connectTimeout = row.silent ? kStallLimit : kPatience;
        m_options.idleTimeout = row.silent ? kStallLimit : kPatience;
        WriteFileBytes(a, kOld);
        WriteListWithBase(base, {a + "\t" + kOldDate, b + "\t" + kOldDate});
        const std::string listBefore = ListFile();

        const Lines log = RunInNewWindow(onPump);

        Lines expectedStart = {"Checking " + a + " for updates..."};
        if (row.bodyBegun)
            expectedStart.push_back("Updating " + a + "...");
        ASSERT_EQ(log.size(), expectedStart.size() + 2) << testing::PrintToString(log);
        EXPECT_EQ(Lines(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(expectedStart.size())),
                  expectedStart);
        EXPECT_THAT(log[expectedStart.size()], testing::MatchesRegex(row.text))
            << "the client's text for the fault";
        EXPECT_EQ(log.back(), "Update completed with one or more errors.");
        EXPECT_EQ(ReadFileBytes(a), kOld);
        EXPECT_FALSE(fs::exists(b));
        EXPECT_EQ(ListFile(), listBefore);
        for (const auto& request : server.requests())
            EXPECT_EQ(request.target, "/a.dat") << "the fault ends the item loop";
    }
}

}  // namespace
