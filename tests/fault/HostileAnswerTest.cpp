// SPDX-License-Identifier: MIT
// Answers a careless or hostile server may send, through a whole run: none
// crashes or hangs the run, and each either replaces the file with the whole
// body and saves a date text that the list reads back unchanged, or fails
// with one line and leaves the local file and norvane.ini as they were.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include "tests/fault/FaultSupport.h"
#include "tests/support/NginxServer.h"

namespace fs = std::filesystem;

namespace {

const std::string kOldDate = "Mon, 10 Jul 2006 19:00:00 GMT";
const std::string kNewDate = "Tue, 11 Jul 2006 08:30:00 GMT";
const std::string kOld = "old version";
// 23 bytes long, which the rows with two lengths state as the true one; a change here must be made
// there too.
const std::string kNew = "new version of the file";

using Reply = TestHttpServer::Reply;

// One scripted answer and what the run must make of it. The date is looked at only when replaces
// is true: a text must be saved exactly, and an empty one means the file is listed without a date.
struct HostileCase {
    const char* name;
    std::function<Reply(const TestHttpServer::Request&)> reply;
    bool replaces;
    // The date text saved for the file when it replaces; nullopt: any text
    // without control bytes.
    std::optional<std::string> date;
};

// Assigns headerLines rather than adding to it, so a row's answer has a Last-Modified only when
// the row lists one.
Reply OkWith(std::vector<std::string> headerLines, std::string body = kNew) {
    Reply reply = Reply::Ok(std::move(body));
    reply.headerLines = std::move(headerLines);
    return reply;
}

// The answer's head with the body's true length left out, and the connection
// closed after the bytes given.
Reply Unsized(std::vector<std::string> headerLines, std::string body = kNew) {
    Reply reply = OkWith(std::move(headerLines), std::move(body));
    reply.autoContentLength = false;
    reply.keepAlive = false;
    reply.end = Reply::End::close;
    return reply;
}

// The row with a NUL byte passes the length 45 itself, as a string built from the bare literal
// would end at the NUL, after 26 bytes.
std::vector<HostileCase> Rows() {
    // Handlers capture this by copy, since they run after Rows() has returned and the local is
    // gone.
    const std::string big(100 * 1024, 'x');
    return {
        {"Last-Modified with a NUL byte",
         [](auto&) { return OkWith({std::string("Last-Modified: Tue, 11 Jul\0 2006 08:30:00 GMT", 45)}); },
         false,
         {}},
        {"Last-Modified with a bare CR",
         [](auto&) { return OkWith({"Last-Modified: Tue, 11 Jul 2006\r08:30:00 GMT"}); }, true, std::nullopt},
        {"Last-Modified with an escape sequence",
         [](auto&) { return OkWith({"Last-Modified: \x1b[2J\x1b]0;title\x07 Tue"}); }, true, ""},
        // Unfolded, as a client must: cut at the fold it would be sent back
        // as a date the server never gave.
        {"Last-Modified folded onto a second line",
         [](auto&) { return OkWith({"Last-Modified: Tue, 11 Jul 2006\r\n\t08:30:00 GMT"}); }, true, kNewDate},
        // Sent back, it would make common servers refuse every later request.
        {"Last-Modified of 50 KB",
         [big](auto&) { return OkWith({"Last-Modified: " + big.substr(0, 50 * 1024)}); }, true, ""},
        {"Last-Modified of 100 KB", [big](auto&) { return OkWith({"Last-Modified: " + big}); }, false, {}},
        {"a header line of 100 KB",
         [big](auto&) {
             return OkWith({"Last-Modified: " + kNewDate, "X-Padding: " + big});
         },
         false,
         {}},
        {"100 KB of short header lines",
         [](auto&) {
             std::vector<std::string> lines = {"Last-Modified: " + kNewDate};
             // Each line has 103 to 105 bytes, 104,890 in all before line ends. That is more than
             // the 102,400 bytes of padding in the row above, which must fail, so it is one
             // overlong line that is refused here and not this total.
             for (int i = 0; i < 1000; ++i)
                 lines.push_back("X-Padding-" + std::to_string(i) + ": " + std::string(90, 'p'));
             return OkWith(lines);
         },
         true, kNewDate},
        {"Content-Length negative",
         [](auto&) {
             // All 23 body bytes arrive before the close, so a client that merely ignored the bad
             // length would install the file and fail this row.
             return Unsized({"Last-Modified: " + kNewDate, "Content-Length: -5"});
         },
         false,
         {}},
        {"Content-Length not a number",
         [](auto&) {
             return Unsized({"Last-Modified: " + kNewDate, "Content-Length: many"});
         },
         false,
         {}},
        // Too large to frame anything: refused, rather than reading whatever
        // arrives up to the close.
        {"Content-Length beyond 64 bits",
         [](auto&) {
             return Unsized({"Last-Modified: " + kNewDate, "Content-Length: 99999999999999999999999"});
         },
         false,
         {}},
        {"Content-Length beyond 63 bits",
         [](auto&) {
             // This is 2^63, one more than a signed 64-bit integer holds, though it still fits an
             // unsigned one.
             return Unsized({"Last-Modified: " + kNewDate, "Content-Length: 9223372036854775808"});
         },
         false,
         {}},
        {"Content-Length larger than the body",
         [](auto&) {
             // Only 23 of the promised 100000 bytes come before the close, so the body counts as
             // cut short and must not be installed.
             return Unsized({"Last-Modified: " + kNewDate, "Content-Length: 100000"});
         },
         false,
         {}},
        {"two Content-Lengths, the shorter first",
         [](auto&) {
             // Believing 5 would install just "new v". Believing 23 would give the whole body, yet
             // that fails the row as well, since nothing tells the client which length is right.
             // The next row swaps the order, so neither a first-wins nor a last-wins reading gets
             // through.
             return Unsized({"Last-Modified: " + kNewDate, "Content-Length: 5", "Content-Length: 23"});
         },
         false,
         {}},
        {"two Content-Lengths, the shorter last",
         [](auto&) {
             return Unsized({"Last-Modified: " + kNewDate, "Content-Length: 23", "Content-Length: 5"});
         },
         false,
         {}},
        {"a Content-Length listing two lengths",
         [](auto&) {
             // A number parser that stops at the comma would read 5 and install a cut file.
             return Unsized({"Last-Modified: " + kNewDate, "Content-Length: 5, 23"});
         },
         false,
         {}},
        {"a Content-Length with trailing text",
         [](auto&) {
             return Unsized({"Last-Modified: " + kNewDate, "Content-Length: 5 bytes"});
         },
         false,
         {}},
        {"a redirect loop", [](auto&) { return Reply::Redirect(302, "/a.dat"); }, false, {}},
        {"a redirect ping-pong",
         [](const TestHttpServer::Request& r) {
             // No hop points back at its own URL, so a client that looks only for a redirect to
             // itself would keep going.
             return Reply::Redirect(307, r.target == "/a.dat" ? "/b" : "/a.dat");
         },
         false,
         {}},
        {"a 1xx answer before the real one",
         [](auto&) {
             Reply reply = OkWith({"Last-Modified: " + kNewDate});
             // The interim head carries its own Last-Modified; the row expects kNewDate, so a
             // value kept from the 1xx answer would show.
             reply.interim = {"HTTP/1.1 100 Continue\r\nLast-Modified: from the interim answer\r\n\r\n"};
             return reply;
         },
         true, kNewDate},
        {"a hundred 1xx answers before the real one",
         [](auto&) {
             Reply reply = OkWith({"Last-Modified: " + kNewDate});
             reply.interim.assign(100, "HTTP/1.1 102 Processing\r\n\r\n");
             return reply;
         },
         true, kNewDate},
        {"a 1xx answer and then nothing",
         [](auto&) {
             Reply reply;
             // A 1xx status is never the final answer, so the close after it must count as a
             // failure and not as an empty body.
             reply.rawHead = "HTTP/1.1 100 Continue\r\n\r\n";
             reply.end = Reply::End::close;
             return reply;
         },
         false,
         {}},
    };
}

class HostileAnswerTest : public FaultRunTest {};

// All rows share one server and folder, so each pass writes the local file and the list afresh and
// measures requests from a count taken before the run.
TEST_F(HostileAnswerTest, NoneHarmsAFileOrTheList) {
    fs::create_directory(m_dir / "data");
    const std::string a = (m_dir / "data" / "a.dat").string();
    for (const auto& row : Rows()) {
        SCOPED_TRACE(row.name);
        m_server.setHandler(row.reply);
        WriteFileBytes(a, kOld);
        WriteList({a + "\t" + kOldDate});
        const std::string listBefore = ListFile();
        const std::size_t requestsBefore = m_server.requestCount();

        const Lines log = RunInNewWindow();

        ASSERT_FALSE(log.empty());
        RecordingWindow window;
        // Reads the saved list back through the program's own loader; a date that broke its line
        // would show as a wrong item count, path or date.
        CUpdateList list(window);
        ASSERT_TRUE(list.LoadUpdateList()) << window.log.at(0);
        ASSERT_EQ(list.m_items.size(), 1u);
        EXPECT_EQ(list.m_items[0]->m_strPath, a);
        const std::string& saved = list.m_items[0]->m_strDate;
        if (row.replaces) {
            EXPECT_EQ(log, (Lines{"Checking " + a + " for updates...", "Updating " + a + "...",
                                  "Update completed successfully!"}));
            EXPECT_EQ(ReadFileBytes(a), kNew);
            EXPECT_FALSE(HoldsControlBytes(saved)) << testing::PrintToString(saved);
            // The date text goes out again as the next request's If-Modified-Since.
            if (row.date && row.date->empty()) {
                // Compares the whole list text, where the expected entry is the path alone, so a
                // stray tab or leftover date bytes would show too.
                EXPECT_EQ(ListFile(), ListText(m_server.baseUrl(), {a})) << "saved without a date";
            } else if (row.date) {
                EXPECT_EQ(saved, *row.date);
            }
        } else {
            EXPECT_EQ(log.back(), "Update completed with one or more errors.") << testing::PrintToString(log);
            // At most the checking line, the updating line if the body had begun, one failure text
            // and the closing line.
            EXPECT_LE(log.size(), 4u) << testing::PrintToString(log);
            EXPECT_FALSE(log[log.size() - 2].empty());
            EXPECT_EQ(ReadFileBytes(a), kOld);
            EXPECT_EQ(ListFile(), listBefore);
        }
        // One first request and at most ten followed redirects; the two redirect rows are the ones
        // that could exceed this.
        EXPECT_LE(m_server.requestCount() - requestsBefore, 11u) << "redirects are bounded";
    }
}

// An https base URL whose server redirects to plain http: the run never
// follows it, so nothing travels in the clear and that file is not touched;
// the run goes on with the next.
TEST_F(FaultRunTest, RedirectFromHttpsToHttpIsRefused) {
    if (!NginxServer::Available())
        GTEST_SKIP() << "nginx is not installed at " << NginxServer::kBinary;
    if (::access("/usr/bin/openssl", X_OK) != 0)
        GTEST_SKIP() << "/usr/bin/openssl is not installed";
    TempDir keys;
    // The certificate names the address in subjectAltName because a client that connects by IP
    // checks it there. With -nodes the key has no passphrase, so nginx can load it unattended.
    const std::string command =
        "/usr/bin/openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=norvane-test"
        " -addext subjectAltName=IP:127.0.0.1 -keyout '" +
        (keys / "key.pem").string() + "' -out '" + (keys / "cert.pem").string() + "' 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);

    // The plain server would answer any request with 200, so a count of zero at the end shows that
    // the client held back.
    m_server.setHandler([](const TestHttpServer::Request&) { return Reply::Ok("in the clear", kNewDate); });
    TempDir site;
    WriteFileBytes(site / "b.dat", "over tls");
    WriteFileBytes(site / "c.dat", "also over tls");
    NginxServer::Options tls;
    tls.certificate = keys / "cert.pem";
    tls.key = keys / "key.pem";
    // An exact-match location, so b.dat and c.dat are still served from the site folder.
    tls.serverConfig = "location = /a.dat { return 302 " + m_server.url("/a.dat") + "; }";
    NginxServer nginx(site.path(), tls);
    // The certificate is self-signed and so acts as its own authority: verification stays on and
    // succeeds.
    m_options.caFile = tls.certificate.string();

    fs::create_directory(m_dir / "data");
    const std::string a = (m_dir / "data" / "a.dat").string();
    const std::string b = (m_dir / "data" / "b.dat").string();
    const std::string c = (m_dir / "data" / "c.dat").string();
    WriteFileBytes(a, kOld);
    // The refused file sits between two good ones: b shows that TLS works before the refusal, c
    // that the run goes on after it. Neither has a local file yet, so both are downloaded.
    WriteListWithBase(nginx.baseUrl(), {b, a + "\t" + kOldDate, c});

    const Lines log = RunInNewWindow();

    // Two lines for each of the three files and one closing line. The fixed indexes below rely on
    // this count, so a mismatch stops the test here.
    ASSERT_EQ(log.size(), 7u) << testing::PrintToString(log);
    EXPECT_EQ(log[2], "Checking " + a + " for updates...");
    EXPECT_EQ(log[3], "The server sent the run from https to http; that redirect was refused.");
    EXPECT_EQ(log[4], "Checking " + c + " for updates...") << "the refusal fails that file alone";
    EXPECT_EQ(log.back(), "Update completed with one or more errors.");
    EXPECT_EQ(ReadFileBytes(b), "over tls") << "the same run reaches the server over TLS";
    EXPECT_EQ(ReadFileBytes(c), "also over tls");
    EXPECT_EQ(ReadFileBytes(a), kOld);
    EXPECT_EQ(m_server.requestCount(), 0u) << "nothing was asked in the clear";
}

}  // namespace
