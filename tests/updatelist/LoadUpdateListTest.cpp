// SPDX-License-Identifier: MIT
#include "tests/support/WorkFolder.h"
#include "tests/updatelist/ListTestSupport.h"
#include "updatelist/FileDateText.h"
#include "updatelist/ListFileReader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

struct LoadCase {
    const char* name;
    std::string bytes;
    std::string baseUrl;
    std::vector<ItemText> items;
};
void PrintTo(const LoadCase& row, std::ostream* out) {
    *out << row.name;
}

class LoadUpdateList : public WorkFolderTest, public testing::WithParamInterface<LoadCase> {};

// Paths without TAB name no existing file here, so their date text is empty.
TEST_P(LoadUpdateList, ReadsBaseUrlAndItems) {
    const LoadCase& row = GetParam();
    WriteFileBytes(Ini(), row.bytes);

    EXPECT_TRUE(m_list.LoadUpdateList());
    EXPECT_EQ(m_window.log, std::vector<std::string>{});
    EXPECT_EQ(m_list.m_strBaseURL, row.baseUrl);
    EXPECT_EQ(ItemsOf(m_list), row.items);
}

const std::string kPath1000 = std::string(600, 'p') + "\t" + std::string(399, 'd');
const std::string kManyLines = [] {
    std::string bytes = "http://h/d/\r\n";
    for (int i = 0; i < 300; ++i)
        bytes += "C:\\Data\\file" + std::to_string(i) + ".dat\tSun, 02 Apr 2006 09:00:00 GMT\r\n";
    return bytes;
}();
const std::vector<ItemText> kManyItems = [] {
    std::vector<ItemText> items;
    for (int i = 0; i < 300; ++i)
        items.push_back({"C:\\Data\\file" + std::to_string(i) + ".dat", "Sun, 02 Apr 2006 09:00:00 GMT"});
    return items;
}();

INSTANTIATE_TEST_SUITE_P(
    Table, LoadUpdateList,
    testing::Values(
        LoadCase{"EmptyFile", "", "", {}}, LoadCase{"OnlyCrLf", "\r\n", "", {}},
        LoadCase{"OnlyBaseUrl", "http://h/d/", "http://h/d/", {}},
        LoadCase{"OnlyBaseUrlWithCrLf", "http://h/d/\r\n", "http://h/d/", {}},
        LoadCase{"BaseUrlVerbatim", " http://h/d/ \tx \r\n", " http://h/d/ \tx ", {}},
        LoadCase{"ByteOrderMarkBelongsToBaseUrl", "\xEF\xBB\xBFhttp://h/\r\n", "\xEF\xBB\xBFhttp://h/", {}},
        LoadCase{"PathAndDate",
                 "B\r\nC:\\Data\\book1.dat\tFri, 20 Jan 2006 17:45:10 GMT\r\n",
                 "B",
                 {{"C:\\Data\\book1.dat", "Fri, 20 Jan 2006 17:45:10 GMT"}}},
        LoadCase{"ThreeTabs", "B\r\np\ta\tb\tc\r\n", "B", {{"p", "a\tb\tc"}}},
        LoadCase{"TabEndsLine", "B\r\np\t\r\n", "B", {{"p", ""}}},
        LoadCase{"TabFirst", "B\r\n\td\r\n", "B", {{"", "d"}}},
        LoadCase{"NoTabMissingFile", "B\r\nno-such-file.dat\r\n", "B", {{"no-such-file.dat", ""}}},
        LoadCase{
            "EmptyLineBetweenItems", "B\r\na\tx\r\n\r\nb\ty\r\n", "B", {{"a", "x"}, {"", ""}, {"b", "y"}}},
        LoadCase{"EmptyLineAfterLastEnd", "B\r\na\tx\r\n\r\n", "B", {{"a", "x"}, {"", ""}}},
        LoadCase{"LastLineWithoutEnd", "B\r\na\tx\r\nb\ty", "B", {{"a", "x"}, {"b", "y"}}},
        LoadCase{"LfEnds", "B\na\tx\nb\ty\n", "B", {{"a", "x"}, {"b", "y"}}},
        LoadCase{"MixedEnds", "B\r\na\tx\nb\ty\r\n", "B", {{"a", "x"}, {"b", "y"}}},
        LoadCase{"LoneCrInText", "B\rC\r\na\rb\tx\ry\r\n", "B\rC", {{"a\rb", "x\ry"}}},
        LoadCase{"CrBeforeCrLf", "B\r\r\na\tx\r\r\n", "B\r", {{"a", "x\r"}}},
        LoadCase{"CtrlZInThirdLine", "B\r\na\tx\r\nb\tyy\x1Azz\r\nc\tw\r\n", "B", {{"a", "x"}, {"b", "yy"}}},
        LoadCase{"CtrlZStartingALine",
                 "B\r\na\tx\r\n\x1A"
                 "b\ty\r\n",
                 "B",
                 {{"a", "x"}}},
        LoadCase{"CtrlZInBaseUrl", "htt\x1Ap://h/\r\na\tx\r\n", "htt", {}},
        LoadCase{"NulCutsItsLine", "B\r\na\0junk\tx\r\nb\ty\r\n"s, "B", {{"a", ""}, {"b", "y"}}},
        LoadCase{"Line1000Chars",
                 "B\r\n" + kPath1000 + "\r\n",
                 "B",
                 {{std::string(600, 'p'), std::string(399, 'd')}}},
        LoadCase{"Line1000CharsWithoutTab",
                 "B\r\n" + std::string(1000, 'p') + "\r\n",
                 "B",
                 {{std::string(1000, 'p'), ""}}},
        LoadCase{"ManyLinesAcrossReads", kManyLines, "http://h/d/", kManyItems}),
    [](const testing::TestParamInfo<LoadCase>& test) { return test.param.name; });

class LoadUpdateListDates : public WorkFolderTest {};

TEST_F(LoadUpdateListDates, LineWithoutTabGetsTheDateTextOfItsFile) {
    WriteFileBytes(m_dir / "book1.dat", "data");
    ::mkdir((m_dir / "Data").c_str(), 0755);
    WriteFileBytes(m_dir / "Data" / "b.dat", "b");
    WriteFileBytes(Ini(), "B\r\nbook1.dat\r\nData\r\nData/*.dat\r\n");

    ASSERT_TRUE(m_list.LoadUpdateList());
    const std::vector<ItemText> expected = {
        {"book1.dat", GetFileDateText("book1.dat")},
        {"Data", GetFileDateText("Data")},
        {"Data/*.dat", GetFileDateText("Data/b.dat")},
    };
    EXPECT_EQ(ItemsOf(m_list), expected);
    for (const auto& item : expected)
        EXPECT_EQ(item.date.size(), 29u) << item.path;
}

class LoadUpdateListFailures : public WorkFolderTest {};

TEST_F(LoadUpdateListFailures, MissingFileIsNotFound) {
    EXPECT_FALSE(m_list.LoadUpdateList());
    EXPECT_EQ(m_window.log, std::vector<std::string>{"norvane.ini was not found."});
    EXPECT_TRUE(m_list.m_items.empty());
    EXPECT_EQ(m_list.m_strBaseURL, "");
}

TEST_F(LoadUpdateListFailures, FileLockedElsewhereIsASharingViolation) {
    WriteFileBytes(Ini(), "B\r\na\tx\r\n");
    {
        ForeignLock lock(Ini());
        EXPECT_FALSE(m_list.LoadUpdateList());
        EXPECT_EQ(m_window.log,
                  std::vector<std::string>{"A sharing violation occurred while accessing norvane.ini."});
        EXPECT_TRUE(m_list.m_items.empty());
    }
    EXPECT_TRUE(m_list.LoadUpdateList()) << "the next load, once the lock is gone";
    EXPECT_EQ(ItemsOf(m_list), (std::vector<ItemText>{{"a", "x"}}));
}

TEST_F(LoadUpdateListFailures, FolderIsAccessDeniedByItsName) {
    ASSERT_EQ(::mkdir(Ini().c_str(), 0755), 0);
    m_list.m_strBaseURL = "kept";

    EXPECT_FALSE(m_list.LoadUpdateList());
    EXPECT_EQ(m_window.log, std::vector<std::string>{"Access to norvane.ini was denied."});
    EXPECT_TRUE(m_list.m_items.empty());
    EXPECT_EQ(m_list.m_strBaseURL, "kept");
}

TEST_F(LoadUpdateListFailures, ReadFailureNamesTheFullPathAndLeavesTheListEmpty) {
    // Opens like a file, but reading at offset 0 fails: nothing is mapped there.
    std::filesystem::create_symlink("/proc/self/mem", Ini());
    m_list.m_strBaseURL = "kept";

    EXPECT_FALSE(m_list.LoadUpdateList());
    EXPECT_EQ(m_window.log,
              std::vector<std::string>{"An unknown error occurred while accessing " + IniFullPath() + "."});
    EXPECT_TRUE(m_list.m_items.empty());
    EXPECT_EQ(m_list.m_strBaseURL, "kept");
}

TEST_F(LoadUpdateListFailures, ReaderHoldsTheLockWhileOpen) {
    WriteFileBytes(Ini(), "B\r\n");
    const int fd = ::open(Ini().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        CListFileReader reader("norvane.ini");
        EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0) << "locked by the open reader";
    }
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "free once the reader is gone";
    ::close(fd);
}

}  // namespace
