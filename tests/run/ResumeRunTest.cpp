// SPDX-License-Identifier: MIT
#include "tests/support/DropRoot.h"
#include "tests/support/HiddenFiles.h"
#include "tests/support/NginxServer.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitFor.h"
#include "tests/support/WorkFolder.h"
#include "update/UpdateRun.h"
#include "updatelist/UpdateList.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

using Reply = TestHttpServer::Reply;
using Request = TestHttpServer::Request;

// The size, 3146962 bytes, and the cut, 2097929 bytes, are both off a 4096-byte boundary, so
// rounding the part down to whole pages shows in the results.
constexpr std::size_t kFileSize = 3 * 1024 * 1024 + 1234;
constexpr std::size_t kCutAt = 2 * 1024 * 1024 + 777;
constexpr const char* kEtag = "\"v1\"";
// Contains compares whole lines, so this text must equal the logged line to the last character.
constexpr const char* kMismatch =
    "The answer's part of the file does not continue the part kept from the cut download; the kept part was "
    "thrown away.";

// Bytes that differ from place to place, so that a splice at a wrong offset shows.
std::string Origin(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    // Unsigned arithmetic wraps at 32 bits by definition, so a seed gives the same bytes on each
    // run and platform. Tests that need distinct contents of the same size use different seeds.
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        // The top eight bits are taken because the low bits of such a generator repeat after short
        // periods, which could hide a splice at a wrong offset.
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// The whole file with the given headers, cut by the server closing after `cut` bytes.
Reply CutReply(const std::string& body, std::size_t cut, const std::vector<std::string>& headers) {
    Reply reply = Reply::Ok(body);
    for (const auto& line : headers)
        reply.header(line);
    reply.bodyLimit = cut;
    reply.end = Reply::End::close;
    return reply;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The tests share one pattern: CutRun leaves a part, a new handler scripts the server's next
// answer, and a second run in a new window meets the part on disk. Nothing in memory links the two
// runs, so what the second one knows comes from the folder.
class ResumeRunTest : public WorkFolderTest {
protected:
    ResumeRunTest() : m_body(Origin(kFileSize, 1)) {}

    fs::path Target() const { return m_dir / "a.dat"; }
    fs::path Part() const { return m_dir / ".a.dat.partial"; }

    // A first run whose download of a.dat is cut; it keeps a part.
    void CutRun(const std::vector<std::string>& headers = {std::string("ETag: ") + kEtag}) {
        // The headers are captured by copy because the handler stays in the server after this call
        // returns, when the parameter is gone. The body is a member and can be reached through the
        // fixture.
        m_server.setHandler([&, headers](const Request&) { return CutReply(m_body, kCutAt, headers); });
        WriteList({"a.dat"});
        RunInNewWindow();
        // The part itself is not asserted here, since some callers pass headers with which none
        // may be kept.
        ASSERT_FALSE(fs::exists(Target()));
    }

    // The Range of the latest request, "" without one.
    std::string LastRange() const { return m_server.requests().back().header("Range").value_or(""); }

    std::string m_body;
};

TEST_F(ResumeRunTest, ACutKeepsAPrivatePartAndTheNextRunAsksForTheRest) {
    CutRun();
    struct stat status {};
    // lstat does not follow a link, so a symbolic link under the part's name would fail the
    // regular-file check below.
    ASSERT_EQ(::lstat(Part().c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    // The mask drops the file type but keeps the set-id and sticky bits, so the part must have
    // exactly 0600.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_uid, ::geteuid());

    // The part holds whole pages of what arrived.
    const std::size_t kept = kCutAt - kCutAt % 4096;
    // The cut's hint says so, beside the log.
    m_server.setHandler(
        [&](const Request&) { return CutReply(m_body, kCutAt, {std::string("ETag: ") + kEtag}); });
    // This run already finds a part, but the server answers with the whole file from byte 0 and
    // cuts it at the same place. The new bytes must replace the old part, not follow it, so the
    // offset in the hint is the same as after the first cut: 2097929 - 777 = 2097152.
    RecordingWindow cut;
    CUpdateList cutList(cut);
    OnCheckForUpdates(cutList, cut);
    EXPECT_EQ(cut.hints, Lines{"the part is kept; the next run continues at byte " + std::to_string(kept)});
    m_server.setHandler([&](const Request& request) {
        // A request with the wrong validator or offset gets a 400, so the run below cannot succeed
        // unless both headers are right.
        if (request.header("If-Range") != kEtag ||
            request.header("Range") != "bytes=" + std::to_string(kept) + "-")
            return Reply::Status(400);
        Reply reply = Reply::Ok(m_body.substr(kept));
        reply.status = 206;
        reply.header(std::string("ETag: ") + kEtag);
        // The last position is included, hence the size minus one: bytes 2097152-3146961/3146962.
        reply.header("Content-Range: bytes " + std::to_string(kept) + "-" + std::to_string(kFileSize - 1) +
                     "/" + std::to_string(kFileSize));
        return reply;
    });
    RecordingWindow window;
    CUpdateList list(window);
    OnCheckForUpdates(list, window);
    EXPECT_EQ(window.log.back(), "Update completed successfully!");
    EXPECT_EQ(ReadFileBytes(Target()), m_body);
    EXPECT_FALSE(fs::exists(Part()));
    EXPECT_EQ(window.resumedAt, std::vector<std::int64_t>{static_cast<std::int64_t>(kept)});
    EXPECT_EQ(window.hints, Lines{"continuing the cut download at byte " + std::to_string(kept)});
    // The progress starts at the part already there.
    ASSERT_GE(window.progress.size(), 2u);
    // The first entry carries the size of the whole file, not of the rest.
    EXPECT_EQ(window.progress[0].value, static_cast<std::int64_t>(kFileSize));
    // Strictly more than the kept bytes: the count includes the part and at least one byte that
    // has newly arrived.
    EXPECT_GT(window.progress[1].value, static_cast<std::int64_t>(kept));
}

TEST_F(ResumeRunTest, AServerThatIgnoresRangeGivesAWholeDownload) {
    CutRun();
    ASSERT_TRUE(fs::exists(Part()));
    m_server.setHandler(
        [&](const Request&) { return Reply::Ok(m_body).header(std::string("ETag: ") + kEtag); });
    EXPECT_EQ(RunInNewWindow().back(), "Update completed successfully!");
    // Shows that the rest was asked for, so the whole answer was the server's choice and had to
    // replace the part instead of being appended.
    EXPECT_NE(LastRange(), "");
    EXPECT_EQ(ReadFileBytes(Target()), m_body);
    EXPECT_FALSE(fs::exists(Part()));
}

// A 206 is taken only when it continues the part exactly; anything else
// throws the part away and leaves the local file as it was.
TEST_F(ResumeRunTest, A206ThatDoesNotContinueThePartIsNeverSpliced) {
    // With the sizes above this is 2097152, so the rest is 1049810 bytes long.
    const std::size_t kept = kCutAt - kCutAt % 4096;
    const std::string size = std::to_string(kFileSize);
    struct Case {
        const char* what;
        std::string contentRange;
        std::string etag;
    };
    // The first three cases each change one thing in an otherwise fitting answer: a start one page
    // too early, a full length one byte too long, or another ETag. The last one leaves out the
    // Content-Range.
    const Case cases[] = {
        {"another start",
         "bytes " + std::to_string(kept - 4096) + "-" + std::to_string(kFileSize - 1) + "/" + size, kEtag},
        {"another full length",
         "bytes " + std::to_string(kept) + "-" + std::to_string(kFileSize) + "/" +
             std::to_string(kFileSize + 1),
         kEtag},
        {"another validator",
         "bytes " + std::to_string(kept) + "-" + std::to_string(kFileSize - 1) + "/" + size, "\"v2\""},
        {"no range", "", kEtag},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(Target());
        CutRun();
        ASSERT_TRUE(fs::exists(Part()));
        m_server.setHandler([&](const Request&) {
            // The body is the right rest in each case, so the headers alone must lead to the
            // refusal.
            Reply reply = Reply::Ok(m_body.substr(kept));
            reply.status = 206;
            reply.header("ETag: " + c.etag);
            if (!c.contentRange.empty())
                reply.header("Content-Range: " + c.contentRange);
            return reply;
        });
        const auto log = RunInNewWindow();
        EXPECT_TRUE(Contains(log, kMismatch));
        EXPECT_EQ(log.back(), "Update completed with one or more errors.");
        EXPECT_FALSE(fs::exists(Target()));
        // With the part gone, a later run has nothing to continue and is not caught in the same
        // mismatch again.
        EXPECT_FALSE(fs::exists(Part()));
    }
}

// If-Range names a strong validator only: the ETag unless weak, else a
// Last-Modified a second or more before the answer's Date; without one,
// nothing is kept.
TEST_F(ResumeRunTest, IfRangeNamesAStrongValidatorOrNothingIsKept) {
    const std::string lastModified = "Tue, 14 Nov 2023 22:13:20 GMT";
    struct Case {
        const char* what;
        std::vector<std::string> headers;
        std::string ifRange;  // "" when no part is kept
    };
    // The first case has both validators and must send the ETag. In the second the weak ETag is
    // passed over and the Last-Modified, one second before the Date, takes its place. In the last
    // two the Last-Modified cannot be shown to be older than the answer, so no part may remain.
    const Case cases[] = {
        {"strong ETag", {"ETag: \"abc\"", "Last-Modified: " + lastModified}, "\"abc\""},
        {"weak ETag, old Last-Modified",
         {"ETag: W/\"abc\"", "Last-Modified: " + lastModified, "Date: Tue, 14 Nov 2023 22:13:21 GMT"},
         lastModified},
        {"Last-Modified in the second of the Date",
         {"Last-Modified: " + lastModified, "Date: Tue, 14 Nov 2023 22:13:20 GMT"},
         ""},
        {"Last-Modified without a Date", {"Last-Modified: " + lastModified}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the case before left behind; otherwise an old part could pass for one kept
        // by this case.
        fs::remove(Part());
        CutRun(c.headers);
        EXPECT_EQ(fs::exists(Part()), !c.ifRange.empty());
        // The answer does not matter here; the second run is made for the headers of its request.
        m_server.setHandler([](const Request&) { return Reply::Status(404); });
        RunInNewWindow();
        const Request last = m_server.requests().back();
        EXPECT_EQ(last.header("If-Range").value_or(""), c.ifRange);
        // Range and If-Range must come together: a Range without a validator could bring the rest
        // of a file that has changed since.
        EXPECT_EQ(last.header("Range").has_value(), !c.ifRange.empty());
    }
}

TEST_F(ResumeRunTest, AnAbortKeepsThePart) {
    m_server.setHandler([&](const Request&) {
        Reply reply = Reply::Ok(m_body).header(std::string("ETag: ") + kEtag);
        reply.bodyLimit = kCutAt;
        // The server goes silent with the connection still open, so it is the window's OnExit that
        // ends the download, not a close as in the other tests.
        reply.end = Reply::End::stall;
        return reply;
    });
    WriteList({"a.dat"});
    const auto log = RunInNewWindow([](RecordingWindow& window) {
        if (!window.progress.empty() && window.progress.back().value >= static_cast<std::int64_t>(kCutAt))
            window.OnExit();
    });
    EXPECT_TRUE(Contains(log, "Aborted by user."));
    EXPECT_TRUE(fs::exists(Part()));
}

TEST_F(ResumeRunTest, APartOlderThanSevenDaysIsRemovedUnused) {
    CutRun();
    // utimes takes the access time and the modification time, and both are set one day past the
    // limit.
    const timeval eightDaysAgo[2] = {{::time(nullptr) - 8 * 24 * 3600, 0},
                                     {::time(nullptr) - 8 * 24 * 3600, 0}};
    ASSERT_EQ(::utimes(Part().c_str(), eightDaysAgo), 0);
    // A 304 brings no content, so the part cannot have gone because a download completed.
    m_server.setHandler([](const Request&) { return Reply::Status(304); });
    RunInNewWindow();
    EXPECT_EQ(LastRange(), "");
    EXPECT_FALSE(fs::exists(Part()));
}

TEST_F(ResumeRunTest, APartWhoseLineIsGoneFromTheListIsRemoved) {
    CutRun();
    ASSERT_TRUE(fs::exists(Part()));
    m_server.setHandler([](const Request&) { return Reply::Status(304); });
    // Both files are on disk, so a 304 leaves each of them current and the runs can end in
    // success.
    WriteFileBytes(m_dir / "a.dat", "current");
    WriteFileBytes(m_dir / "b.dat", "current");
    // The same folder spelled another way for another file still lists a.dat.
    WriteList({"./b.dat", "a.dat"});
    // A 304 for a.dat does not use up its part: as long as the list names the file, the part
    // stays.
    EXPECT_EQ(RunInNewWindow().back(), "Update completed successfully!");
    EXPECT_TRUE(fs::exists(Part()));
    WriteList({"b.dat"});
    EXPECT_EQ(RunInNewWindow().back(), "Update completed successfully!");
    EXPECT_FALSE(fs::exists(Part()));
}

TEST_F(ResumeRunTest, APartLeftByAnotherUserIsNeverUsed) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    CutRun();
    ASSERT_EQ(::chown(Part().c_str(), kNobody, kNobody), 0);
    // Read after the change of owner, to show at the end that the run did not touch the content.
    const std::string before = ReadFileBytes(Part());
    m_server.setHandler(
        [&](const Request&) { return Reply::Ok(m_body).header(std::string("ETag: ") + kEtag); });
    // The foreign part must not block the update either: the file is fetched whole and installed.
    EXPECT_EQ(RunInNewWindow().back(), "Update completed successfully!");
    EXPECT_EQ(LastRange(), "");
    EXPECT_EQ(ReadFileBytes(Target()), m_body);
    EXPECT_EQ(ReadFileBytes(Part()), before) << "another user's file is left alone";
}

// A file under the part's name that another user planted is not ours: it is
// neither used, nor removed, nor written, and the cut keeps no part of ours
// in its place (there is no other name a later run would look under): the
// next run asks for the whole file.
TEST_F(ResumeRunTest, APlantedPartIsLeftAloneAndTheCutKeepsNothing) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    WriteFileBytes(Part(), "");
    ASSERT_EQ(::chown(Part().c_str(), kNobody, kNobody), 0);
    // The mode is the one a run gives its own parts, so it does not set the planted file apart.
    ASSERT_EQ(::chmod(Part().c_str(), 0600), 0);
    m_server.setHandler(
        [&](const Request&) { return CutReply(m_body, kCutAt, {std::string("ETag: ") + kEtag}); });
    WriteList({"a.dat"});
    RecordingWindow cut;
    CUpdateList cutList(cut);
    OnCheckForUpdates(cutList, cut);
    EXPECT_EQ(cut.log.back(), "Update completed with one or more errors.");
    // The message after << is evaluated only when the check fails, and then there is a first hint
    // to print.
    EXPECT_TRUE(cut.hints.empty()) << cut.hints.front();
    struct stat status {};
    ASSERT_EQ(::lstat(Part().c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, kNobody);
    EXPECT_EQ(status.st_size, 0);
    // The planted file must be the sole hidden file, so the cut left no temporary file or part
    // under another name.
    EXPECT_EQ(HiddenFilesIn(m_dir.path()), std::vector<std::string>{".a.dat.partial"});

    m_server.setHandler(
        [&](const Request&) { return Reply::Ok(m_body).header(std::string("ETag: ") + kEtag); });
    EXPECT_EQ(RunInNewWindow().back(), "Update completed successfully!");
    EXPECT_EQ(LastRange(), "");
    EXPECT_EQ(ReadFileBytes(Target()), m_body);
}

// nginx's own validators for a file it serves.
std::string NginxEtag(time_t mtime, std::size_t size) {
    // Both numbers are in lowercase hex: 1700000000 and 3146962 give "6553f100-3004d2". Two 64-bit
    // values with quotes, dash and end mark need 36 bytes at most, so the buffer is large enough.
    char text[64];
    std::snprintf(text, sizeof text, "\"%lx-%zx\"", static_cast<unsigned long>(mtime), size);
    return text;
}

// Against a real server that honours Range: the first run is cut by a
// server that answers as nginx would and closes early; nginx then sends
// only the rest, or the new version whole once the file has changed.
TEST(ResumeNginxRunTest, TheNextRunTransfersOnlyTheRestUnlessTheFileChanged) {
    if (!NginxServer::Available())
        GTEST_SKIP() << "nginx is not installed at " << NginxServer::kBinary;
    TempDir site;
    const fs::path origin = site / "big.dat";
    const std::string body = Origin(kFileSize, 7);
    WriteFileBytes(origin, body);
    // 1700000000 is Tue, 14 Nov 2023 22:13:20 GMT, the Last-Modified the cutting server sends. The
    // file needs this time so that nginx's ETag equals the one the part was kept with.
    const utimbuf times{1700000000, 1700000000};
    ASSERT_EQ(::utime(origin.c_str(), &times), 0);
    NginxServer nginx(site.path());

    TestHttpServer cutter([&](const Request&) {
        return CutReply(
            body, kCutAt,
            {"ETag: " + NginxEtag(1700000000, kFileSize), "Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT"});
    });

    TempDir work;
    ScopedCwd cwd(work.path());
    // Each run rewrites the list with its own base URL and starts with a fresh window and list.
    // The part cut at one server is thus continued at another, held together by the file's name
    // and validator.
    const auto run = [&](const std::string& base) {
        WriteFileBytes(work / "norvane.ini", base + "\r\nbig.dat\r\n");
        RecordingWindow window;
        CUpdateList list(window);
        OnCheckForUpdates(list, window);
        return window.log.back();
    };

    // The unchanged round must come first, because the other one overwrites the file nginx serves.
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "changed" : "unchanged");
        std::string expected = body;
        fs::remove(work / "big.dat");
        run(cutter.baseUrl());
        ASSERT_TRUE(fs::exists(work / ".big.dat.partial"));
        if (changed) {
            // The new content has the same length, so the size cannot give the change away;
            // rewriting the file moves its modification time and with it nginx's ETag.
            expected = Origin(kFileSize, 8);
            WriteFileBytes(origin, expected);
        }
        EXPECT_EQ(run(nginx.baseUrl()), "Update completed successfully!");
        EXPECT_EQ(ReadFileBytes(work / "big.dat"), expected);
        EXPECT_FALSE(fs::exists(work / ".big.dat.partial"));
        // The access log grows over both rounds, so one more entry per round also shows that each
        // run sent nginx a single request.
        const std::size_t entries = changed ? 2 : 1;
        // nginx may write the entry a moment after the client has the whole answer, so the log is
        // waited for.
        ASSERT_TRUE(WaitFor([&] { return nginx.accessLog().size() == entries; }));
        const auto entry = nginx.accessLog().back();
        EXPECT_EQ(entry.status, changed ? 200 : 206);
        // The unchanged file costs 3146962 - 2097152 = 1049810 bytes; the changed one comes whole.
        EXPECT_EQ(entry.bodyBytes,
                  static_cast<std::int64_t>(changed ? kFileSize : kFileSize - (kCutAt - kCutAt % 4096)));
    }
}

// Two files whose 250-byte names share their first 249 bytes never share a
// kept part. nginx gives both the same validators (the same mtime and size),
// so a part taken up for the wrong file would be continued with the other
// file's rest and installed as that file.
TEST(ResumeNginxRunTest, LongNamesThatShareTheirStartNeverShareAPart) {
    if (!NginxServer::Available())
        GTEST_SKIP() << "nginx is not installed at " << NginxServer::kBinary;
    // A dot, the 250-byte name and ".partial" make 259 bytes, more than the 255 that common Linux
    // file systems allow. The part's name therefore has to differ from the plain pattern and still
    // tell these two files apart.
    const std::string a = std::string(249, 'n') + 'a';
    const std::string b = std::string(249, 'n') + 'b';
    const std::string bodyA = Origin(kFileSize, 11);
    const std::string bodyB = Origin(kFileSize, 12);
    TempDir site;
    const utimbuf times{1700000000, 1700000000};
    for (const auto& [name, body] : {std::pair{a, bodyA}, std::pair{b, bodyB}}) {
        WriteFileBytes(site / name, body);
        ASSERT_EQ(::utime((site / name).c_str(), &times), 0);
    }
    NginxServer nginx(site.path());
    TestHttpServer cutter([&](const Request&) {
        return CutReply(
            bodyA, kCutAt,
            {"ETag: " + NginxEtag(1700000000, kFileSize), "Last-Modified: Tue, 14 Nov 2023 22:13:20 GMT"});
    });

    TempDir work;
    ScopedCwd cwd(work.path());
    const auto run = [&](const std::string& base, const std::vector<std::string>& names) {
        std::string text = base + "\r\n";
        for (const std::string& name : names)
            text += name + "\r\n";
        WriteFileBytes(work / "norvane.ini", text);
        RecordingWindow window;
        CUpdateList list(window);
        OnCheckForUpdates(list, window);
        return window.log.back();
    };
    // Parts are found by their ending, so the test does not depend on how a long name is
    // shortened.
    const auto parts = [&] {
        std::vector<std::string> found;
        for (const std::string& name : HiddenFilesIn(work.path()))
            if (name.ends_with(".partial"))
                found.push_back(name);
        return found;
    };

    run(cutter.baseUrl(), {a});
    ASSERT_EQ(parts().size(), 1u) << "A's cut download is kept";

    // B first: it must come whole; then A continues its own part.
    EXPECT_EQ(run(nginx.baseUrl(), {b, a}), "Update completed successfully!");
    // Compared inside EXPECT_TRUE because a failing EXPECT_EQ would print megabytes of content.
    EXPECT_TRUE(ReadFileBytes(work / b) == bodyB) << "B is B's content, byte for byte";
    EXPECT_TRUE(ReadFileBytes(work / a) == bodyA) << "A is A's content, byte for byte";
    EXPECT_EQ(parts(), std::vector<std::string>{});
    ASSERT_TRUE(WaitFor([&] { return nginx.accessLog().size() == 2; }));
    const auto log = nginx.accessLog();
    // The entries follow the list's order: B whole with 200, then A's remaining 1049810 bytes with
    // 206.
    EXPECT_EQ(log[0].status, 200);
    EXPECT_EQ(log[0].bodyBytes, static_cast<std::int64_t>(kFileSize));
    EXPECT_EQ(log[1].status, 206);
    EXPECT_EQ(log[1].bodyBytes, static_cast<std::int64_t>(kFileSize - (kCutAt - kCutAt % 4096)));
}

}  // namespace
