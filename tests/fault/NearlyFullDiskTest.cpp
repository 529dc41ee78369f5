// SPDX-License-Identifier: MIT
// A download of more than a few direct writes onto a real ext4 with less
// free space than one space reservation step: the local file is the body,
// byte for byte, or stays as it was with a clean failure; never a file with a
// tail of zeros past the body, which later runs would take as current.
#include "tests/fault/FaultSupport.h"
#include "tests/support/HiddenFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ostream>

namespace fs = std::filesystem;

namespace {

const std::string kOldDate = "Mon, 10 Jul 2006 19:00:00 GMT";
const std::string kNewDate = "Tue, 11 Jul 2006 08:30:00 GMT";

struct NearlyFullCase {
    const char* name;
    unsigned blockSize;
    bool announced;       // the answer gives a Content-Length, or ends at the close
    bool largerThanFree;  // the body cannot fit
};
void PrintTo(const NearlyFullCase& row, std::ostream* out) {
    *out << row.name;
}

std::string Body(std::size_t size) {
    std::string bytes(size, '\0');
    unsigned state = 777;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>((state >> 16) | 1);  // no zero byte, so a zero tail shows
    }
    return bytes;
}

class NearlyFullDiskTest : public FaultRunTest, public testing::WithParamInterface<NearlyFullCase> {};

TEST_P(NearlyFullDiskTest, InstallsTheBodyExactlyOrFailsCleanly) {
    const NearlyFullCase& row = GetParam();
    const fs::path disk = m_dir / "disk";
    SmallExt4 ext4(m_dir / "disk.img", disk, 48 * 1024 * 1024, row.blockSize);
    if (!ext4.refusal().empty())
        GTEST_SKIP() << "no ext4 to fill (" << ext4.refusal() << ")";
    const std::size_t free = ext4.FreeBytes();
    ASSERT_LT(free, 64u * 1024 * 1024) << "less free than one reservation step";
    ASSERT_GT(free, 8u * 1024 * 1024);
    const std::size_t size = row.largerThanFree ? free + 1024 * 1024 : free / 2 + 12345;
    const std::string body = Body(size);

    m_server.setHandler([&](const TestHttpServer::Request&) {
        Reply reply = Reply::Ok(body, kNewDate);
        // A strong validator: a cut by the network would keep a part, a cut
        // by the full disk must not.
        reply.headerLines.push_back("ETag: \"disk-full\"");
        if (!row.announced) {
            reply.autoContentLength = false;
            reply.keepAlive = false;
            reply.end = Reply::End::close;
        }
        return reply;
    });
    const std::string local = (disk / "a.dat").string();
    WriteFileBytes(local, "old version");
    WriteList({local + "\t" + kOldDate});

    const RunOutcome outcome = Run();
    const Lines log = LogFrom();
    std::string logText;
    for (const auto& line : log)
        logText += line + "\n";

    if (row.largerThanFree) {
        EXPECT_EQ(outcome, RunOutcome::Failed);
        EXPECT_NE(std::find(log.begin(), log.end(), "Disk full while accessing " + local + "."), log.end())
            << logText;
        EXPECT_EQ(ReadFileBytes(local), "old version");
    } else {
        EXPECT_EQ(outcome, RunOutcome::Succeeded) << logText;
        const std::string installed = ReadFileBytes(local);
        EXPECT_EQ(installed.size(), body.size());
        EXPECT_TRUE(installed == body) << "the local file is the body, byte for byte";
    }
    EXPECT_TRUE(HiddenFilesIn(disk).empty());
}

INSTANTIATE_TEST_SUITE_P(Table, NearlyFullDiskTest,
                         testing::Values(NearlyFullCase{"AnnouncedFits4KiBBlocks", 4096, true, false},
                                         NearlyFullCase{"UnannouncedFits4KiBBlocks", 4096, false, false},
                                         NearlyFullCase{"UnannouncedFits1KiBBlocks", 1024, false, false},
                                         NearlyFullCase{"AnnouncedTooLarge", 4096, true, true},
                                         NearlyFullCase{"UnannouncedTooLarge", 1024, false, true}),
                         [](const testing::TestParamInfo<NearlyFullCase>& test) { return test.param.name; });

}  // namespace
