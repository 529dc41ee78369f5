// The staging file across many write-back steps: what was written in pieces
// of every size, from one byte to more than the gathering buffer, is the
// file's content after Close.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/StagingFile.h"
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

TEST(StagingFile, ContentSurvivesSeveralWritebackSteps) {
    TempDir dir;
    const std::size_t size = 3 * CStagingFile::kWritebackStep + 12345;
    const std::string bytes = Pattern(size);
    const std::vector<std::size_t> pieceSizes = {4095, 1, 4095, CStagingFile::kBufferSize + 7, 4095, 65535, 3};

    CStagingFile staging;
    staging.Create((dir / "big.dat.download").string());
    std::size_t offset = 0;
    for (std::size_t i = 0; offset < size; ++i) {
        const std::size_t count = std::min(pieceSizes[i % pieceSizes.size()], size - offset);
        staging.Write(bytes.data() + offset, count);
        offset += count;
    }
    staging.Close();

    EXPECT_TRUE(ReadFileBytes(dir / "big.dat.download") == bytes);
}

TEST(StagingFile, ACreatedAgainFileStartsFromNothing) {
    TempDir dir;
    const std::string first = Pattern(CStagingFile::kWritebackStep + 1);
    const std::string second = Pattern(5000);
    const std::string name = (dir / "book.dat.download").string();
    {
        CStagingFile staging;
        staging.Create(name);
        staging.Write(first.data(), first.size());
        staging.Close();
    }
    CStagingFile staging;
    staging.Create(name);
    staging.Write(second.data(), second.size());
    staging.Close();
    EXPECT_TRUE(ReadFileBytes(name) == second);
}
