// SPDX-License-Identifier: MIT
// A listed file's slot: whether the file is gone, as the run asks after a
// 304 to fetch a file deleted by hand, is told from the one walk, as lstat
// would tell it; and the new file goes where that walk led.
#include "platform/ItemSlot.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct GoneCase {
    const char* name;
    std::function<void(const fs::path&)> make;  // what stands at folder/sub/a.dat
    bool gone;
};
void PrintTo(const GoneCase& row, std::ostream* out) {
    *out << row.name;
}

class ItemSlotGone : public testing::TestWithParam<GoneCase> {};

TEST_P(ItemSlotGone, IsToldAsLstatWouldTellIt) {
    TempDir dir;
    GetParam().make(dir.path());
    const ItemSlot slot((dir / "sub/a.dat").string());
    EXPECT_EQ(slot.FileIsGone(), GetParam().gone);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ItemSlotGone,
    testing::Values(GoneCase{"AFile",
                             [](const fs::path& at) {
                                 fs::create_directory(at / "sub");
                                 WriteFileBytes(at / "sub/a.dat", "bytes");
                             },
                             false},
                    GoneCase{"Nothing", [](const fs::path& at) { fs::create_directory(at / "sub"); }, true},
                    GoneCase{"NoFolder", [](const fs::path&) {}, true},
                    // The link itself is there, wherever it points.
                    GoneCase{"ADanglingLink",
                             [](const fs::path& at) {
                                 fs::create_directory(at / "sub");
                                 fs::create_symlink("nowhere.dat", at / "sub/a.dat");
                             },
                             false},
                    GoneCase{"AFileWhereTheFolderShouldBe",
                             [](const fs::path& at) { WriteFileBytes(at / "sub", "x"); }, false}),
    [](const testing::TestParamInfo<GoneCase>& test) { return std::string(test.param.name); });

TEST(ItemSlot, MakesMissingFoldersOnlyWhenANewFileNeedsThem) {
    TempDir dir;
    ItemSlot slot((dir / "sub/deeper/a.dat").string());
    EXPECT_FALSE(slot.FindKeptPart());
    slot.DropKeptPart();
    EXPECT_EQ(slot.FolderOfPath(), -1);
    EXPECT_FALSE(fs::exists(dir / "sub")) << "looking made a folder";
    const FileInFolder& place = slot.Place();
    EXPECT_EQ(place.name, "a.dat");
    EXPECT_TRUE(fs::is_directory(dir / "sub/deeper"));
    EXPECT_EQ(slot.FolderOfPath(), place.folder.get());
}

}  // namespace
