// SPDX-License-Identifier: MIT
#include "tests/support/HiddenFiles.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/WorkFolder.h"
#include "update/UpdateRun.h"
#include "updatelist/FileDateText.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>

namespace fs = std::filesystem;
using Reply = TestHttpServer::Reply;
using Lines = std::vector<std::string>;
using Progress = RecordingWindow::ProgressCall;

namespace {

// Drives whole update runs against a scripted loopback HTTP server and checks what they leave
// behind: log lines, button and progress calls, requests sent, local files and the saved
// norvane.ini. A test scripts the answers, writes a list, runs, and compares. Run keeps the
// fixture's window and list between calls, so dates in memory carry over, while tests that loop
// over rows take a new window and list for each row. The abort tests act from inside the run,
// through the window's pump callback. List paths without a folder lie in m_dir, the working
// folder.
const std::string kDate1 = "Mon, 10 Jul 2006 19:00:00 GMT";
// Later than kDate1: a list line with kDate1 and a server file with kDate2 make an item that is
// out of date.
const std::string kDate2 = "Tue, 11 Jul 2006 08:30:00 GMT";

class UpdateRunTest : public WorkFolderTest {};

// Seconds since 1970 of a date in the form "Sun, 06 Nov 1994 08:49:37 GMT".
std::time_t SecondsOf(const std::string& text) {
    // Zeroed first, since strptime sets only the fields its format names.
    std::tm fields{};
    const char* end = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &fields);
    // strptime returns where it stopped reading, so the test for the terminator also rejects a
    // date with text after it.
    EXPECT_TRUE(end != nullptr && *end == '\0') << text;
    // timegm takes the fields as UTC; mktime would shift them by the machine's time zone.
    return timegm(&fields);
}

TEST_F(UpdateRunTest, DownloadsChangedFilesThenFindsThemCurrent) {
    // The two items start differently: a.dat has neither a local file nor a date, b.dat has both.
    // Their first requests differ in If-Modified-Since for that reason.
    const std::string a = (m_dir / "a.dat").string();
    const std::string b = (m_dir / "sub" / "b.dat").string();
    fs::create_directory(m_dir / "sub");
    WriteFileBytes(b, "old b");
    m_server.setHandler(
        TestHttpServer::ServeFiles({{"/a.dat", {"new a", kDate1}}, {"/b.dat", {"new b", kDate2}}}));
    WriteList({a, b + "\tSun, 01 Jan 2006 00:00:00 GMT"});

    Run();

    EXPECT_EQ(m_window.log, (Lines{"Checking " + a + " for updates...", "Updating " + a + "...",
                                   "Checking " + b + " for updates...", "Updating " + b + "...",
                                   "Update completed successfully!"}));
    EXPECT_EQ(ReadFileBytes(a), "new a");
    EXPECT_EQ(ReadFileBytes(b), "new b");
    // Both lines now carry the Last-Modified of the answer: a.dat gained a date and b.dat's
    // January date was replaced.
    EXPECT_EQ(ListFile(),
              m_server.baseUrl() + "\r\n" + a + "\t" + kDate1 + "\r\n" + b + "\t" + kDate2 + "\r\n");
    EXPECT_FALSE(fs::exists(m_dir / "b.dat")) << "the staging file was moved, not copied";

    const auto first = m_server.requests();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].requestLine, "GET /a.dat HTTP/1.0");
    EXPECT_FALSE(first[0].header("If-Modified-Since")) << "no local file, so no date to send";
    EXPECT_EQ(first[1].header("If-Modified-Since"), "Sun, 01 Jan 2006 00:00:00 GMT");
    EXPECT_EQ(first[1].header("User-Agent"), "Mozilla/4.0");

    // A second run in the same window uses the dates in memory.
    const std::string savedList = ListFile();
    // Only the progress calls are cleared. The log goes on growing, so the second run's lines
    // start at index 5, after the first run's five.
    m_window.progress.clear();
    Run();
    EXPECT_EQ(LogFrom(5), (Lines{"Checking " + a + " for updates...", "Infobase is up-to-date.",
                                 "Checking " + b + " for updates...", "Infobase is up-to-date.",
                                 "Update completed successfully!"}));
    EXPECT_TRUE(m_window.progress.empty()) << "304 answers do not move the bar";
    EXPECT_EQ(ListFile(), savedList);
    const auto all = m_server.requests();
    // The server keeps the requests of both runs, so indexes 2 and 3 are the second run's.
    EXPECT_EQ(all[2].header("If-Modified-Since"), kDate1);
    EXPECT_EQ(all[3].header("If-Modified-Since"), kDate2);
    EXPECT_EQ(m_server.connectionCount(), 2) << "one connection per run";
}

TEST_F(UpdateRunTest, ButtonsAndBusyFlagFollowTheRun) {
    m_server.setHandler(TestHttpServer::ServeFiles({{"/a.dat", {"x", kDate1}}}));
    WriteList({(m_dir / "a.dat").string()});
    // Each starts at a value the checks below reject, so a run that never pumps fails the test.
    int busyDuringPump = -1;
    bool checkEnabledDuringPump = true;
    std::string exitDuringPump;
    m_window.onPump = [&](RecordingWindow& w) {
        busyDuringPump = w.busy;
        checkEnabledDuringPump = w.checkEnabled;
        exitDuringPump = w.exitText;
    };

    Run();

    EXPECT_EQ(busyDuringPump, 1);
    EXPECT_FALSE(checkEnabledDuringPump);
    EXPECT_EQ(exitDuringPump, "Abort");
    // The histories hold each call in order, so they also show that nothing was switched more than
    // once each way.
    EXPECT_EQ(m_window.checkButtonHistory, (std::vector<bool>{false, true}));
    EXPECT_EQ(m_window.exitTextHistory, (Lines{"Abort", "Exit"}));
    EXPECT_EQ(m_window.busyHistory, (std::vector<int>{1, 0}));
}

TEST_F(UpdateRunTest, ProgressFollowsEachPieceOfAtMost4095Bytes) {
    // One byte more than a piece may hold: 4096 bytes arrive as at least two pieces, here 4095 and
    // then 1, giving the positions 4095 and 4096.
    m_server.setHandler(
        [](const TestHttpServer::Request&) { return Reply::Ok(std::string(4096, 'x'), kDate1); });
    WriteList({(m_dir / "a.dat").string()});
    // Pumps also come between waits for the server; each piece is followed by one.
    std::vector<std::size_t> progressCallsAtPumps;
    // Notes the number of progress calls only when it has changed since the last pump, so repeated
    // pumps during one wait count once.
    m_window.onPump = [&](RecordingWindow& w) {
        if (progressCallsAtPumps.empty() || progressCallsAtPumps.back() != w.progress.size())
            progressCallsAtPumps.push_back(w.progress.size());
    };

    Run();

    // The last call sets the bar back to 0 after a download that succeeded; a failed or aborted
    // one leaves it where it was.
    EXPECT_EQ(m_window.progress, (std::vector<Progress>{{Progress::range, 4096},
                                                        {Progress::pos, 4095},
                                                        {Progress::pos, 4096},
                                                        {Progress::pos, 0}}));
    ASSERT_FALSE(progressCallsAtPumps.empty());
    if (progressCallsAtPumps.front() < 2)
        progressCallsAtPumps.erase(progressCallsAtPumps.begin());  // pumped while waiting for the head
    // 2 is the range call plus the first position, 3 adds the second. There is no 4, so no pump
    // follows the call that sets the bar back to 0.
    EXPECT_EQ(progressCallsAtPumps, (std::vector<std::size_t>{2, 3})) << "a pump right after each position";
    EXPECT_EQ(fs::file_size(m_dir / "a.dat"), 4096u);
}

TEST_F(UpdateRunTest, ListLoadFailureWritesOneLineAndTouchesNothing) {
    // No list has been written, so loading fails. That comes before the buttons or the busy state
    // change and before any connection is made.
    Run();
    EXPECT_EQ(m_window.log, (Lines{"norvane.ini was not found."}));
    EXPECT_TRUE(m_window.checkButtonHistory.empty());
    EXPECT_TRUE(m_window.exitTextHistory.empty());
    EXPECT_TRUE(m_window.busyHistory.empty());
    EXPECT_EQ(m_server.connectionCount(), 0);
}

TEST_F(UpdateRunTest, OnlyABaseUrlSucceedsAndIsReadAgainNextTime) {
    // Writes the base URL and no items, which is a valid list with nothing to do.
    WriteList({});
    Run();
    EXPECT_EQ(m_window.log, (Lines{"Update completed successfully!"}));
    EXPECT_TRUE(m_list.m_items.empty());

    // The same list object is used again. It notices the new line on disk only because it holds no
    // items; a list with items keeps what is in memory. What becomes of a.dat is not checked here.
    WriteList({(m_dir / "a.dat").string()});
    m_server.setHandler([](const TestHttpServer::Request&) { return Reply::Status(304); });
    Run();
    EXPECT_EQ(m_list.m_items.size(), 1u) << "an empty list is loaded again";
}

TEST_F(UpdateRunTest, UnusableBaseUrlEndsTheRunBeforeAnyItem) {
    // No text, text that is no URL, and a scheme without a host. Each loads as a list and fails
    // only when the URL is parsed, so the log has no "Checking" line.
    for (const std::string base : {"", "not a url at all", "http://"}) {
        SCOPED_TRACE(base);
        RecordingWindow window;
        CUpdateList list(window);
        WriteListWithBase(base, {"a.dat\t" + kDate1});
        OnCheckForUpdates(list, window, m_options);
        EXPECT_EQ(window.log, (Lines{"Error parsing URL.", "Update completed with one or more errors."}));
        // Unlike a list that fails to load, this run had begun: the busy state goes on and must
        // come off again.
        EXPECT_EQ(window.busyHistory, (std::vector<int>{1, 0}));
    }
}

// Browsers drop white space around a URL; the list keeps the line as written.
TEST_F(UpdateRunTest, WhiteSpaceAroundTheBaseUrlIsNoPartOfIt) {
    const struct {
        const char* name;
        std::string before;
        std::string after;
    } rows[] = {
        {"leading space", " ", ""},      {"trailing space", "", " "},
        {"trailing TAB", "", "\t"},      {"trailing CR (a line ending CR CR LF)", "", "\r"},
        {"all of them", " \t", " \t\r"},
    };
    m_server.setHandler(TestHttpServer::ServeFiles({{"/d/a.dat", {"new", kDate2}}}));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The white space is part of the line on disk. In the row with the trailing CR the line
        // ends CR CR LF, and the target must still be /d/a.dat.
        const std::string base = row.before + m_server.baseUrl() + "d/" + row.after;
        // The server is shared by the rows and its count keeps growing, so each row is measured
        // from here.
        const std::size_t requestsBefore = m_server.requestCount();
        WriteListWithBase(base, {"a.dat\t" + kDate1});

        const Lines log = RunInNewWindow();

        EXPECT_EQ(log, (Lines{"Checking a.dat for updates...", "Updating a.dat...",
                              "Update completed successfully!"}));
        ASSERT_EQ(m_server.requestCount(), requestsBefore + 1);
        EXPECT_EQ(m_server.requests().back().requestLine, "GET /d/a.dat HTTP/1.0");
        // Only the item's date has changed. A save that wrote the trimmed URL would differ here.
        EXPECT_EQ(ListFile(), ListText(base, {"a.dat\t" + kDate2})) << "the base URL is saved as written";
    }
}

// A malformed Content-Length only matters where a body is taken, and there
// it fails that file alone: after any answer the run goes on with the next.
TEST_F(UpdateRunTest, AnUnusableContentLengthFailsOnlyA200) {
    const struct {
        const char* name;
        int status;
        std::string field;
        std::string line;  // the item's second line, or the failure's
    } rows[] = {
        {"304 with a list that differs", 304, "Content-Length: 3, 6", "Infobase is up-to-date."},
        {"304 with a negative length", 304, "Content-Length: -5", "Infobase is up-to-date."},
        {"404 with trailing text", 404, "Content-Length: 3 bytes", "Error: HTTP request returned code 404."},
        {"404 with no number", 404, "Content-Length: abc", "Error: HTTP request returned code 404."},
        {"200 with a list that differs", 200, "Content-Length: 3, 6", "Invalid Content-Length: 3, 6"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each answer for b.dat is a 304, so its two log lines show that the run went on after
        // whatever a.dat got.
        m_server.setHandler([&row](const TestHttpServer::Request& r) {
            if (r.target != "/a.dat")
                return Reply::Status(304);
            Reply reply = Reply::Status(row.status);
            // A 304 carries no body. The other rows send six bytes, which the field under test
            // does not describe.
            reply.body = row.status == 304 ? "" : "abcdef";
            // With the automatic field off, the row's own Content-Length is the one the client
            // sees.
            reply.autoContentLength = false;
            return reply.header(row.field);
        });
        // Both files have to exist: a 304 for a missing file would bring a second request instead
        // of "Infobase is up-to-date."
        WriteFileBytes(m_dir / "a.dat", "a");
        WriteFileBytes(m_dir / "b.dat", "b");
        WriteList({"a.dat\t" + kDate1, "b.dat\t" + kDate1});

        const Lines log = RunInNewWindow();

        // One failed item is enough to change the closing line for the whole run, even though
        // b.dat is current.
        EXPECT_EQ(log, (Lines{"Checking a.dat for updates...", row.line, "Checking b.dat for updates...",
                              "Infobase is up-to-date.",
                              row.status == 304 ? "Update completed successfully!"
                                                : "Update completed with one or more errors."}));
    }
}

// A page that comes after its head is read and dropped, so one connection
// serves the whole run.
TEST_F(UpdateRunTest, OneConnectionServesARunPastA404WhosePageComesLate) {
    m_server.setHandler([](const TestHttpServer::Request& r) {
        if (r.target != "/a.dat")
            return Reply::Status(304);
        Reply reply = Reply::Status(404);
        // Two pieces of 1000 bytes with a pause of 100 ms: the status is known while the page is
        // still on its way.
        reply.body = std::string(2000, 'p');
        reply.chunkSize = 1000;
        reply.chunkDelay = std::chrono::milliseconds(100);
        return reply;
    });
    // b.dat and c.dat exist, so a 304 settles each with one request. a.dat needs no local file,
    // since a 404 ends that item.
    WriteFileBytes(m_dir / "b.dat", "b");
    WriteFileBytes(m_dir / "c.dat", "c");
    WriteList({"a.dat\t" + kDate1, "b.dat\t" + kDate1, "c.dat\t" + kDate1});

    Run();

    EXPECT_EQ(m_window.log, (Lines{"Checking a.dat for updates...", "Error: HTTP request returned code 404.",
                                   "Checking b.dat for updates...", "Infobase is up-to-date.",
                                   "Checking c.dat for updates...", "Infobase is up-to-date.",
                                   "Update completed with one or more errors."}));
    // An HTTP/1 connection can be used again only once the previous answer has been read to its
    // end. Leaving the page unread would show here as a second connection.
    EXPECT_EQ(m_server.connectionCount(), 1);
}

// Abort while the rest of a 404 page is awaited: the run stops there, and
// the next item is never checked.
TEST_F(UpdateRunTest, AbortWhileA404PageIsDrainedStopsTheRun) {
    m_server.setHandler([](const TestHttpServer::Request&) {
        Reply reply = Reply::Status(404);
        // 2000 bytes are promised, 1000 are sent, and then the server stalls with the connection
        // open. Without the abort the run would stay in that wait until a time-out.
        reply.body = std::string(2000, 'p');
        reply.bodyLimit = 1000;
        reply.end = Reply::End::stall;
        return reply;
    });
    WriteList({"a.dat\t" + kDate1, "b.dat\t" + kDate1});
    // The abort waits for the "Error:" line, so it falls after the status was logged, while the
    // rest of the page is being read.
    m_window.onPump = [](RecordingWindow& w) {
        if (w.log.back().starts_with("Error:"))
            w.OnExit();
    };

    Run();

    EXPECT_EQ(m_window.log, (Lines{"Checking a.dat for updates...", "Error: HTTP request returned code 404.",
                                   "Aborted by user.", "Update completed with one or more errors."}));
    EXPECT_EQ(m_server.requestCount(), 1u) << "b.dat is never queried";
}

// The date goes out with the CR of a line ending CR CR LF trimmed; one with
// a CR inside is never sent. The list keeps both byte for byte.
TEST_F(UpdateRunTest, DateTextsAreSentTrimmedAndKeptAsWritten) {
    m_server.setHandler(
        TestHttpServer::ServeFiles({{"/a.dat", {"new a", kDate1}}, {"/b.dat", {"new b", kDate2}}}));
    WriteFileBytes(m_dir / "a.dat", "a");
    // A CR after the date, a CR inside it, and a blank and CR after it. The first and third are
    // sent as plain kDate1; the second has no form that could be sent, so that request goes
    // without a date.
    const Lines lines = {"a.dat\t" + kDate1 + "\r", "b.dat\tMon, 10 Jul\r2006 19:00:00 GMT",
                         "c.dat\t" + kDate1 + " \r"};
    WriteList(lines);

    Run();

    // a.dat matches the server's date and is current. b.dat asked without a date and so gets the
    // whole file. c.dat is not on the server, and its 404 leaves its line alone.
    EXPECT_EQ(m_window.log,
              (Lines{"Checking a.dat for updates...", "Infobase is up-to-date.",
                     "Checking b.dat for updates...", "Updating b.dat...", "Checking c.dat for updates...",
                     "Error: HTTP request returned code 404.", "Update completed with one or more errors."}));
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].header("If-Modified-Since"), kDate1);
    EXPECT_FALSE(requests[1].header("If-Modified-Since")) << requests[1].rawHead;
    EXPECT_EQ(requests[2].header("If-Modified-Since"), kDate1);
    // The save after b.dat writes the whole list again, so the stray CRs of the other two lines
    // have to survive being loaded and written back.
    EXPECT_EQ(ListFile(), ListText(m_server.baseUrl(), {lines[0], "b.dat\t" + kDate2, lines[2]}));
}

// A backslash separates folders as a slash does, for the date text of a
// line without one, the request target and the replace; the list and the
// log keep the path as written.
TEST_F(UpdateRunTest, BackslashSeparatesFoldersInLocalPaths) {
    fs::create_directories(m_dir / "sub" / "in");
    WriteFileBytes(m_dir / "sub" / "a.dat", "old a");
    m_server.setHandler(
        TestHttpServer::ServeFiles({{"/d/a.dat", {"new a", kDate2}}, {"/d/b.dat", {"new b", kDate2}}}));
    // Taken before the run, because the run replaces the file and with it the date. An empty text
    // would make the header check below meaningless, so the test stops there.
    const std::string dateOfA = GetFileDateText("sub/a.dat");
    ASSERT_FALSE(dateOfA.empty());
    WriteListWithBase(m_server.baseUrl() + "d/", {"sub\\a.dat", ".\\sub\\in/b.dat\t" + kDate1});

    Run();

    EXPECT_EQ(m_window.log, (Lines{"Checking sub\\a.dat for updates...", "Updating sub\\a.dat...",
                                   "Checking .\\sub\\in/b.dat for updates...", "Updating .\\sub\\in/b.dat...",
                                   "Update completed successfully!"}));
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/d/a.dat");
    EXPECT_EQ(requests[0].header("If-Modified-Since"), dateOfA);
    EXPECT_EQ(requests[1].target, "/d/b.dat");
    EXPECT_EQ(ReadFileBytes(m_dir / "sub" / "a.dat"), "new a");
    EXPECT_EQ(ReadFileBytes(m_dir / "sub" / "in" / "b.dat"), "new b");
    // On this platform a backslash is an ordinary character in a file name. A path used
    // untranslated would leave a file called sub\a.dat in the working folder.
    for (const auto& entry : fs::recursive_directory_iterator(m_dir.path()))
        EXPECT_EQ(entry.path().filename().string().find('\\'), std::string::npos) << entry.path();
    EXPECT_EQ(ListFile(),
              ListText(m_server.baseUrl() + "d/", {"sub\\a.dat\t" + kDate2, ".\\sub\\in/b.dat\t" + kDate2}));
}

TEST_F(UpdateRunTest, UnexpectedStatusIsLoggedAndTheRunGoesOn) {
    m_server.setHandler([](const TestHttpServer::Request& r) {
        return r.target == "/a.dat" ? Reply::Status(404) : Reply::Status(304);
    });
    // Present on disk, so that the 304 answers count as current and do not bring a second request.
    // Only a.dat fails.
    WriteFileBytes(m_dir / "b.dat", "b");
    WriteFileBytes(m_dir / "c.dat", "c");
    WriteList({"a.dat\t" + kDate1, "b.dat\t" + kDate1, "c.dat\t" + kDate1});

    Run();

    EXPECT_EQ(m_window.log, (Lines{"Checking a.dat for updates...", "Error: HTTP request returned code 404.",
                                   "Checking b.dat for updates...", "Infobase is up-to-date.",
                                   "Checking c.dat for updates...", "Infobase is up-to-date.",
                                   "Update completed with one or more errors."}));
}

TEST_F(UpdateRunTest, ServerGoneMidListEndsTheItemLoop) {
    m_server.setHandler([](const TestHttpServer::Request& r) {
        if (r.target == "/a.dat")
            return Reply::Status(304);
        // The connection is reset before any head is sent. That is a failure of the transport and
        // not an answer with a status, so the run gives up on the remaining items, where a 404
        // would let it go on.
        Reply gone;
        gone.sendHead = false;
        gone.end = Reply::End::reset;
        return gone;
    });
    WriteList({"a.dat\t" + kDate1, "b.dat\t" + kDate1, "c.dat\t" + kDate1});

    Run();

    // Two lines for a.dat, two for b.dat and the closing line. One more item checked would add to
    // the count.
    ASSERT_EQ(m_window.log.size(), 5u);
    EXPECT_EQ(m_window.log[2], "Checking b.dat for updates...");
    EXPECT_FALSE(m_window.log[3].empty()) << "the client's text for the failure";
    EXPECT_EQ(m_window.log[4], "Update completed with one or more errors.");
    // libcurl may retry once on a fresh connection when a reused one dies.
    for (const auto& request : m_server.requests())
        EXPECT_NE(request.target, "/c.dat") << "c.dat is never queried";
}

TEST_F(UpdateRunTest, RefusedConnectionIsOneLine) {
    // The URL is read while the server still runs; after stop() nothing listens on its port, and
    // the connection is refused.
    const std::string base = m_server.baseUrl();
    m_server.stop();
    WriteListWithBase(base, {"a.dat\t" + kDate1});

    Run();

    ASSERT_EQ(m_window.log.size(), 3u);
    // Matches "Connect" as well as "connect", so the check does not hang on where the word stands
    // in the message.
    EXPECT_NE(m_window.log[1].find("onnect"), std::string::npos) << m_window.log[1];
    EXPECT_EQ(m_window.log[2], "Update completed with one or more errors.");
}

TEST_F(UpdateRunTest, AnswerWithoutLastModifiedOrLengthStillReplaces) {
    m_server.setHandler([](const TestHttpServer::Request&) {
        Reply reply = Reply::Ok("body");
        // With neither a length nor a connection kept open, the close is what marks the end of the
        // body. It must count as a complete file here, whereas a close before a promised length is
        // an error.
        reply.autoContentLength = false;
        reply.keepAlive = false;
        return reply;
    });
    const std::string a = (m_dir / "a.dat").string();
    WriteList({a + "\t" + kDate1});

    Run();

    EXPECT_EQ(m_window.log.back(), "Update completed successfully!");
    EXPECT_EQ(ReadFileBytes(a), "body");
    // The size is unknown, so the range is set to 0.
    EXPECT_EQ(m_window.progress.front(), (Progress{Progress::range, 0}));
    // The old kDate1 is dropped, not kept: it belonged to the file that has just been replaced.
    EXPECT_EQ(ListFile(), m_server.baseUrl() + "\r\n" + a + "\r\n") << "saved without a date";

    // The next run uses the list in memory. With an empty date there it sends no
    // If-Modified-Since, although a.dat now exists on disk.
    m_list.m_items[0]->m_strDate.clear();
    Run();
    EXPECT_FALSE(m_server.requests().back().header("If-Modified-Since"));
}

TEST_F(UpdateRunTest, EmptyBodyReplacesWithAnEmptyFile) {
    // A 200 with a length of 0 is a complete download, not one cut short.
    m_server.setHandler([](const TestHttpServer::Request&) { return Reply::Ok("", kDate1); });
    const std::string a = (m_dir / "a.dat").string();
    // Starts with content, so a size of 0 afterwards proves that the file was replaced.
    WriteFileBytes(a, "old");
    WriteList({a});

    Run();

    EXPECT_EQ(m_window.log.back(), "Update completed successfully!");
    EXPECT_EQ(fs::file_size(a), 0u);
    EXPECT_EQ(ListFile(), m_server.baseUrl() + "\r\n" + a + "\t" + kDate1 + "\r\n");
}

// Local paths that cannot be replaced are refused before the body is read:
// one line, the local file and the item's date as they were, nothing staged.
TEST_F(UpdateRunTest, LocalPathThatCannotBeReplacedIsRefused) {
    // The server offers a newer file for each row, so the local path is the one thing that can
    // make the item fail.
    m_server.setHandler([](const TestHttpServer::Request&) { return Reply::Ok("new", kDate2); });

    struct Row {
        const char* name;
        // Gets the working folder and sets up its obstacle in the ro folder there, which the loop
        // has just made empty.
        std::function<std::string(const fs::path&)> prepare;  // returns the local path
        std::string line;
    };
    const Row rows[] = {
        {"a file where a folder should be",
         [](const fs::path& d) {
             // A plain file stands where the path needs a folder, so this row fails as an invalid
             // path and not as denied access.
             WriteFileBytes(d / "ro" / "plain", "");
             return (d / "ro" / "plain" / "a.dat").string();
         },
         "an unnamed file contains an invalid path."},
        {"read-only local file",
         [](const fs::path& d) {
             WriteFileBytes(d / "ro" / "a.dat", "old");
             // The folder itself stays writable. A rename over the file would succeed there, so
             // the refusal has to come from looking at the file's own mode.
             fs::permissions(d / "ro" / "a.dat", fs::perms::owner_read | fs::perms::group_read);
             return (d / "ro" / "a.dat").string();
         },
         "Access to an unnamed file was denied."},
        {"local path is a folder",
         [](const fs::path& d) {
             fs::create_directories(d / "ro" / "a.dat");
             return (d / "ro" / "a.dat").string();
         },
         "Access to an unnamed file was denied."},
        {"local path is a FIFO",
         [](const fs::path& d) {
             const fs::path fifo = d / "ro" / "a.dat";
             // Opening a FIFO can block until something opens the other end, so a run that simply
             // opened the path could hang here.
             EXPECT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
             return fifo.string();
         },
         "Access to an unnamed file was denied."},
        {"local path is a device", [](const fs::path&) { return std::string("/dev/null"); },
         "Access to an unnamed file was denied."},
        {"local path links to a device",
         [](const fs::path& d) {
             // The link is judged by what it leads to; a link to a regular file is replaced
             // through the link.
             fs::create_symlink("/dev/null", d / "ro" / "a.dat");
             return (d / "ro" / "a.dat").string();
         },
         "Access to an unnamed file was denied."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears what the previous row planted, since several rows use the same name for different
        // kinds of file.
        fs::remove_all(m_dir / "ro");
        fs::create_directory(m_dir / "ro");
        const std::string path = row.prepare(m_dir.path());
        RecordingWindow window;
        CUpdateList list(window);
        WriteList({path + "\t" + kDate1});
        const std::string listBefore = ListFile();

        OnCheckForUpdates(list, window, m_options);

        // "Updating" is logged before the refusal, so the server's answer had been accepted by
        // then and the local path failed afterwards.
        EXPECT_EQ(window.log, (Lines{"Checking " + path + " for updates...", "Updating " + path + "...",
                                     row.line, "Update completed with one or more errors."}));
        EXPECT_EQ(list.m_items[0]->m_strDate, kDate1) << "not replaced, so the old date stays";
        EXPECT_EQ(ListFile(), listBefore);
        // Holds for the read-only row alone. The other paths are a folder, a FIFO, a device, or do
        // not exist.
        if (fs::is_regular_file(path)) {
            EXPECT_EQ(ReadFileBytes(path), "old");
        }
        // Looks both beside the local path and in the working folder for a staging file left
        // behind.
        EXPECT_TRUE(HiddenFilesIn(m_dir / "ro").empty());
        EXPECT_TRUE(HiddenFilesIn(m_dir.path()).empty());
    }
    // The run was pointed at /dev/null twice, once directly and once through a link. Had it been
    // replaced, it would now be a regular file and not a character device.
    struct stat devNull {};
    ASSERT_EQ(::stat("/dev/null", &devNull), 0);
    EXPECT_TRUE(S_ISCHR(devNull.st_mode));
}

TEST_F(UpdateRunTest, BodyCutShortIsAnErrorAndLeavesTheLocalFile) {
    // An orderly close and a reset reach the client differently, the first as an early end and the
    // second as an error. Both must count as a download that failed.
    for (const auto end : {Reply::End::close, Reply::End::reset}) {
        SCOPED_TRACE(static_cast<int>(end));
        m_server.setHandler([end](const TestHttpServer::Request&) {
            // 20000 bytes are promised and 9000 sent, so the end of the connection cannot pass for
            // the end of the file.
            Reply reply = Reply::Ok(std::string(20000, 'n'), kDate2);
            reply.bodyLimit = 9000;
            reply.end = end;
            return reply;
        });
        RecordingWindow window;
        CUpdateList list(window);
        WriteFileBytes(m_dir / "a.dat", "old");
        WriteList({"a.dat\t" + kDate1});

        OnCheckForUpdates(list, window, m_options);

        ASSERT_EQ(window.log.size(), 4u);
        EXPECT_EQ(window.log[1], "Updating a.dat...");
        EXPECT_FALSE(window.log[2].empty());
        EXPECT_EQ(window.log[3], "Update completed with one or more errors.");
        EXPECT_EQ(ReadFileBytes(m_dir / "a.dat"), "old")
            << "staged apart from the local file in the same folder";
        EXPECT_EQ(list.m_items[0]->m_strDate, kDate1);
        EXPECT_TRUE(HiddenFilesIn(m_dir.path()).empty()) << "the partial download is removed";
        ASSERT_FALSE(window.progress.empty());
        EXPECT_EQ(window.progress.back(), (Progress{Progress::pos, 9000}))
            << "the bar keeps where the download stopped";
    }
}

// A file deleted by hand comes back: the date in the list still says it is
// current, so a 304 is followed by a request without one.
TEST_F(UpdateRunTest, AFileDeletedByHandIsFetchedAgainWhole) {
    // Only b.dat is written below. a.dat has a date in the list, equal to the server's, but no
    // file on disk.
    m_server.setHandler(
        TestHttpServer::ServeFiles({{"/a.dat", {"new a", kDate1}}, {"/b.dat", {"b", kDate2}}}));
    WriteFileBytes(m_dir / "b.dat", "b");
    WriteList({"a.dat\t" + kDate1, "b.dat\t" + kDate2});

    Run();

    // The 304 for a.dat leaves no line of its own: "Updating" follows "Checking" as in a usual
    // download.
    EXPECT_EQ(m_window.log,
              (Lines{"Checking a.dat for updates...", "Updating a.dat...", "Checking b.dat for updates...",
                     "Infobase is up-to-date.", "Update completed successfully!"}));
    EXPECT_EQ(ReadFileBytes(m_dir / "a.dat"), "new a");
    const auto requests = m_server.requests();
    // Three requests for two items: a.dat with its date, a.dat without one, then b.dat.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].header("If-Modified-Since"), kDate1) << "the first request is the usual one";
    EXPECT_EQ(requests[1].target, "/a.dat");
    EXPECT_FALSE(requests[1].header("If-Modified-Since"));
    EXPECT_EQ(requests[2].header("If-Modified-Since"), kDate2);
    EXPECT_EQ(m_server.connectionCount(), 1) << "the second request reuses the connection";
}

// A server that says "not modified" to a request that named no date has
// not answered it: the missing file fails and the run goes on.
TEST_F(UpdateRunTest, NotModifiedToARequestWithoutADateIsAnError) {
    // The first request carries kDate1 and gets a 304. As a.dat is missing, it is asked for again
    // without a date, and the second 304 is the one logged as an error. The run does not ask a
    // third time.
    m_server.setHandler([](const TestHttpServer::Request&) { return Reply::Status(304); });
    WriteList({"a.dat\t" + kDate1});

    Run();

    EXPECT_EQ(m_window.log, (Lines{"Checking a.dat for updates...", "Error: HTTP request returned code 304.",
                                   "Update completed with one or more errors."}));
    EXPECT_FALSE(fs::exists(m_dir / "a.dat"));
}

TEST_F(UpdateRunTest, AbortStopsAfterThePieceInHand) {
    m_server.setHandler([](const TestHttpServer::Request& r) {
        // 65536 bytes in chunks of 4000 with 20 ms between them, so most of the file is still to
        // come when the abort is asked for.
        Reply reply = Reply::Ok(std::string(64 * 1024, 'n'), kDate2);
        if (r.target == "/a.dat") {
            reply.chunkSize = 4000;
            reply.chunkDelay = std::chrono::milliseconds(20);
        }
        return reply;
    });
    WriteFileBytes(m_dir / "sub.dat", "");
    fs::create_directory(m_dir / "local");
    WriteFileBytes(m_dir / "local" / "a.dat", "old");
    WriteList({(m_dir / "local" / "a.dat").string() + "\t" + kDate1, "b.dat\t" + kDate1});
    const std::string listBefore = ListFile();
    // The abort is asked for at the first pump after a piece.
    int pumpsAfterAbort = -1;
    m_window.onPump = [&](RecordingWindow& w) {
        if (pumpsAfterAbort >= 0)
            ++pumpsAfterAbort;
        else if (!w.progress.empty() && w.progress.back().kind == Progress::pos) {
            w.OnExit();
            pumpsAfterAbort = 0;
        }
    };

    Run();

    EXPECT_EQ(LogFrom(2), (Lines{"Aborted by user.", "Update completed with one or more errors."}));
    EXPECT_EQ(pumpsAfterAbort, 0) << "the run stops right after the pump that asked for it";
    EXPECT_EQ(ReadFileBytes(m_dir / "local" / "a.dat"), "old");
    EXPECT_EQ(ListFile(), listBefore);
    EXPECT_TRUE(HiddenFilesIn(m_dir / "local").empty()) << "the pieces written are removed";
    EXPECT_FALSE(fs::exists(m_dir / "a.dat"));
    // The first chunk of 4000 bytes fits into one piece of at most 4095, so the abort at the
    // following pump leaves the bar at 4000.
    EXPECT_EQ(m_window.progress.back(), (Progress{Progress::pos, 4000})) << "the bar keeps its last position";
    EXPECT_EQ(m_server.requestCount(), 1u) << "b.dat is never queried";
}

// The server is silent: the run pumps between short waits and stops at the
// first abort, long before any time-out, and the server never answers.
TEST_F(UpdateRunTest, AbortWhileWaitingForTheServerStopsTheRunThere) {
    // One state in which a run can wait for the server. The loop sets it up with arrange, lets
    // waiting decide at each pump whether the state has been reached, and aborts from there.
    struct Row {
        const char* name;
        bool bodyBegun;  // the head arrived, so "Updating" is logged
        // Scripts the server and returns the base URL to list.
        std::function<std::string(TestHttpServer&)> arrange;
        // Whether the run now waits in the state the row is about.
        std::function<bool(const TestHttpServer&, const RecordingWindow&)> waiting;
    };
    // The rows' lambdas refer to it, so it is declared before them and lasts through the loop.
    const UnansweredPort unanswered;
    const Row rows[] = {
        {"connecting", false, [&](TestHttpServer&) { return unanswered.baseUrl(); },
         [](const TestHttpServer&, const RecordingWindow&) { return true; }},
        {"waiting for the answer", false,
         [](TestHttpServer& server) {
             server.setHandler([](const TestHttpServer::Request&) { return Reply::Stall(); });
             return server.baseUrl();
         },
         [](const TestHttpServer& server, const RecordingWindow&) { return server.requestCount() == 1; }},
        {"waiting for the next piece", true,
         [](TestHttpServer& server) {
             server.setHandler([](const TestHttpServer::Request&) {
                 Reply reply = Reply::Ok(std::string(100000, 'n'), kDate2);
                 // 3000 of 100000 bytes come and then nothing. The row's wait begins when the
                 // position reaches 3000, even if the bytes arrive in more than one piece.
                 reply.bodyLimit = 3000;
                 reply.end = Reply::End::stall;
                 return reply;
             });
             return server.baseUrl();
         },
         [](const TestHttpServer&, const RecordingWindow& w) {
             // All that will come has been written; the pumps from here on are in the wait.
             return !w.progress.empty() && w.progress.back() == Progress{Progress::pos, 3000};
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new server for each row starts its request count at 0, on which the second row's
        // waiting test and the last check rely.
        TestHttpServer server;
        const std::string base = row.arrange(server);
        const std::string a = (m_dir / "a.dat").string();
        WriteFileBytes(a, "old");
        WriteListWithBase(base, {a + "\t" + kDate1, "b.dat\t" + kDate1});
        const std::string listBefore = ListFile();
        int pumpsInTheWait = 0;

        const Lines log = RunInNewWindow([&](RecordingWindow& w) {
            // The && counts a pump only once the row's state is reached. Aborting at the second
            // one shows that the run came back to pump again while the server stayed silent.
            if (row.waiting(server, w) && ++pumpsInTheWait == 2)
                w.OnExit();
        });

        Lines expected = {"Checking " + a + " for updates..."};
        if (row.bodyBegun)
            expected.push_back("Updating " + a + "...");
        expected.insert(expected.end(), {"Aborted by user.", "Update completed with one or more errors."});
        EXPECT_EQ(log, expected);
        // A pump after the abort would raise the count to 3.
        EXPECT_EQ(pumpsInTheWait, 2);
        EXPECT_EQ(ReadFileBytes(a), "old");
        EXPECT_EQ(ListFile(), listBefore);
        EXPECT_TRUE(HiddenFilesIn(m_dir.path()).empty()) << "nothing staged is left";
        // At most one, because the connecting row talks to the unanswered port and this server
        // sees no request at all.
        EXPECT_LE(server.requestCount(), 1u) << "b.dat is never queried";
    }
}

TEST_F(UpdateRunTest, FailedSaveIsLoggedAndTheRunGoesOn) {
    // a.dat is newer on the server and has to be saved; b.dat is current and shows that the run
    // goes on after the failed save.
    m_server.setHandler(
        TestHttpServer::ServeFiles({{"/a.dat", {"new a", kDate2}}, {"/b.dat", {"b", kDate1}}}));
    WriteFileBytes(m_dir / "b.dat", "b");
    WriteList({"a.dat\t" + kDate1, "b.dat\t" + kDate1});
    const std::string listBefore = ListFile();
    // Takes away the write permission after the list is written: it can still be loaded, but not
    // saved.
    fs::permissions(m_dir / "norvane.ini",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    Run();

    // The list is saved after each replaced file, so the failure stands between the two items. It
    // also decides the closing line, though neither download failed.
    EXPECT_EQ(m_window.log, (Lines{"Checking a.dat for updates...", "Updating a.dat...",
                                   "Access to norvane.ini was denied.", "Checking b.dat for updates...",
                                   "Infobase is up-to-date.", "Update completed with one or more errors."}));
    EXPECT_EQ(ReadFileBytes(m_dir / "a.dat"), "new a") << "the file just replaced stays replaced";
    EXPECT_EQ(ListFile(), listBefore);
}

// Names that a staging file in the working folder, named after the local
// file, would have met: a user's own file, another listed file with the same
// name, links and FIFOs planted in a shared folder. None is opened, changed or
// followed; the listed file is replaced and nothing is left behind.
TEST_F(UpdateRunTest, NothingOutsideTheListIsTouched) {
    struct Row {
        const char* name;
        // Puts the row's obstacle into the working folder, where only data/small.dat is listed.
        std::function<void(const fs::path&)> plant;  // in the working folder
    };
    // Each way of touching the planted names would show: a changed file or link in the snapshot, a
    // run that hangs on a FIFO, or a failed write, since /dev/full reports a full disk for each
    // write.
    const Row rows[] = {
        {"a user's file of the same name",
         [](const fs::path& d) { WriteFileBytes(d / "small.dat", "mine"); }},
        {"a link to someone else's file",
         [](const fs::path& d) {
             fs::create_symlink(d / "victim", d / "small.dat");
             fs::create_symlink(d / "victim", d / "small.dat.download");
         }},
        {"a dangling link",
         [](const fs::path& d) { fs::create_symlink(d / "nowhere" / "x", d / "small.dat"); }},
        {"a FIFO",
         [](const fs::path& d) {
             EXPECT_EQ(::mkfifo((d / "small.dat").c_str(), 0666), 0);
             EXPECT_EQ(::mkfifo((d / "small.dat.download").c_str(), 0666), 0);
         }},
        {"a link to a device", [](const fs::path& d) { fs::create_symlink("/dev/full", d / "small.dat"); }},
    };
    m_server.setHandler(TestHttpServer::ServeFiles({{"/small.dat", {"new small", kDate2}}}));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A working folder for each row in place of the fixture's, so that nothing planted by one
        // row is left for the next.
        TempDir work;
        ScopedCwd cwd(work.path());
        fs::create_directory(work / "data");
        WriteFileBytes(work / "data" / "small.dat", "old");
        WriteFileBytes(work / "victim", "victim");
        row.plant(work.path());
        // Describes each entry by name and type, plus a link's target or a file's content. The
        // type is that of the entry itself, links not followed, and a FIFO is never opened, as
        // reading it could block.
        const auto snapshot = [&] {
            std::vector<std::string> entries;
            for (const auto& e : fs::directory_iterator(work.path())) {
                std::string what = e.path().filename().string() + ":" +
                                   std::to_string(static_cast<int>(e.symlink_status().type()));
                // Asked before is_regular_file, which follows links and would take a link to a
                // file for the file itself.
                if (e.is_symlink())
                    what += "->" + fs::read_symlink(e.path()).string();
                else if (e.is_regular_file())
                    what += "=" + ReadFileBytes(e.path());
                entries.push_back(what);
            }
            // A directory is listed in no fixed order, so two snapshots can be compared only when
            // sorted.
            std::sort(entries.begin(), entries.end());
            return entries;
        };
        WriteFileBytes(work / "norvane.ini", m_server.baseUrl() + "\r\ndata/small.dat\t" + kDate1 + "\r\n");
        RecordingWindow window;
        CUpdateList list(window);
        const auto before = snapshot();

        OnCheckForUpdates(list, window, m_options);

        EXPECT_EQ(window.log.back(), "Update completed successfully!");
        EXPECT_EQ(ReadFileBytes(work / "data" / "small.dat"), "new small");
        auto after = snapshot();
        // The list itself is left out of both snapshots, since its date rightly changes from
        // kDate1 to kDate2.
        std::erase_if(after, [](const std::string& e) { return e.starts_with("norvane.ini:"); });
        auto expected = before;
        std::erase_if(expected, [](const std::string& e) { return e.starts_with("norvane.ini:"); });
        EXPECT_EQ(after, expected);
        // The snapshot does not look inside data, where the replace took place, so that folder is
        // checked on its own.
        EXPECT_TRUE(HiddenFilesIn(work / "data").empty());
    }
}

// Two items with the same file name in different folders: a failed
// download of the second never touches the first, already replaced.
TEST_F(UpdateRunTest, SameFileNameInTwoFoldersStaysApart) {
    // Both items ask for the same target, /a.dat, so the handler tells them apart by the order of
    // the calls: the first gets a whole file, the second 5000 of 10000 bytes.
    m_server.setHandler([](const TestHttpServer::Request&) {
        static int calls = 0;
        if (++calls == 1)
            return Reply::Ok("whole first", kDate2);
        Reply reply = Reply::Ok(std::string(10000, 'n'), kDate2);
        reply.bodyLimit = 5000;
        reply.end = Reply::End::close;
        return reply;
    });
    fs::create_directory(m_dir / "other");
    WriteFileBytes(m_dir / "a.dat", "old first");
    WriteFileBytes(m_dir / "other" / "a.dat", "old second");
    WriteList({"a.dat\t" + kDate1, (m_dir / "other" / "a.dat").string() + "\t" + kDate1});

    Run();

    EXPECT_EQ(m_window.log.back(), "Update completed with one or more errors.");
    EXPECT_EQ(ReadFileBytes(m_dir / "a.dat"), "whole first");
    EXPECT_EQ(ReadFileBytes(m_dir / "other" / "a.dat"), "old second");
    // The list was saved after the first item, so that one has its new date, while the failed
    // second keeps kDate1 and will be asked for again.
    EXPECT_EQ(ListFile(), m_server.baseUrl() + "\r\na.dat\t" + kDate2 + "\r\n" +
                              (m_dir / "other" / "a.dat").string() + "\t" + kDate1 + "\r\n");
}

// A replaced file keeps its mode and owner; a new one gets the mode that
// the umask gives new files. A link at the local path stays a link, and the
// file it points to is replaced.
TEST_F(UpdateRunTest, ReplacedFilesKeepWhatTheUserSet) {
    m_server.setHandler([](const TestHttpServer::Request&) { return Reply::Ok("new", kDate2); });
    // The umask belongs to the whole process, so the old one is put back after the last run.
    const mode_t oldMask = ::umask(027);
    // 0755 is the telling mode: made by the rule for new files, it would lose the bits of 027 and
    // come out as 0750. 0600 shows that a private file is not opened to the group.
    for (const mode_t mode : {0600, 0640, 0755}) {
        SCOPED_TRACE(mode);
        const fs::path local = m_dir / "kept.dat";
        WriteFileBytes(local, "old");
        ASSERT_EQ(::chmod(local.c_str(), mode), 0);
        RecordingWindow window;
        CUpdateList list(window);
        WriteList({"kept.dat\t" + kDate1});
        OnCheckForUpdates(list, window, m_options);
        ASSERT_EQ(window.log.back(), "Update completed successfully!");
        struct stat status {};
        ASSERT_EQ(::stat(local.c_str(), &status), 0);
        // The mask drops the bits for the kind of file and leaves the permissions.
        EXPECT_EQ(status.st_mode & 07777, mode);
        EXPECT_EQ(ReadFileBytes(local), "new");
    }

    fs::remove(m_dir / "fresh.dat");
    fs::create_directory(m_dir / "real");
    WriteFileBytes(m_dir / "real" / "linked.dat", "old");
    fs::create_symlink(m_dir / "real" / "linked.dat", m_dir / "linked.dat");
    const bool root = ::geteuid() == 0;
    // Only root may give a file to another owner, so the ownership is checked just in that case.
    // The ids are plain numbers and need no account behind them.
    if (root) {
        ASSERT_EQ(::chown((m_dir / "real" / "linked.dat").c_str(), 4321, 4322), 0);
    }
    RecordingWindow window;
    CUpdateList list(window);
    WriteList({"fresh.dat", "linked.dat\t" + kDate1});
    OnCheckForUpdates(list, window, m_options);
    ::umask(oldMask);

    ASSERT_EQ(window.log.back(), "Update completed successfully!");
    struct stat fresh {};
    ASSERT_EQ(::stat((m_dir / "fresh.dat").c_str(), &fresh), 0);
    EXPECT_EQ(fresh.st_mode & 07777, 0640u) << "0666 less the umask 027";
    // Renaming the new file over the link would have put a regular file here and left
    // real/linked.dat with its old content.
    EXPECT_TRUE(fs::is_symlink(m_dir / "linked.dat"));
    EXPECT_EQ(ReadFileBytes(m_dir / "real" / "linked.dat"), "new");
    EXPECT_TRUE(HiddenFilesIn(m_dir / "real").empty());
    if (root) {
        struct stat linked {};
        ASSERT_EQ(::stat((m_dir / "real" / "linked.dat").c_str(), &linked), 0);
        EXPECT_EQ(linked.st_uid, 4321u);
        EXPECT_EQ(linked.st_gid, 4322u);
    }
}

TEST_F(UpdateRunTest, LocalFileInTheWorkingFolderSurvivesAFailedDownload) {
    m_server.setHandler([](const TestHttpServer::Request&) {
        Reply reply = Reply::Ok(std::string(10000, 'n'), kDate2);
        reply.bodyLimit = 5000;
        reply.end = Reply::End::close;
        return reply;
    });
    WriteFileBytes(m_dir / "book.dat", "old");
    // The path has no folder, so the local file lies in the working folder itself, where a
    // download kept under the same name would overwrite it.
    WriteList({"book.dat\t" + kDate1});
    Run();
    EXPECT_EQ(ReadFileBytes(m_dir / "book.dat"), "old");

    // The second run uses the same list object, whose item still has its old date after the
    // failure, and the file is now fetched whole.
    m_server.setHandler([](const TestHttpServer::Request&) { return Reply::Ok("whole", kDate2); });
    Run();
    EXPECT_EQ(m_window.log.back(), "Update completed successfully!");
    EXPECT_EQ(ReadFileBytes(m_dir / "book.dat"), "whole");
    EXPECT_TRUE(HiddenFilesIn(m_dir.path()).empty());
}

TEST_F(UpdateRunTest, ALocalFileNamedLikeTheListNeverStagesOverTheList) {
    m_server.setHandler([](const TestHttpServer::Request&) {
        Reply reply = Reply::Ok(std::string(10000, 'n'), kDate2);
        reply.bodyLimit = 5000;
        reply.end = Reply::End::close;
        return reply;
    });
    fs::create_directory(m_dir / "other");
    // The local file lies in another folder but is named like the list. A staging file of that
    // name in the working folder would be the list itself.
    WriteList({(m_dir / "other" / "norvane.ini").string() + "\t" + kDate1});
    const std::string listBefore = ListFile();

    Run();

    EXPECT_EQ(m_window.log.back(), "Update completed with one or more errors.");
    EXPECT_EQ(ListFile(), listBefore) << "the failed download went to another staging file";
}

TEST_F(UpdateRunTest, AnInvalidContentLengthIsLoggedWithoutControlBytes) {
    m_server.setHandler([](const TestHttpServer::Request&) {
        Reply reply = Reply::Ok("body", kDate2);
        reply.autoContentLength = false;
        // ESC ]0; up to the BEL byte is a sequence that sets the title of a terminal, so the value
        // could act on whatever shows the log.
        return reply.header("Content-Length: 4\x1b]0;title\x07");
    });
    WriteList({"a.dat\t" + kDate1});

    Run();

    // The two control bytes are each shown as a question mark; the printable text between them
    // stays.
    EXPECT_EQ(m_window.log, (Lines{"Checking a.dat for updates...", "Invalid Content-Length: 4?]0;title?",
                                   "Update completed with one or more errors."}));
    EXPECT_FALSE(fs::exists(m_dir / "a.dat"));
}

// A Last-Modified is stored as received when it is a field value: a TAB is
// text after the item's first TAB, and bytes from 0x80 up may stand in one.
// What would break the list, or make the server refuse the next request, is
// not stored, and the list line goes without a date.
TEST_F(UpdateRunTest, LastModifiedIsStoredOnlyAsAFieldValue) {
    // The rejected values hold a control byte or DEL, or are longer than the limit: 129 bytes is
    // one more than the longest value that is stored. The literal with \x7f is split because a hex
    // escape would otherwise take the b as another digit.
    const struct {
        std::string value;
        bool stored;
    } rows[] = {
        {"Mon, 10 Jul\t2006 19:00:00 GMT", true},
        {"Mon, 10 Jul 2006 19:00:00 GMT \xC3\xA9", true},
        {"Mon, 10 Jul 2006\x1A 19:00:00 GMT", false},
        {"Mon, 10 Jul 2006 19:00:00 GMT\x01", false},
        {"a\x7f"
         "b",
         false},
        {std::string(129, 'x'), false},
        {std::string(20 * 1024, 'x'), false},
    };
    for (const auto& row : rows) {
        // Shortened, since one value is 20 KB long.
        SCOPED_TRACE(row.value.substr(0, 40));
        m_server.setHandler([&row](const TestHttpServer::Request&) {
            return Reply::Ok("x").header("Last-Modified: " + row.value);
        });
        RecordingWindow window;
        CUpdateList list(window);
        // Two items, so that a value that spoiled the first line would also show in how the second
        // is handled and saved.
        WriteList({"a.dat\t" + kDate1, "b.dat\t" + kDate1});

        OnCheckForUpdates(list, window, m_options);

        EXPECT_EQ(window.log.back(), "Update completed successfully!");
        // Without a stored date the line ends after the path, with no TAB either. The old kDate1
        // is gone in both cases.
        const std::string suffix = row.stored ? "\t" + row.value : "";
        EXPECT_EQ(ListFile(), ListText(m_server.baseUrl(), {"a.dat" + suffix, "b.dat" + suffix}));
        if (row.stored) {
            // Loads the saved file again, so the value has to survive the parsing too; in the
            // first row that means a second TAB in the line.
            ASSERT_TRUE(list.LoadUpdateList());
            EXPECT_EQ(list.m_items.at(0)->m_strDate, row.value) << "read back as written";
        }
    }
}

TEST_F(UpdateRunTest, LastModifiedOf128PrintableBytesIsStored) {
    // 96 letters and 32 other characters make 128, the longest value that is stored. Blank and ~
    // are among them, the two ends of the printable ASCII range.
    const std::string longest = std::string(96, 'x') + " ~!\"#$%&'()*+,-./0123456789:;<=>";
    ASSERT_EQ(longest.size(), 128u);
    m_server.setHandler(
        [&](const TestHttpServer::Request&) { return Reply::Ok("x").header("Last-Modified: " + longest); });
    WriteList({"a.dat\t" + kDate1});

    Run();

    EXPECT_EQ(m_window.log.back(), "Update completed successfully!");
    EXPECT_EQ(ListFile(), ListText(m_server.baseUrl(), {"a.dat\t" + longest}));
}

// A server whose clock runs ahead dates its files in the future. Its own
// Date is stored instead, so a later change is not answered 304 until then.
TEST_F(UpdateRunTest, ALastModifiedAheadOfTheAnswersDateStoresTheDate) {
    const std::string ahead = "Tue, 01 Jan 2030 00:00:00 GMT";
    struct Served {
        std::string body;
        std::string lastModified;
        std::string date;
    };
    // The handler runs while the server answers, apart from the test's own code, so both take the
    // lock before they touch served.
    std::mutex mutex;
    Served served{"first", ahead, kDate1};
    // Answers 304 while If-Modified-Since is not before the file's date, as
    // common servers do.
    m_server.setHandler([&](const TestHttpServer::Request& request) {
        const std::lock_guard lock(mutex);
        const auto since = request.header("If-Modified-Since");
        // A file without a date in the request goes on to the full answer; otherwise the two dates
        // are compared as times, not as text.
        if (since && SecondsOf(*since) >= SecondsOf(served.lastModified))
            return Reply::Status(304).header("Date: " + served.date);
        return Reply::Ok(served.body, served.lastModified).header("Date: " + served.date);
    });
    const std::string a = (m_dir / "a.dat").string();
    WriteList({a});

    Run();
    EXPECT_EQ(ReadFileBytes(a), "first");
    // The stored date is kDate1, the answer's Date, and not the Last-Modified from 2030.
    EXPECT_EQ(ListFile(), ListText(m_server.baseUrl(), {a + "\t" + kDate1}));

    {
        const std::lock_guard lock(mutex);
        // The new file is dated before 2030 but after kDate1. The next request sends kDate1, which
        // is earlier than kDate2, and gets the file. Had 2030 been stored, the comparison would
        // have given a 304 and the change would have been missed.
        served = {"second", kDate2, kDate2};
    }
    Run();
    EXPECT_EQ(m_window.log.back(), "Update completed successfully!");
    EXPECT_EQ(ReadFileBytes(a), "second");
    // Last-Modified and Date are equal this time, so the file's date is not ahead and is stored.
    EXPECT_EQ(ListFile(), ListText(m_server.baseUrl(), {a + "\t" + kDate2}));
    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("If-Modified-Since"), kDate1);
}

// The file-name part goes out as written, encoded only where a request
// target cannot carry it; an escape already in the name is kept.
TEST_F(UpdateRunTest, FileNamesAreEncodedInTheTarget) {
    // A % stays when two hex digits follow, as in %20, and becomes %25 otherwise: in book%1.dat
    // the 1 is followed by a point, so the target has %251. A ? would start the query and is sent
    // as %3F, and a byte from 0x80 up goes out as its own escape, so the two bytes C3 A9 become
    // %C3%A9.
    const struct {
        std::string path;
        std::string target;
    } rows[] = {
        {"C:\\Data\\my book%1.dat", "/dir/my%20book%251.dat"},
        {"/data/caf\xC3\xA9?.dat", "/dir/caf%C3%A9%3F.dat"},
        {"my%20file.dat", "/dir/my%20file.dat"},
        {"data/%C3%A9t%C3%A9.dat", "/dir/%C3%A9t%C3%A9.dat"},
        {"100%.dat", "/dir/100%25.dat"},
        {"%", "/dir/%25"},
        {"sub\\a b.dat", "/dir/a%20b.dat"},
    };
    // Not 304: a missing file would be asked for a second time.
    m_server.setHandler([](const TestHttpServer::Request&) { return Reply::Status(404); });
    Lines lines;
    for (const auto& row : rows)
        lines.push_back(row.path + "\tx");
    WriteListWithBase(m_server.baseUrl() + "dir/", lines);

    Run();

    const auto requests = m_server.requests();
    // The run goes on after each 404, so there is one request per row, in list order. The loop
    // below pairs them by index and needs the counts to match.
    ASSERT_EQ(requests.size(), std::size(rows));
    for (std::size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].target, rows[i].target) << rows[i].path;
}

}  // namespace
