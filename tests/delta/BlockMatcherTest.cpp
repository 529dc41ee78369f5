// SPDX-License-Identifier: MIT
// The local file's blocks found against control files made by zsyncmake.
#include "delta/BlockMatcher.h"
#include "delta/ControlFile.h"
#include "delta/DeltaRefused.h"
#include "platform/UniqueFd.h"
#include "tests/delta/ZsyncMake.h"
#include "tests/support/TempDir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace {

class BlockMatcherTest : public testing::Test {
protected:
    // seqMatches, when given, replaces zsyncmake's; the table stays as it is.
    ControlFile Control(const std::string& target, int blockSize, char seqMatches = 0) {
        WriteFile(m_dir / "target", target);
        std::string control = ZsyncMake(m_dir / "target", blockSize);
        if (seqMatches != 0)
            control[control.find("Hash-Lengths: ") + 14] = seqMatches;
        return ParseControlFile(control);
    }

    BlockMatches Match(const ControlFile& control, const std::string& local) {
        WriteFile(m_dir / "local", local);
        const UniqueFd fd(::open((m_dir / "local").c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_TRUE(fd);
        return BlockMatcher(control.table).Scan(fd.get());
    }

    TempDir m_dir;
};

// Data moved by an insertion is found where it went, every block of it.
TEST_F(BlockMatcherTest, FindsShiftedBlocksWhereTheyWent) {
    const std::string target = Bytes(64 * 1024, 1);
    const ControlFile control = Control(target, 1024);
    ASSERT_EQ(control.table.Lengths().seqMatches, 2);
    const BlockMatches matches = Match(control, Bytes(333, 2) + target);
    for (std::uint32_t block = 0; block < control.table.BlockCount(); ++block)
        EXPECT_EQ(matches.LocalOffset(block), 333 + control.table.BlockOffset(block)) << "block " << block;
}

// With seqMatches 2 a block counts only with its neighbour after it in the
// local file too; with 1 it counts alone.
TEST_F(BlockMatcherTest, WithTwoSequentialMatchesALoneBlockDoesNotCount) {
    const std::string target = Bytes(20 * 512, 3);
    const std::string lone = target.substr(7 * 512, 512);
    const std::string pair = target.substr(12 * 512, 1024);
    const std::string local = Bytes(1000, 4) + lone + Bytes(1000, 5) + pair + Bytes(1000, 6);

    const BlockMatches two = Match(Control(target, 512), local);
    EXPECT_FALSE(two.Found(7));
    EXPECT_EQ(two.LocalOffset(12), 2512);
    EXPECT_EQ(two.LocalOffset(13), 3024);
    EXPECT_EQ(two.FoundCount(), 2U);

    const BlockMatches one = Match(Control(target, 512, '1'), local);
    EXPECT_EQ(one.LocalOffset(7), 1000);
    EXPECT_EQ(one.LocalOffset(12), 2512);
    EXPECT_EQ(one.LocalOffset(13), 3024);
    EXPECT_EQ(one.FoundCount(), 3U);
}

// Blocks of one content are all found in one place; a short last block is
// found where a run reaches it even with other bytes after it locally.
TEST_F(BlockMatcherTest, FindsRepeatedBlocksAndAShortLastBlockWithinTheLocalFile) {
    const std::string target = std::string(8 * 512, '\0') + Bytes(2000, 7);
    const BlockMatches matches = Match(Control(target, 512), Bytes(100, 8) + target + Bytes(3000, 9));
    EXPECT_EQ(matches.FoundCount(), 12U);
    for (std::uint32_t block = 8; block < 12; ++block)
        EXPECT_EQ(matches.LocalOffset(block), 100 + block * 512) << "block " << block;
}

TEST_F(BlockMatcherTest, FindsNothingInAnEmptyOrUnrelatedFile) {
    const ControlFile control = Control(Bytes(10000, 10), 512);
    EXPECT_EQ(Match(control, "").FoundCount(), 0U);
    EXPECT_EQ(Match(control, "x").FoundCount(), 0U);
    EXPECT_EQ(Match(control, Bytes(50000, 11)).FoundCount(), 0U);
}

// A local file that cannot be read refuses the delta: no block is taken
// from a read that failed.
TEST_F(BlockMatcherTest, RefusesWhenTheLocalFileCannotBeRead) {
    const ControlFile control = Control(Bytes(8 * 1024, 7), 1024);
    WriteFile(m_dir / "local", Bytes(8 * 1024, 7));
    const UniqueFd writeOnly(::open((m_dir / "local").c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(writeOnly);
    try {
        BlockMatcher(control.table).Scan(writeOnly.get());
        ADD_FAILURE() << "the scan went through";
    } catch (const DeltaRefused& refused) {
        EXPECT_NE(std::string(refused.what()).find("reading the local file failed"), std::string::npos)
            << refused.what();
    }
}

// The scan reads through a fixed buffer: the heap does not grow with the
// local file (64 MiB here, most of it a hole that reads as zeros).
TEST_F(BlockMatcherTest, ScanMemoryStaysFlatWithTheLocalFilesSize) {
    const ControlFile control = Control(Bytes(100000, 12), 0);
    const BlockMatcher matcher(control.table);
    {
        const UniqueFd fd(::open((m_dir / "local").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd);
        ASSERT_EQ(::ftruncate(fd.get(), 64LL << 20), 0);
    }
    const UniqueFd fd(::open((m_dir / "local").c_str(), O_RDONLY | O_CLOEXEC));
    const std::size_t before = mallinfo2().uordblks;
    std::size_t most = 0;
    std::int64_t read = 0;
    matcher.Scan(fd.get(), [&](std::int64_t bytes) {
        most = std::max(most, mallinfo2().uordblks - before);
        read = bytes;
    });
    EXPECT_EQ(read, 64LL << 20);
    EXPECT_LE(most, 2 * BlockMatcher::kReadSize + 64 * 1024);
}

}  // namespace
