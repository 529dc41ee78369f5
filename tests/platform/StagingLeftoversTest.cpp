// SPDX-License-Identifier: MIT
// A run lists each folder once for leftovers: what that listing found is
// removed file by file as the run reaches each local file, and only then.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/StagingLeftovers.h"
#include "platform/UniqueFd.h"
#include "tests/support/HiddenFiles.h"
#include "tests/support/TempDir.h"

TEST(StagingLeftovers, OneListingServesEveryFileOfTheFolder) {
    TempDir dir;
    for (const char* name : {".a.dat.Ab3xYz", ".a.dat.Qq9ZZz", ".b.dat.Ab3xYz", ".c.dat.bak", ".keep"})
        WriteFileBytes(dir / name, "left");
    const UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    CStagingLeftovers leftovers;

    leftovers.RemoveBeside(folder.get(), "a.dat");
    EXPECT_EQ(HiddenFilesIn(dir.path()), (std::vector<std::string>{".b.dat.Ab3xYz", ".c.dat.bak", ".keep"}))
        << "only a.dat's leftovers go when the run reaches a.dat";

    // Left by a run killed after this one listed the folder: the next run's.
    WriteFileBytes(dir / ".b.dat.New111", "later");
    leftovers.RemoveBeside(folder.get(), "b.dat");
    leftovers.RemoveBeside(folder.get(), "c.dat");
    EXPECT_EQ(HiddenFilesIn(dir.path()), (std::vector<std::string>{".b.dat.New111", ".c.dat.bak", ".keep"}));

    CStagingLeftovers nextRun;
    nextRun.RemoveBeside(folder.get(), "b.dat");
    EXPECT_EQ(HiddenFilesIn(dir.path()), (std::vector<std::string>{".c.dat.bak", ".keep"}));
}
