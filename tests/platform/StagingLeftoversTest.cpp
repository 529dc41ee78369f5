// SPDX-License-Identifier: MIT
// A run lists each folder once for leftovers: what that listing found is
// removed file by file as the run reaches each local file, and only then.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/StagingLeftovers.h"
#include "platform/UniqueFd.h"
#include "tests/support/HiddenFiles.h"
#include "tests/support/KilledRunLeftover.h"
#include "tests/support/TempDir.h"

namespace {

std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(StagingLeftovers, OneListingServesEveryFileOfTheFolder) {
    TempDir dir;
    for (const char* name : {".c.dat.backup", ".keep"})
        WriteFileBytes(dir / name, "the user's");
    const std::string a1 = LeaveKilledRunsStagingFile(dir.path(), "a.dat");
    const std::string a2 = LeaveKilledRunsStagingFile(dir.path(), "a.dat");
    const std::string b1 = LeaveKilledRunsStagingFile(dir.path(), "b.dat");
    ASSERT_EQ(HiddenFilesIn(dir.path()).size(), 5u);
    const UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    CStagingLeftovers leftovers;

    leftovers.RemoveBeside(folder.get(), "a.dat");
    EXPECT_EQ(HiddenFilesIn(dir.path()), Sorted({b1, ".c.dat.backup", ".keep"}))
        << "only a.dat's leftovers go when the run reaches a.dat";

    // Left by a run killed after this one listed the folder: the next run's.
    const std::string b2 = LeaveKilledRunsStagingFile(dir.path(), "b.dat");
    ASSERT_NE(b2, "");
    leftovers.RemoveBeside(folder.get(), "b.dat");
    leftovers.RemoveBeside(folder.get(), "c.dat");
    EXPECT_EQ(HiddenFilesIn(dir.path()), Sorted({b2, ".c.dat.backup", ".keep"}));

    CStagingLeftovers nextRun;
    nextRun.RemoveBeside(folder.get(), "b.dat");
    EXPECT_EQ(HiddenFilesIn(dir.path()), Sorted({".c.dat.backup", ".keep"}));
}
