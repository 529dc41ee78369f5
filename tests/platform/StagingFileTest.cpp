// SPDX-License-Identifier: MIT
// The staging file: what was written in pieces of every size, across many
// write-back steps, is the local file's content after the replace; where and
// how the file is made.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/StagingFile.h"
#include "tests/support/HiddenFiles.h"
#include "tests/support/TempDir.h"

namespace {

// Bytes that differ from piece to piece, so a piece written twice, lost or
// out of place changes the file.
std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    unsigned state = 12345;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 16);
    }
    return bytes;
}

}  // namespace

// Sizes around the steps where the file changes how it writes: the first
// direct write, a direct write's end, the reserve ahead of them, and the
// page cache's write-back steps (where direct writes are refused).
struct ContentCase {
    const char* name;
    std::size_t size;
};
void PrintTo(const ContentCase& row, std::ostream* out) {
    *out << row.name;
}

class StagingFileContent : public testing::TestWithParam<ContentCase> {};

TEST_P(StagingFileContent, IsTheLocalFileAfterTheReplace) {
    TempDir dir;
    const std::size_t size = GetParam().size;
    const std::string bytes = Pattern(size);
    const std::vector<std::size_t> pieceSizes = {4095, 1,     4095, CStagingFile::kBufferSize + 7,
                                                 4095, 65535, 3};
    const std::string local = (dir / "big.dat").string();
    WriteFileBytes(local, "old");

    CStagingFile staging;
    staging.Create(local);
    std::size_t offset = 0;
    for (std::size_t i = 0; offset < size; ++i) {
        const std::size_t count = std::min(pieceSizes[i % pieceSizes.size()], size - offset);
        staging.Write(bytes.data() + offset, count);
        offset += count;
    }
    staging.Close();
    EXPECT_EQ(ReadFileBytes(local), "old") << "untouched until the replace";
    staging.ReplaceLocalFile();

    EXPECT_TRUE(ReadFileBytes(local) == bytes)
        << "the file has " << std::filesystem::file_size(local) << " bytes";
    EXPECT_TRUE(HiddenFilesIn(dir.path()).empty());
}

constexpr std::size_t kDirect = CStagingFile::kDirectSize;
constexpr std::size_t kFrom = CStagingFile::kDirectFrom;

INSTANTIATE_TEST_SUITE_P(
    Table, StagingFileContent,
    testing::Values(ContentCase{"Empty", 0}, ContentCase{"Small", 1000},
                    ContentCase{"JustBelowTheDirectStart", kFrom - 1}, ContentCase{"AtTheDirectStart", kFrom},
                    ContentCase{"OneDirectWrite", kFrom + kDirect},
                    ContentCase{"OneDirectWriteAndAByte", kFrom + kDirect + 1},
                    ContentCase{"WholeRingTwice", kFrom + 2 * CStagingFile::kRingSize* kDirect},
                    ContentCase{"SeveralWritebackSteps", 3 * CStagingFile::kWritebackStep + 12345},
                    ContentCase{
                        "PastTheFirstReserve",
                        kFrom + static_cast<std::size_t>(CStagingFile::kReserveStep) + kDirect + 4097}),
    [](const testing::TestParamInfo<ContentCase>& info) { return info.param.name; });

// The file is new, private and hidden beside the local file while it is
// written, and goes again when it is not put in place.
TEST(StagingFile, IsAPrivateHiddenFileBesideTheLocalFileAndGoesUnlessUsed) {
    TempDir dir;
    std::filesystem::create_directory(dir / "data");
    const std::string local = (dir / "data" / "book.dat").string();
    {
        CStagingFile staging;
        staging.Create(local);
        staging.Write("abc", 3);
        const auto hidden = HiddenFilesIn(dir / "data");
        ASSERT_EQ(hidden.size(), 1u);
        EXPECT_TRUE(hidden[0].starts_with(".book.dat.")) << hidden[0];
        EXPECT_EQ(hidden[0].size(), std::string(".book.dat.").size() + 6);
        struct stat status {};
        ASSERT_EQ(::lstat((dir / "data" / hidden[0]).c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(status.st_mode & 07777, 0600u);
    }
    EXPECT_TRUE(HiddenFilesIn(dir / "data").empty());
    EXPECT_FALSE(std::filesystem::exists(local));
}

// However long the local name, the staging name fits in a folder entry.
TEST(StagingFile, ALongLocalNameStillStages) {
    TempDir dir;
    const std::string local = (dir / std::string(NAME_MAX, 'n')).string();
    CStagingFile staging;
    staging.Create(local);
    staging.Write("x", 1);
    staging.Close();
    staging.ReplaceLocalFile();
    EXPECT_EQ(ReadFileBytes(local), "x");
}

// Given up in the middle of a big download (an abort), with writes still on
// their way to the disk: the file goes, and the local file stays as it was.
TEST(StagingFile, GoesWhileWritesAreInFlight) {
    TempDir dir;
    const std::string local = (dir / "big.dat").string();
    WriteFileBytes(local, "old");
    const std::string bytes =
        Pattern(CStagingFile::kDirectFrom + CStagingFile::kRingSize * CStagingFile::kDirectSize + 10);
    {
        CStagingFile staging;
        staging.Create(local);
        staging.Write(bytes.data(), bytes.size());
    }
    EXPECT_TRUE(HiddenFilesIn(dir.path()).empty());
    EXPECT_EQ(ReadFileBytes(local), "old");
}
