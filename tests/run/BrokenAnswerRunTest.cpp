// SPDX-License-Identifier: MIT
// Answers cut or broken on the way, through a whole run: a file is installed
// only when its head came whole, its body ended as its framing says and a
// coded body decoded to the end of its stream. Anything else is one line
// that says what happened; the old file and its date stay, and the run
// ends "with one or more errors".
#include "tests/support/Deflate.h"
#include "tests/support/WorkFolder.h"
#include "update/UpdateRun.h"

#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>

namespace fs = std::filesystem;
using Reply = TestHttpServer::Reply;
using Lines = std::vector<std::string>;

namespace {

// The list starts with the older date and the replies made with the newer one, so the list file
// shows whether a run recorded an answer.
const std::string kOldDate = "Mon, 10 Jul 2006 19:00:00 GMT";
const std::string kNewDate = "Tue, 11 Jul 2006 08:30:00 GMT";
const std::string kOld = "old copy";

// The multiplier scatters the numbers (0, 7919, 5831, ...) so that no two lines are alike and the
// compressed forms keep some length to cut. At 29 bytes or more a line the text passes 58000
// bytes, well over the 1000 and 4196 that rows below rely on.
std::string NewContent() {
    std::string text;
    for (int i = 0; i < 2000; ++i)
        text += "record " + std::to_string(i * 7919 % 10007) + " of the new infobase\n";
    return text;
}

std::string Half(const std::string& bytes) {
    return bytes.substr(0, bytes.size() / 2);
}

// Counts from 1 for the last byte; 0 would point past the end. A gzip stream ends in four bytes of
// CRC and four of length, so 8 damages the CRC and 1 the length, while the compressed data before
// them stays intact.
std::string Flip(std::string bytes, std::size_t fromEnd) {
    bytes[bytes.size() - fromEnd] = static_cast<char>(bytes[bytes.size() - fromEnd] ^ 0x55);
    return bytes;
}

// The body must already be coded: the header only labels it, which lets a row send bytes that
// don't fit their label.
Reply Coded(const std::string& coding, std::string body) {
    return Reply::Ok(std::move(body), kNewDate).header("Content-Encoding: " + coding);
}

// The bytes as one chunk of HTTP/1.1 and the last chunk.
std::string Chunked(const std::string& body) {
    char size[32];
    // Chunk sizes are hexadecimal: a body of 4096 bytes is announced as 1000.
    std::snprintf(size, sizeof size, "%zx\r\n", body.size());
    return size + body + "\r\n0\r\n\r\n";
}

// Without a Content-Length: the close ends the body.
Reply Closed(Reply reply) {
    reply.autoContentLength = false;
    reply.end = Reply::End::close;
    return reply;
}

class BrokenAnswerRunTest : public WorkFolderTest {};

// Each row pairs one reply with the exact line it must cause. The rows share one server and one
// local file, and a good answer at the end shows that the same setup does install.
TEST_F(BrokenAnswerRunTest, NothingBrokenIsInstalledOrRecorded) {
    const std::string plain = NewContent();
    const std::string gzip = Deflate(plain, kGzipWindow);
    const std::string deflate = Deflate(plain, kZlibWindow);
    // Also expected for x-gzip, and when just the 8 bytes of the trailer are missing: the data is
    // all there by then, but the stream has not ended.
    const std::string gzipCut = "The answer was cut: its gzip data ended before the end of the stream.";
    const std::string deflateCut = "The answer was cut: its deflate data ended before the end of the stream.";
    struct Row {
        const char* name;
        std::function<Reply()> reply;
        // False where the head itself fails, so the failure's line follows "Checking" directly.
        bool headIn;       // "Updating" is logged
        std::string line;  // the failure's line
    };
    // Where half a stream goes out with a matching length, HTTP sees a complete transfer, and only
    // the decoder can tell that something is missing.
    const Row rows[] = {
        {"gzip cut in half, with the length of what was sent", [&] { return Coded("gzip", Half(gzip)); },
         true, gzipCut},
        {"gzip cut in half, closed without a length", [&] { return Closed(Coded("gzip", Half(gzip))); }, true,
         gzipCut},
        {"gzip without its trailer, closed",
         [&] { return Closed(Coded("x-gzip", gzip.substr(0, gzip.size() - 8))); }, true, gzipCut},
        {"deflate cut in half, with the length of what was sent",
         [&] { return Coded("deflate", Half(deflate)); }, true, deflateCut},
        {"deflate cut in half, closed without a length",
         [&] { return Closed(Coded("deflate", Half(deflate))); }, true, deflateCut},
        {"zstd cut in half",
         [&] { return Coded("zstd", std::string("\x28\xb5\x2f\xfd\x64\x00\x40\x05\x00", 9) + "abcd"); }, true,
         "The answer came in the content encoding zstd, which cannot be decoded; only gzip and deflate can."},
        {"br with 5 bytes of garbage", [&] { return Coded("br", "\x01\x02\x03\x04\x05"); }, true,
         "The answer came in the content encoding br, which cannot be decoded; only gzip and deflate can."},
        {"gzip as a transfer coding, chunked",
         [&] {
             // The chunks are complete down to the last one, so the coding is the only thing left
             // to refuse.
             Reply reply = Reply::Ok(Chunked(gzip), kNewDate);
             reply.statusLine = "HTTP/1.1 200 OK";
             reply.autoContentLength = false;
             return reply.header("Transfer-Encoding: gzip, chunked");
         },
         true, "The answer came in the transfer encoding gzip, which cannot be decoded."},
        {"gzip as a transfer coding, closed",
         [&] { return Closed(Reply::Ok(gzip, kNewDate).header("Transfer-Encoding: gzip")); }, true,
         "The answer came in the transfer encoding gzip, which cannot be decoded."},
        {"gzip with a bad CRC", [&] { return Coded("gzip", Flip(gzip, 8)); }, true,
         "The answer's gzip data is damaged: incorrect data check."},
        {"gzip with a bad length", [&] { return Coded("gzip", Flip(gzip, 1)); }, true,
         "The answer's gzip data is damaged: incorrect length check."},
        {"gzip with trailing junk", [&] { return Coded("gzip", gzip + "trailing junk"); }, true,
         "The answer has more data after the end of its gzip stream."},
        {"half a head, then a close",
         [] {
             Reply reply;
             reply.rawHead = "HTTP/1.1 200 OK\r\nContent-Le";
             reply.end = Reply::End::close;
             return reply;
         },
         false, "The connection closed before the answer's head was complete."},
        {"a header line of 1 MB",
         [] { return Reply::Ok("new", kNewDate).header("X-Padding: " + std::string(1024 * 1024, 'p')); },
         false, "The answer's head has a line longer than 102400 bytes."},
        {"a body longer than its Content-Length",
         [&] {
             Reply reply = Reply::Ok(plain, kNewDate).header("Content-Length: 1000");
             reply.end = Reply::End::close;
             return reply;
         },
         true, "The answer's body is longer than its Content-Length of 1000 bytes."},
        {"a chunked body closed before its last chunk",
         [&] {
             // Both chunks announce 4096 bytes (hexadecimal 1000); the second delivers 100 before
             // the close.
             Reply reply = Reply::Ok(
                 "1000\r\n" + plain.substr(0, 4096) + "\r\n1000\r\n" + plain.substr(0, 100), kNewDate);
             reply.statusLine = "HTTP/1.1 200 OK";
             reply.autoContentLength = false;
             reply.end = Reply::End::close;
             return reply.header("Transfer-Encoding: chunked");
         },
         true, "transfer closed with outstanding read data remaining"},
    };

    fs::create_directory(m_dir / "data");
    const std::string a = (m_dir / "data" / "a.dat").string();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The target is ignored: whatever the run requests gets this row's reply. The handler
        // holds references to the row, so it is replaced before each run.
        m_server.setHandler([&](const TestHttpServer::Request&) { return row.reply(); });
        // File and list are written afresh for each row, so one that wrongly installs something
        // can't upset the next.
        WriteFileBytes(a, kOld);
        WriteList({a + "\t" + kOldDate});
        const std::string listBefore = ListFile();

        const Lines log = RunInNewWindow();

        Lines expected = {"Checking " + a + " for updates..."};
        if (row.headIn)
            expected.push_back("Updating " + a + "...");
        expected.push_back(row.line);
        expected.push_back("Update completed with one or more errors.");
        // Comparing the whole log also catches a second error line or a missing one.
        EXPECT_EQ(log, expected);
        EXPECT_EQ(ReadFileBytes(a), kOld);
        EXPECT_EQ(ListFile(), listBefore) << "the old date stays";
    }

    SCOPED_TRACE("the whole answer after them all");
    // Framed like the row cut in half and closed without a length: the close alone is no error
    // once the gzip stream has reached its end. The run starts from the old copy and date the last
    // row left.
    m_server.setHandler([&](const TestHttpServer::Request&) { return Closed(Coded("gzip", gzip)); });
    EXPECT_EQ(RunInNewWindow().back(), "Update completed successfully!");
    EXPECT_EQ(ReadFileBytes(a), plain);
    EXPECT_EQ(ListFile(), ListText(m_server.baseUrl(), {a + "\t" + kNewDate}));
}

}  // namespace
