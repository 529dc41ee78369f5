// SPDX-License-Identifier: MIT
#include "failure/Exceptions.h"
#include "tests/support/WorkFolder.h"
#include "tests/updatelist/ListTestSupport.h"
#include "updatelist/FileDateText.h"
#include "updatelist/ListFileWriter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct SaveCase {
    const char* name;
    std::string baseUrl;
    std::vector<ItemText> items;
    std::string bytes;
};
void PrintTo(const SaveCase& row, std::ostream* out) {
    *out << row.name;
}

class SaveUpdateList : public WorkFolderTest, public testing::WithParamInterface<SaveCase> {};

TEST_P(SaveUpdateList, WritesExactlyTheseBytes) {
    const SaveCase& row = GetParam();
    WriteFileBytes(Ini(), "old content that is longer than the new one\r\n");
    m_list.m_strBaseURL = row.baseUrl;
    for (const auto& item : row.items)
        AddItem(m_list, item.path, item.date);

    EXPECT_TRUE(m_list.SaveUpdateList());
    EXPECT_EQ(m_window.log, std::vector<std::string>{});
    EXPECT_EQ(ReadFileBytes(Ini()), row.bytes);
    EXPECT_EQ(NamesIn(m_dir.path()), std::vector<std::string>{"norvane.ini"}) << "no file left behind";
}

INSTANTIATE_TEST_SUITE_P(
    Table, SaveUpdateList,
    testing::Values(
        SaveCase{"TwoItemsSecondWithoutDate", "B", {{"p1", "D"}, {"p2", ""}}, "B\r\np1\tD\r\np2\r\n"},
        SaveCase{"NothingAtAll", "", {}, "\r\n"}, SaveCase{"EmptyItem", "B", {{"", ""}}, "B\r\n\r\n"},
        SaveCase{"DateWithTabs", "B", {{"p", "a\tb\tc"}}, "B\r\np\ta\tb\tc\r\n"},
        SaveCase{"CrInTexts", "B\r", {{"a\rb", "x\r"}}, "B\r\r\na\rb\tx\r\r\n"},
        SaveCase{"DateWithoutPath", "B", {{"", "d"}}, "B\r\n\td\r\n"}),
    [](const testing::TestParamInfo<SaveCase>& info) { return info.param.name; });

struct RoundTripCase {
    const char* name;
    std::string loaded;
    std::string saved;
};
void PrintTo(const RoundTripCase& row, std::ostream* out) {
    *out << row.name;
}

class LoadThenSave : public WorkFolderTest, public testing::WithParamInterface<RoundTripCase> {};

TEST_P(LoadThenSave, WritesTheListBack) {
    const RoundTripCase& row = GetParam();
    WriteFileBytes(Ini(), row.loaded);
    ASSERT_TRUE(m_list.LoadUpdateList());
    ASSERT_TRUE(m_list.SaveUpdateList());
    EXPECT_EQ(ReadFileBytes(Ini()), row.saved);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoadThenSave,
    testing::Values(
        RoundTripCase{"Unchanged", "B\r\nC:\\Data\\book1.dat\tD\r\n", "B\r\nC:\\Data\\book1.dat\tD\r\n"},
        RoundTripCase{"ThreeTabsUnchanged", "B\r\np\ta\tb\tc\r\n", "B\r\np\ta\tb\tc\r\n"},
        RoundTripCase{"LfBecomesCrLf", "B\na\tx\nb", "B\r\na\tx\r\nb\r\n"},
        RoundTripCase{"OnlyTabDropped", "B\r\np\t\r\n", "B\r\np\r\n"},
        RoundTripCase{"MissingFileStaysWithoutDate", "B\r\nno-such.dat\r\n", "B\r\nno-such.dat\r\n"},
        RoundTripCase{"EmptyLinesKept", "B\r\na\tx\r\n\r\nb\ty\r\n\r\n", "B\r\na\tx\r\n\r\nb\ty\r\n\r\n"},
        RoundTripCase{"CtrlZTailDropped", "B\r\na\tx\x1Ajunk\r\n", "B\r\na\tx\r\n"},
        RoundTripCase{"Line1000Chars",
                      "B\r\n" + std::string(600, 'p') + "\t" + std::string(399, 'd') + "\r\n",
                      "B\r\n" + std::string(600, 'p') + "\t" + std::string(399, 'd') + "\r\n"}),
    [](const testing::TestParamInfo<RoundTripCase>& info) { return info.param.name; });

class SaveUpdateListFile : public WorkFolderTest {};

TEST_F(SaveUpdateListFile, DateTextComputedAtLoadIsWrittenAfterATab) {
    WriteFileBytes(m_dir / "book1.dat", "data");
    WriteFileBytes(Ini(), "B\r\nbook1.dat\r\n");
    ASSERT_TRUE(m_list.LoadUpdateList());
    ASSERT_TRUE(m_list.SaveUpdateList());
    EXPECT_EQ(ReadFileBytes(Ini()), "B\r\nbook1.dat\t" + GetFileDateText("book1.dat") + "\r\n");
}

TEST_F(SaveUpdateListFile, CreatesAMissingFile) {
    m_list.m_strBaseURL = "B";
    EXPECT_TRUE(m_list.SaveUpdateList());
    EXPECT_EQ(ReadFileBytes(Ini()), "B\r\n");
}

TEST_F(SaveUpdateListFile, KeepsThePermissions) {
    WriteFileBytes(Ini(), "old\r\n");
    ASSERT_EQ(::chmod(Ini().c_str(), 0640), 0);
    m_list.m_strBaseURL = "B";
    ASSERT_TRUE(m_list.SaveUpdateList());
    struct stat status {};
    ASSERT_EQ(::stat(Ini().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST_F(SaveUpdateListFile, FollowsASymbolicLinkInsteadOfReplacingIt) {
    fs::create_directory(m_dir / "real");
    WriteFileBytes(m_dir / "real" / "list.ini", "old\r\n");
    fs::create_symlink("real/list.ini", Ini());
    fs::create_symlink("norvane.ini", m_dir / "second-link.ini");
    m_list.m_strBaseURL = "B";

    ASSERT_TRUE(m_list.SaveUpdateList());
    EXPECT_TRUE(fs::is_symlink(Ini()));
    EXPECT_EQ(fs::read_symlink(Ini()), "real/list.ini");
    EXPECT_EQ(ReadFileBytes(m_dir / "real" / "list.ini"), "B\r\n");
    EXPECT_EQ(NamesIn(m_dir / "real"), std::vector<std::string>{"list.ini"});
}

TEST_F(SaveUpdateListFile, DanglingSymbolicLinkGetsItsTargetCreated) {
    fs::create_symlink("target.ini", Ini());
    m_list.m_strBaseURL = "B";
    ASSERT_TRUE(m_list.SaveUpdateList());
    EXPECT_TRUE(fs::is_symlink(Ini()));
    EXPECT_EQ(ReadFileBytes(m_dir / "target.ini"), "B\r\n");
}

TEST_F(SaveUpdateListFile, DeviceIsWrittenIntoNotReplaced) {
    fs::create_symlink("/dev/null", Ini());
    m_list.m_strBaseURL = "B";
    EXPECT_TRUE(m_list.SaveUpdateList());
    EXPECT_EQ(m_window.log, std::vector<std::string>{});
    EXPECT_TRUE(fs::is_symlink(Ini()));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

// Failures before anything is written: the file keeps its content.
struct RefusedCase {
    const char* name;
    void (*prepare)(const fs::path& folder);  // the working folder, holding norvane.ini
    std::string line;
};
void PrintTo(const RefusedCase& row, std::ostream* out) {
    *out << row.name;
}

class SaveRefused : public WorkFolderTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(SaveRefused, LogsOneLineAndKeepsTheOldFile) {
    const RefusedCase& row = GetParam();
    WriteFileBytes(m_dir / "old.ini", "B\r\nold\tD\r\n");
    WriteFileBytes(Ini(), "B\r\nold\tD\r\n");
    row.prepare(m_dir.path());
    m_list.m_strBaseURL = "new";
    AddItem(m_list, "new", "N");

    EXPECT_FALSE(m_list.SaveUpdateList());
    EXPECT_EQ(m_window.log, std::vector<std::string>{row.line});
    EXPECT_EQ(ReadFileBytes(m_dir / "old.ini"), "B\r\nold\tD\r\n");
    std::error_code noFile;
    if (fs::is_regular_file(Ini(), noFile)) {
        EXPECT_EQ(ReadFileBytes(Ini()), "B\r\nold\tD\r\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SaveRefused,
    testing::Values(
        // Root could write it; no write-permission bit still means read-only.
        RefusedCase{"ReadOnly", [](const fs::path& f) { ::chmod((f / "norvane.ini").c_str(), 0444); },
                    "Access to norvane.ini was denied."},
        RefusedCase{"LinkToReadOnly",
                    [](const fs::path& f) {
                        fs::remove(f / "norvane.ini");
                        ::chmod((f / "old.ini").c_str(), 0440);
                        fs::create_symlink("old.ini", f / "norvane.ini");
                    },
                    "Access to norvane.ini was denied."},
        RefusedCase{"Directory",
                    [](const fs::path& f) {
                        fs::remove(f / "norvane.ini");
                        fs::create_directory(f / "norvane.ini");
                    },
                    "Access to norvane.ini was denied."},
        RefusedCase{"LinkLoop",
                    [](const fs::path& f) {
                        fs::remove(f / "norvane.ini");
                        fs::create_symlink("norvane.ini", f / "norvane.ini");
                    },
                    "norvane.ini contains an invalid path."},
        RefusedCase{"FolderMissing",
                    [](const fs::path& f) {
                        fs::remove(f / "norvane.ini");
                        fs::create_symlink("gone/list.ini", f / "norvane.ini");
                    },
                    "norvane.ini was not found."}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.name; });

class SaveUpdateListLocked : public WorkFolderTest {};

TEST_F(SaveUpdateListLocked, LockedElsewhereIsASharingViolation) {
    WriteFileBytes(Ini(), "B\r\nold\tD\r\n");
    m_list.m_strBaseURL = "new";
    {
        ForeignLock lock(Ini());
        EXPECT_FALSE(m_list.SaveUpdateList());
    }
    EXPECT_EQ(m_window.log,
              std::vector<std::string>{"A sharing violation occurred while accessing norvane.ini."});
    EXPECT_EQ(ReadFileBytes(Ini()), "B\r\nold\tD\r\n");
    EXPECT_EQ(NamesIn(m_dir.path()), std::vector<std::string>{"norvane.ini"});
}

TEST_F(SaveUpdateListLocked, WriterHoldsTheLockUntilItIsGone) {
    WriteFileBytes(Ini(), "old\r\n");
    const int fd = ::open(Ini().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    {
        CListFileWriter writer("norvane.ini");
        writer.Write("new\n");
        EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0) << "locked while the save runs";
        writer.Close();
    }
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
    EXPECT_EQ(ReadFileBytes(Ini()), "new\r\n");
}

TEST_F(SaveUpdateListLocked, WriterGoneWithoutCloseLeavesTheOldFile) {
    WriteFileBytes(Ini(), "old\r\n");
    {
        CListFileWriter writer("norvane.ini");
        writer.Write(std::string(10000, 'x'));  // some of it reached the new file
    }
    EXPECT_EQ(ReadFileBytes(Ini()), "old\r\n");
    EXPECT_EQ(NamesIn(m_dir.path()), std::vector<std::string>{"norvane.ini"});
}

// Writing into /dev/full: up to 4096 bytes, counted with LF line ends, stay in
// the buffer until the close, so only the close fails, and that failure goes
// to the caller; a longer text fails while it is written and is logged.
struct FullDeviceCase {
    const char* name;
    std::size_t textBytes;  // base URL and its LF
    bool failsAtClose;
};
void PrintTo(const FullDeviceCase& row, std::ostream* out) {
    *out << row.name;
}

class SaveToFullDevice : public WorkFolderTest, public testing::WithParamInterface<FullDeviceCase> {};

TEST_P(SaveToFullDevice, ReportsDiskFullWithTheFullPath) {
    const FullDeviceCase& row = GetParam();
    fs::create_symlink("/dev/full", Ini());
    m_list.m_strBaseURL = std::string(row.textBytes - 1, 'u');
    const std::string line = "Disk full while accessing " + IniFullPath() + ".";

    if (row.failsAtClose) {
        try {
            m_list.SaveUpdateList();
            ADD_FAILURE() << "the close did not fail";
        } catch (const CFileException& failure) {
            EXPECT_EQ(failure.m_cause, CFileException::diskFull);
            EXPECT_EQ(failure.m_strFileName, IniFullPath());
        }
        EXPECT_EQ(m_window.log, std::vector<std::string>{});
    } else {
        EXPECT_FALSE(m_list.SaveUpdateList());
        EXPECT_EQ(m_window.log, std::vector<std::string>{line});
    }
    EXPECT_TRUE(fs::is_symlink(Ini()));
    EXPECT_TRUE(fs::is_character_file("/dev/full")) << "the device stays";
}

INSTANTIATE_TEST_SUITE_P(Table, SaveToFullDevice,
                         testing::Values(FullDeviceCase{"ShortText", 10, true},
                                         FullDeviceCase{"Exactly4096", 4096, true},
                                         FullDeviceCase{"Over4096", 4097, false},
                                         FullDeviceCase{"LongText", 20000, false}),
                         [](const testing::TestParamInfo<FullDeviceCase>& info) { return info.param.name; });

TEST_F(SaveUpdateListFile, FolderRefusingNewFilesRewritesInPlace) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may create files in a read-only folder";
    WriteFileBytes(Ini(), "old\r\n");
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0555), 0);
    m_list.m_strBaseURL = "B";
    EXPECT_TRUE(m_list.SaveUpdateList());
    ::chmod(m_dir.path().c_str(), 0755);
    EXPECT_EQ(ReadFileBytes(Ini()), "B\r\n");
}

}  // namespace
