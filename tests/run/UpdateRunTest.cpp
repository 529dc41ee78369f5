#include "tests/support/WorkFolder.h"
#include "update/UpdateRun.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;
using Reply = TestHttpServer::Reply;
using Lines = std::vector<std::string>;
using Progress = RecordingWindow::ProgressCall;

namespace {

const std::string kDate1 = "Mon, 10 Jul 2006 19:00:00 GMT";
const std::string kDate2 = "Tue, 11 Jul 2006 08:30:00 GMT";

class UpdateRunTest : public WorkFolderTest {};

TEST_F(UpdateRunTest, DownloadsChangedFilesThenFindsThemCurrent) {
    const std::string a = (m_dir / "a.dat").string();
    const std::string b = (m_dir / "sub" / "b.dat").string();
    fs::create_directory(m_dir / "sub");
    WriteFileBytes(b, "old b");
    m_server.setHandler(TestHttpServer::ServeFiles({{"/a.dat", {"new a", kDate1}}, {"/b.dat", {"new b", kDate2}}}));
    WriteList({a, b + "\tSun, 01 Jan 2006 00:00:00 GMT"});

    Run();

    EXPECT_EQ(m_window.log, (Lines{"Checking " + a + " for updates...", "Updating " + a + "...",
                                   "Checking " + b + " for updates...", "Updating " + b + "...",
                                   "Update completed successfully!"}));
    EXPECT_EQ(ReadFileBytes(a), "new a");
    EXPECT_EQ(ReadFileBytes(b), "new b");
    EXPECT_EQ(ListFile(), m_server.baseUrl() + "\r\n" + a + "\t" + kDate1 + "\r\n" + b + "\t" + kDate2 + "\r\n");
    EXPECT_FALSE(fs::exists(m_dir / "b.dat")) << "the staging file was moved, not copied";

    const auto first = m_server.requests();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].requestLine, "GET /a.dat HTTP/1.0");
    EXPECT_FALSE(first[0].header("If-Modified-Since")) << "no local file, so no date to send";
    EXPECT_EQ(first[1].header("If-Modified-Since"), "Sun, 01 Jan 2006 00:00:00 GMT");
    EXPECT_EQ(first[1].header("User-Agent"), "Mozilla/4.0");

    // A second run in the same window uses the dates in memory.
    const std::string savedList = ListFile();
    m_window.progress.clear();
    Run();
    EXPECT_EQ(LogFrom(5), (Lines{"Checking " + a + " for updates...", "Infobase is up-to-date.",
                                 "Checking " + b + " for updates...", "Infobase is up-to-date.",
                                 "Update completed successfully!"}));
    EXPECT_TRUE(m_window.progress.empty()) << "304 answers do not move the bar";
    EXPECT_EQ(ListFile(), savedList);
    const auto all = m_server.requests();
    EXPECT_EQ(all[2].header("If-Modified-Since"), kDate1);
    EXPECT_EQ(all[3].header("If-Modified-Since"), kDate2);
    EXPECT_EQ(m_server.connectionCount(), 2) << "one connection per run";
}

TEST_F(UpdateRunTest, ButtonsAndBusyFlagFollowTheRun) {
    m_server.setHandler(TestHttpServer::ServeFiles({{"/a.dat", {"x", kDate1}}}));
    WriteList({(m_dir / "a.dat").string()});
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
    EXPECT_EQ(m_window.checkButtonHistory, (std::vector<bool>{false, true}));
    EXPECT_EQ(m_window.exitTextHistory, (Lines{"Abort", "Exit"}));
    EXPECT_EQ(m_window.busyHistory, (std::vector<int>{1, 0}));
}

TEST_F(UpdateRunTest, ProgressFollowsEachPieceOfAtMost4095Bytes) {
    m_server.setHandler([](const TestHttpServer::Request&) { return Reply::Ok(std::string(4096, 'x'), kDate1); });
    WriteList({(m_dir / "a.dat").string()});

    Run();

    EXPECT_EQ(m_window.progress, (std::vector<Progress>{{Progress::range, 4096},
                                                        {Progress::pos, 4095},
                                                        {Progress::pos, 4096},
                                                        {Progress::pos, 0}}));
    EXPECT_EQ(m_window.pumps, 2);
    EXPECT_EQ(fs::file_size(m_dir / "a.dat"), 4096u);
}

TEST_F(UpdateRunTest, ListLoadFailureWritesOneLineAndTouchesNothing) {
    Run();
    EXPECT_EQ(m_window.log, (Lines{"norvane.ini was not found."}));
    EXPECT_TRUE(m_window.checkButtonHistory.empty());
    EXPECT_TRUE(m_window.exitTextHistory.empty());
    EXPECT_TRUE(m_window.busyHistory.empty());
    EXPECT_EQ(m_server.connectionCount(), 0);
}

TEST_F(UpdateRunTest, OnlyABaseUrlSucceedsAndIsReadAgainNextTime) {
    WriteList({});
    Run();
    EXPECT_EQ(m_window.log, (Lines{"Update completed successfully!"}));
    EXPECT_TRUE(m_list.m_items.empty());

    WriteList({(m_dir / "a.dat").string()});
    m_server.setHandler([](const TestHttpServer::Request&) { return Reply::Status(304); });
    Run();
    EXPECT_EQ(m_list.m_items.size(), 1u) << "an empty list is loaded again";
}

TEST_F(UpdateRunTest, UnusableBaseUrlEndsTheRunBeforeAnyItem) {
    for (const std::string base : {"", "not a url at all", "http://"}) {
        SCOPED_TRACE(base);
        RecordingWindow window;
        CUpdateList list(window);
        WriteListWithBase(base, {"a.dat\t" + kDate1});
        OnCheckForUpdates(list, window, m_options);
        EXPECT_EQ(window.log, (Lines{"Error parsing URL.", "Update completed with one or more errors."}));
        EXPECT_EQ(window.busyHistory, (std::vector<int>{1, 0}));
    }
}

TEST_F(UpdateRunTest, UnexpectedStatusIsLoggedAndTheRunGoesOn) {
    m_server.setHandler([](const TestHttpServer::Request& r) {
        return r.target == "/a.dat" ? Reply::Status(404) : Reply::Status(304);
    });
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
        Reply gone;
        gone.sendHead = false;
        gone.end = Reply::End::reset;
        return gone;
    });
    WriteList({"a.dat\t" + kDate1, "b.dat\t" + kDate1, "c.dat\t" + kDate1});

    Run();

    ASSERT_EQ(m_window.log.size(), 5u);
    EXPECT_EQ(m_window.log[2], "Checking b.dat for updates...");
    EXPECT_FALSE(m_window.log[3].empty()) << "the client's text for the failure";
    EXPECT_EQ(m_window.log[4], "Update completed with one or more errors.");
    // libcurl may retry once on a fresh connection when a reused one dies.
    for (const auto& request : m_server.requests())
        EXPECT_NE(request.target, "/c.dat") << "c.dat is never queried";
}

TEST_F(UpdateRunTest, RefusedConnectionIsOneLine) {
    const std::string base = m_server.baseUrl();
    m_server.stop();
    WriteListWithBase(base, {"a.dat\t" + kDate1});

    Run();

    ASSERT_EQ(m_window.log.size(), 3u);
    EXPECT_NE(m_window.log[1].find("onnect"), std::string::npos) << m_window.log[1];
    EXPECT_EQ(m_window.log[2], "Update completed with one or more errors.");
}

TEST_F(UpdateRunTest, AnswerWithoutLastModifiedOrLengthStillReplaces) {
    m_server.setHandler([](const TestHttpServer::Request&) {
        Reply reply = Reply::Ok("body");
        reply.autoContentLength = false;
        reply.keepAlive = false;
        return reply;
    });
    const std::string a = (m_dir / "a.dat").string();
    WriteList({a + "\t" + kDate1});

    Run();

    EXPECT_EQ(m_window.log.back(), "Update completed successfully!");
    EXPECT_EQ(ReadFileBytes(a), "body");
    EXPECT_EQ(m_window.progress.front(), (Progress{Progress::range, 0}));
    EXPECT_EQ(ListFile(), m_server.baseUrl() + "\r\n" + a + "\r\n") << "saved without a date";

    m_list.m_items[0]->m_strDate.clear();
    Run();
    EXPECT_FALSE(m_server.requests().back().header("If-Modified-Since"));
}

TEST_F(UpdateRunTest, EmptyBodyReplacesWithAnEmptyFile) {
    m_server.setHandler([](const TestHttpServer::Request&) { return Reply::Ok("", kDate1); });
    const std::string a = (m_dir / "a.dat").string();
    WriteFileBytes(a, "old");
    WriteList({a});

    Run();

    EXPECT_EQ(m_window.log.back(), "Update completed successfully!");
    EXPECT_EQ(fs::file_size(a), 0u);
    EXPECT_EQ(ListFile(), m_server.baseUrl() + "\r\n" + a + "\t" + kDate1 + "\r\n");
}

// Failures of the download or the replace: one line, the local file and the
// item's date as they were, and the staging file holding what arrived.
TEST_F(UpdateRunTest, FailedReplaceLeavesLocalFileAndDate) {
    m_server.setHandler([](const TestHttpServer::Request&) { return Reply::Ok("new", kDate2); });

    struct Row {
        const char* name;
        std::function<std::string(const fs::path&)> prepare;  // returns the local path
        std::string line;
        bool keepsStaging;
    };
    const Row rows[] = {
        {"missing folder", [](const fs::path& d) { return (d / "nowhere" / "a.dat").string(); },
         "an unnamed file contains an invalid path.", true},
        {"read-only local file",
         [](const fs::path& d) {
             WriteFileBytes(d / "ro" / "a.dat", "old");
             fs::permissions(d / "ro" / "a.dat", fs::perms::owner_read | fs::perms::group_read);
             return (d / "ro" / "a.dat").string();
         },
         "Access to an unnamed file was denied.", true},
        {"local path is a folder",
         [](const fs::path& d) {
             fs::create_directories(d / "ro" / "a.dat");
             return (d / "ro" / "a.dat").string();
         },
         "Access to an unnamed file was denied.", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(m_dir / "ro");
        fs::create_directory(m_dir / "ro");
        fs::remove(m_dir / "a.dat");
        const std::string path = row.prepare(m_dir.path());
        RecordingWindow window;
        CUpdateList list(window);
        WriteList({path + "\t" + kDate1});
        const std::string listBefore = ListFile();

        OnCheckForUpdates(list, window, m_options);

        EXPECT_EQ(window.log, (Lines{"Checking " + path + " for updates...", "Updating " + path + "...", row.line,
                                     "Update completed with one or more errors."}));
        EXPECT_EQ(list.m_items[0]->m_strDate, kDate1) << "not replaced, so the old date stays";
        EXPECT_EQ(ListFile(), listBefore);
        if (fs::is_regular_file(path)) {
            EXPECT_EQ(ReadFileBytes(path), "old");
        }
        EXPECT_EQ(ReadFileBytes(m_dir / "a.dat"), "new") << "the complete download stays staged";
    }
}

TEST_F(UpdateRunTest, BodyCutShortIsAnErrorAndLeavesTheLocalFile) {
    for (const auto end : {Reply::End::close, Reply::End::reset}) {
        SCOPED_TRACE(static_cast<int>(end));
        m_server.setHandler([end](const TestHttpServer::Request&) {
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
        EXPECT_EQ(ReadFileBytes(m_dir / "a.dat"), "old") << "staged apart from the local file in the same folder";
        EXPECT_EQ(list.m_items[0]->m_strDate, kDate1);
    }
}

TEST_F(UpdateRunTest, AbortStopsAfterThePieceInHand) {
    m_server.setHandler([](const TestHttpServer::Request& r) {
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
    m_window.onPump = [](RecordingWindow& w) { w.OnExit(); };

    Run();

    EXPECT_EQ(LogFrom(2), (Lines{"Aborted by user.", "Update completed with one or more errors."}));
    EXPECT_EQ(m_window.pumps, 1);
    EXPECT_EQ(ReadFileBytes(m_dir / "local" / "a.dat"), "old");
    EXPECT_EQ(ListFile(), listBefore);
    const std::string staged = ReadFileBytes(m_dir / "a.dat");
    EXPECT_GT(staged.size(), 0u) << "the staging file holds the pieces written";
    EXPECT_EQ(m_window.progress.back(), (Progress{Progress::pos, static_cast<std::int64_t>(staged.size())}))
        << "the bar keeps its last position";
    EXPECT_EQ(m_server.requestCount(), 1u) << "b.dat is never queried";
}

TEST_F(UpdateRunTest, FailedSaveIsLoggedAndTheRunGoesOn) {
    m_server.setHandler(TestHttpServer::ServeFiles({{"/a.dat", {"new a", kDate2}}, {"/b.dat", {"b", kDate1}}}));
    WriteList({"a.dat\t" + kDate1, "b.dat\t" + kDate1});
    const std::string listBefore = ListFile();
    fs::permissions(m_dir / "norvane.ini", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    Run();

    EXPECT_EQ(m_window.log, (Lines{"Checking a.dat for updates...", "Updating a.dat...",
                                   "Access to norvane.ini was denied.", "Checking b.dat for updates...",
                                   "Infobase is up-to-date.", "Update completed with one or more errors."}));
    EXPECT_EQ(ReadFileBytes(m_dir / "a.dat"), "new a") << "the file just replaced stays replaced";
    EXPECT_EQ(ListFile(), listBefore);
}

TEST_F(UpdateRunTest, StagingFileHeldByAnotherProgramIsASharingViolation) {
    m_server.setHandler([](const TestHttpServer::Request&) { return Reply::Ok("new", kDate2); });
    fs::create_directory(m_dir / "data");
    const std::string path = (m_dir / "data" / "book1.dat").string();
    WriteList({path + "\t" + kDate1, "b.dat\t" + kDate1});
    const int holder = ::open((m_dir / "book1.dat").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::write(holder, "other", 5), 5);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);

    Run();
    ::close(holder);

    EXPECT_EQ(LogFrom(2), (Lines{"A sharing violation occurred while accessing book1.dat.",
                                 "Update completed with one or more errors."}));
    EXPECT_EQ(ReadFileBytes(m_dir / "book1.dat"), "other") << "not truncated under another's lock";
    EXPECT_EQ(m_server.requestCount(), 1u);
}

TEST_F(UpdateRunTest, EmptyPathRequestsTheUrlPathAndCannotStage) {
    m_server.setHandler([](const TestHttpServer::Request&) { return Reply::Ok("x", kDate1); });
    WriteList({"", "b.dat\t" + kDate1});

    Run();

    EXPECT_EQ(m_window.log, (Lines{"Checking  for updates...", "Updating ...", "an unnamed file was not found.",
                                   "Update completed with one or more errors."}));
    EXPECT_EQ(m_server.requests().at(0).target, "/");
}

TEST_F(UpdateRunTest, LocalFileInTheWorkingFolderSurvivesAFailedDownload) {
    m_server.setHandler([](const TestHttpServer::Request&) {
        Reply reply = Reply::Ok(std::string(10000, 'n'), kDate2);
        reply.bodyLimit = 5000;
        reply.end = Reply::End::close;
        return reply;
    });
    WriteFileBytes(m_dir / "book.dat", "old");
    WriteList({"book.dat\t" + kDate1});
    Run();
    EXPECT_EQ(ReadFileBytes(m_dir / "book.dat"), "old");

    m_server.setHandler([](const TestHttpServer::Request&) { return Reply::Ok("whole", kDate2); });
    Run();
    EXPECT_EQ(m_window.log.back(), "Update completed successfully!");
    EXPECT_EQ(ReadFileBytes(m_dir / "book.dat"), "whole");
    EXPECT_FALSE(fs::exists(m_dir / "book.dat.download"));
}

TEST_F(UpdateRunTest, ALocalFileNamedLikeTheListNeverStagesOverTheList) {
    m_server.setHandler([](const TestHttpServer::Request&) {
        Reply reply = Reply::Ok(std::string(10000, 'n'), kDate2);
        reply.bodyLimit = 5000;
        reply.end = Reply::End::close;
        return reply;
    });
    fs::create_directory(m_dir / "other");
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
        return reply.header("Content-Length: 4\x1b]0;title\x07");
    });
    WriteList({"a.dat\t" + kDate1});

    Run();

    EXPECT_EQ(m_window.log, (Lines{"Checking a.dat for updates...", "Invalid Content-Length: 4?]0;title?",
                                   "Update completed with one or more errors."}));
    EXPECT_FALSE(fs::exists(m_dir / "a.dat"));
}

TEST_F(UpdateRunTest, HostileLastModifiedIsNotStored) {
    const std::string hostile[] = {std::string("Mon, 10 Jul 2006\x1A 19:00:00 GMT"),
                                   std::string("Mon, 10 Jul 2006 19:00:00 GMT\x01"),
                                   std::string("a\x7f" "b")};
    for (const auto& value : hostile) {
        m_server.setHandler([value](const TestHttpServer::Request&) {
            return Reply::Ok("x").header("Last-Modified: " + value);
        });
        RecordingWindow window;
        CUpdateList list(window);
        WriteList({"a.dat\t" + kDate1, "b.dat\t" + kDate1});

        OnCheckForUpdates(list, window, m_options);

        EXPECT_EQ(window.log.back(), "Update completed successfully!");
        EXPECT_EQ(ListFile(), m_server.baseUrl() + "\r\na.dat\r\nb.dat\r\n");
    }
}

TEST_F(UpdateRunTest, FileNamesAreEncodedInTheTarget) {
    m_server.setHandler([](const TestHttpServer::Request&) { return Reply::Status(304); });
    WriteListWithBase(m_server.baseUrl() + "dir/", {"C:\\Data\\my book%1.dat\tx", "/data/caf\xC3\xA9?.dat\tx"});

    Run();

    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/dir/my%20book%251.dat");
    EXPECT_EQ(requests[1].target, "/dir/caf%C3%A9%3F.dat");
}

}  // namespace
