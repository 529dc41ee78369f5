// SPDX-License-Identifier: MIT
#include "failure/Exceptions.h"
#include "tests/support/DropRoot.h"
#include "tests/support/HiddenFiles.h"
#include "tests/support/KilledRunLeftover.h"
#include "tests/support/WorkFolder.h"
#include "tests/updatelist/ListTestSupport.h"
#include "updatelist/FileDateText.h"
#include "updatelist/ListFileReader.h"
#include "updatelist/ListFileWriter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace std::string_literals;

// Local files with known last-write times, and their date texts.
constexpr time_t kWrittenA = 1137779110;
constexpr const char* kDateA = "Fri, 20 Jan 2006 17:45:10 GMT";
constexpr time_t kWrittenB = 1152532800;
constexpr const char* kDateB = "Mon, 10 Jul 2006 12:00:00 GMT";

void WriteLocalFile(const fs::path& path, time_t lastWrite) {
    WriteFileBytes(path, "data");
    const timespec times[2] = {{lastWrite, 0}, {lastWrite, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// A list read, one item replaced (or saved with the date it was read with,
// newDate null), and saved: while the file is as it was read, the whole list
// is written from memory.
struct RoundTripCase {
    const char* name;
    std::string loaded;
    std::size_t replaced;
    const char* newDate;
    std::string saved;
    bool mirrors = true;  // memory still mirrors the file afterwards
};
void PrintTo(const RoundTripCase& row, std::ostream* out) {
    *out << row.name;
}

class LoadThenSave : public WorkFolderTest, public testing::WithParamInterface<RoundTripCase> {};

TEST_P(LoadThenSave, WritesTheListFromMemory) {
    const RoundTripCase& row = GetParam();
    WriteLocalFile(m_dir / "a.dat", kWrittenA);
    WriteFileBytes(Ini(), row.loaded);
    ASSERT_TRUE(m_list.LoadUpdateList());
    CUpdateItem& replaced = *m_list.m_items.at(row.replaced);
    if (row.newDate)
        replaced.m_strDate = row.newDate;
    ASSERT_TRUE(m_list.SaveUpdateList(replaced));
    EXPECT_EQ(m_window.log, std::vector<std::string>{});
    EXPECT_EQ(ReadFileBytes(Ini()), row.saved);
    EXPECT_EQ(m_list.ChangedOnDisk(), !row.mirrors);
    EXPECT_EQ(NamesIn(m_dir.path()), (std::vector<std::string>{"a.dat", "norvane.ini"}))
        << "no file left behind";
}

const std::string kUndatedA = std::string("a.dat\t") + kDateA + "\r\n";

INSTANTIATE_TEST_SUITE_P(
    Table, LoadThenSave,
    testing::Values(
        RoundTripCase{"Unchanged", "B\r\nC:\\Data\\book1.dat\tD\r\n", 0, nullptr,
                      "B\r\nC:\\Data\\book1.dat\tD\r\n"},
        RoundTripCase{"ThreeTabsUnchanged", "B\r\np\ta\tb\tc\r\n", 0, nullptr, "B\r\np\ta\tb\tc\r\n"},
        RoundTripCase{"UndatedAndTabOnlyLines", "A\r\na.dat\r\nb\t\r\nc\tX", 2, "LC",
                      "A\r\n" + kUndatedA + "b\r\nc\tLC\r\n"},
        RoundTripCase{"LfBecomesCrLf", "B\na\tx\nb", 0, nullptr, "B\r\na\tx\r\nb\r\n"},
        RoundTripCase{"LfLinesOfOtherItemsBecomeCrLf", "B\na\tx\nc\ty\n", 1, "LC", "B\r\na\tx\r\nc\tLC\r\n"},
        RoundTripCase{"OnlyTabDropped", "B\r\np\t\r\nc\tX\r\n", 1, "LC", "B\r\np\r\nc\tLC\r\n"},
        RoundTripCase{"MissingFileStaysWithoutDate", "B\r\nno-such.dat\r\nc\tX\r\n", 1, "LC",
                      "B\r\nno-such.dat\r\nc\tLC\r\n"},
        RoundTripCase{"EmptyLinesKept", "B\r\na\tx\r\n\r\nb\ty\r\n\r\n", 0, nullptr,
                      "B\r\na\tx\r\n\r\nb\ty\r\n\r\n"},
        RoundTripCase{"EmptyItem", "B\r\n\r\n", 0, nullptr, "B\r\n\r\n"},
        RoundTripCase{"DateWithoutPath", "B\r\n\td\r\n", 0, nullptr, "B\r\n\td\r\n"},
        RoundTripCase{"CrInTexts", "B\r\r\na\rb\tx\r\r\n", 0, nullptr, "B\r\r\na\rb\tx\r\r\n"},
        RoundTripCase{"DuplicatedPathsEachTheirOwnDate", "B\r\nc\tX\r\nc\tY\r\nc\r\n", 0, "LC",
                      "B\r\nc\tLC\r\nc\tY\r\nc\r\n"},
        RoundTripCase{"CtrlZTailDropped", "B\r\na.dat\r\nc\tX\x1Ajunk\r\nd\tY\r\n", 1, "LC",
                      "B\r\n" + kUndatedA + "c\tLC\r\n"},
        RoundTripCase{"NulAfterCtrlZIsNotRead", "B\r\nc\tX\r\n\x1A\0\r\n"s, 0, "LC", "B\r\nc\tLC\r\n"},
        RoundTripCase{"ByteOrderMarkKept",
                      "\xEF\xBB\xBF"
                      "B\r\na.dat\r\nc\tX\r\n",
                      1, "LC",
                      "\xEF\xBB\xBF"
                      "B\r\n" +
                          kUndatedA + "c\tLC\r\n"},
        // Memory holds the line cut at its NUL: the file is kept as it is,
        // the replaced and the undated line dated in it.
        RoundTripCase{"NulLineKeepsItsBytes", "B\nx\0y\tz\na.dat\nc\tX\n"s, 2, "LC",
                      "B\r\nx\0y\tz\r\n"s + kUndatedA + "c\tLC\r\n", false},
        RoundTripCase{"Line1000Chars",
                      "B\r\n" + std::string(600, 'p') + "\t" + std::string(399, 'd') + "\r\n", 0, nullptr,
                      "B\r\n" + std::string(600, 'p') + "\t" + std::string(399, 'd') + "\r\n"}),
    [](const testing::TestParamInfo<RoundTripCase>& test) { return test.param.name; });

class SaveUpdateListFile : public WorkFolderTest {};

// A fresh list names only paths: its first save dates every one whose local
// file is found, and the next save, made from the lines the first built,
// still gives the whole list.
TEST_F(SaveUpdateListFile, FirstSavesOfAnUndatedListWriteTheWholeList) {
    WriteLocalFile(m_dir / "a.dat", kWrittenA);
    ::mkdir((m_dir / "sub").c_str(), 0755);
    WriteLocalFile(m_dir / "sub" / "b.dat", kWrittenB);
    WriteFileBytes(Ini(), "http://h/d/\r\na.dat\r\nsub/b.dat\r\nmissing.dat\r\nc.dat\r\n");
    ASSERT_TRUE(m_list.LoadUpdateList());

    m_list.m_items[3]->m_strDate = "Sat, 01 Jul 2006 00:00:00 GMT";
    ASSERT_TRUE(m_list.SaveUpdateList(*m_list.m_items[3]));
    EXPECT_EQ(ReadFileBytes(Ini()), std::string("http://h/d/\r\na.dat\t") + kDateA + "\r\nsub/b.dat\t" +
                                        kDateB +
                                        "\r\nmissing.dat\r\nc.dat\tSat, 01 Jul 2006 00:00:00 GMT\r\n");

    m_list.m_items[0]->m_strDate = "Sun, 02 Jul 2006 00:00:00 GMT";
    ASSERT_TRUE(m_list.SaveUpdateList(*m_list.m_items[0]));
    EXPECT_EQ(ReadFileBytes(Ini()),
              std::string("http://h/d/\r\na.dat\tSun, 02 Jul 2006 00:00:00 GMT\r\nsub/b.dat\t") + kDateB +
                  "\r\nmissing.dat\r\nc.dat\tSat, 01 Jul 2006 00:00:00 GMT\r\n");
    EXPECT_EQ(m_window.log, std::vector<std::string>{});
    EXPECT_FALSE(m_list.ChangedOnDisk());
}

TEST_F(SaveUpdateListFile, KeepsThePermissions) {
    WriteFileBytes(Ini(), "B\r\nold\tD\r\n");
    ASSERT_EQ(::chmod(Ini().c_str(), 0640), 0);
    AddItem(m_list, "old", "N");
    ASSERT_TRUE(m_list.SaveUpdateList(*m_list.m_items[0]));
    EXPECT_EQ(ReadFileBytes(Ini()), "B\r\nold\tN\r\n");
    struct stat status {};
    ASSERT_EQ(::stat(Ini().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST_F(SaveUpdateListFile, FollowsASymbolicLinkInsteadOfReplacingIt) {
    fs::create_directory(m_dir / "real");
    WriteFileBytes(m_dir / "real" / "list.ini", "B\r\nold\tD\r\n");
    fs::create_symlink("real/list.ini", Ini());
    fs::create_symlink("norvane.ini", m_dir / "second-link.ini");
    AddItem(m_list, "old", "N");

    ASSERT_TRUE(m_list.SaveUpdateList(*m_list.m_items[0]));
    EXPECT_TRUE(fs::is_symlink(Ini()));
    EXPECT_EQ(fs::read_symlink(Ini()), "real/list.ini");
    EXPECT_EQ(ReadFileBytes(m_dir / "real" / "list.ini"), "B\r\nold\tN\r\n");
    EXPECT_EQ(NamesIn(m_dir / "real"), std::vector<std::string>{"list.ini"});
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
    AddItem(m_list, "old", "N");

    EXPECT_FALSE(m_list.SaveUpdateList(*m_list.m_items[0]));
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
    [](const testing::TestParamInfo<RefusedCase>& test) { return test.param.name; });

class SaveUpdateListLocked : public WorkFolderTest {};

// Anyone who may read the list may lock it; that must not fail a save.
TEST_F(SaveUpdateListLocked, ALockHeldElsewhereDoesNotStopASave) {
    WriteFileBytes(Ini(), "B\r\nold\tD\r\n");
    AddItem(m_list, "old", "N");
    {
        ForeignLock lock(Ini());
        EXPECT_TRUE(m_list.SaveUpdateList(*m_list.m_items[0]));
    }
    EXPECT_TRUE(m_window.log.empty());
    EXPECT_EQ(ReadFileBytes(Ini()), "B\r\nold\tN\r\n");
    EXPECT_EQ(NamesIn(m_dir.path()), std::vector<std::string>{"norvane.ini"});
}

TEST_F(SaveUpdateListLocked, WriterGoneWithoutCloseLeavesTheOldFile) {
    WriteFileBytes(Ini(), "old\r\n");
    {
        CListFileReader reader("norvane.ini");
        CReplaceBatch batch;
        CListFileWriter writer("norvane.ini", reader.TakePlace(), reader.Status(), batch);
        const std::string bytes(10000, 'x');
        writer.Write(bytes, bytes.size());  // it reached the new file
    }
    EXPECT_EQ(ReadFileBytes(Ini()), "old\r\n");
    EXPECT_EQ(NamesIn(m_dir.path()), std::vector<std::string>{"norvane.ini"});
}

// The old list is never cut short in place: where no new file can be made
// beside it, the save is refused and the list stays whole.
TEST_F(SaveUpdateListFile, FolderRefusingNewFilesRefusesTheSave) {
    const std::string old = "B\r\nold\tD\r\n";
    WriteFileBytes(Ini(), old);
    // The list is the user's own: one of root's would be refused before the
    // folder is asked for a new file.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(Ini().c_str(), kNobody, kNobody), 0);
    }
    m_list.m_strBaseURL = "B";
    AddItem(m_list, "old", "N");

    enum { kRefused = 0, kSaved, kWrongLog, kNoChmod };
    const int result = RunUnprivileged(m_dir.path(), [this] {
        if (::chmod(m_dir.path().c_str(), 0555) != 0)
            return int(kNoChmod);
        if (m_list.SaveUpdateList(*m_list.m_items[0]))
            return int(kSaved);
        return m_window.log == std::vector<std::string>{"Access to norvane.ini was denied."} ? int(kRefused)
                                                                                             : int(kWrongLog);
    });
    ::chmod(m_dir.path().c_str(), 0755);
    EXPECT_EQ(result, kRefused);
    EXPECT_EQ(ReadFileBytes(Ini()), old);
    EXPECT_EQ(NamesIn(m_dir.path()), std::vector<std::string>{"norvane.ini"});
}

// Over a list that another copy or an editor changed since it was read, a
// save changes only the lines of the replaced file and the undated lines
// whose dates the load computed, so what they wrote meanwhile stays.
struct MergeCase {
    const char* name;
    std::string loaded;  // the file when the run read it
    std::string onDisk;  // the file when the save comes
    std::string path;
    std::string date;
    std::string saved;
};
void PrintTo(const MergeCase& row, std::ostream* out) {
    *out << row.name;
}

class SaveOverChangedList : public WorkFolderTest, public testing::WithParamInterface<MergeCase> {};

TEST_P(SaveOverChangedList, ChangesOnlyTheReplacedFilesLines) {
    const MergeCase& row = GetParam();
    WriteLocalFile(m_dir / "local.dat", kWrittenA);
    WriteFileBytes(Ini(), row.loaded);
    ASSERT_TRUE(m_list.LoadUpdateList());
    WriteFileBytes(Ini(), row.onDisk);
    CUpdateItem replaced;
    replaced.m_strPath = row.path;
    replaced.m_strDate = row.date;

    EXPECT_TRUE(m_list.SaveUpdateList(replaced));
    EXPECT_EQ(m_window.log, std::vector<std::string>{});
    EXPECT_EQ(ReadFileBytes(Ini()), row.saved);
    EXPECT_TRUE(m_list.ChangedOnDisk()) << "memory no longer mirrors the file";
}

INSTANTIATE_TEST_SUITE_P(
    Table, SaveOverChangedList,
    testing::Values(
        MergeCase{"LineAddedMeanwhile", "B\r\na\tD1\r\n", "B\r\na\tD1\r\nnew\tX\r\n", "a", "D2",
                  "B\r\na\tD2\r\nnew\tX\r\n"},
        MergeCase{"DateOfAnotherCopyKept", "B\r\na\tD1\r\nb\tOLD\r\n", "B\r\na\tD1\r\nb\tOTHER\r\n", "a",
                  "D2", "B\r\na\tD2\r\nb\tOTHER\r\n"},
        MergeCase{"BaseUrlEditedKept", "B\r\na\tD1\r\n", "C\r\na\tD1\r\n", "a", "D2", "C\r\na\tD2\r\n"},
        MergeCase{"LineRemovedMeanwhileNothingWritten", "B\r\na\tD1\r\nb\r\n", "B\nb\n\n", "a", "D2",
                  "B\nb\n\n"},
        MergeCase{"UndatedLineReadGetsItsComputedDate", "B\r\nlocal.dat\r\na\tD1\r\n",
                  "B\r\nlocal.dat\r\na\tD1\r\nz\r\n", "a", "D2",
                  "B\r\nlocal.dat\t"s + kDateA + "\r\na\tD2\r\nz\r\n"},
        MergeCase{"UndatedLineAddedMeanwhileStaysUndated", "B\r\na\tD1\r\n", "B\r\nlocal.dat\r\na\tD1\r\n",
                  "a", "D2", "B\r\nlocal.dat\r\na\tD2\r\n"},
        MergeCase{"UndatedLineDatedMeanwhileKeepsThatDate", "B\r\nlocal.dat\r\na\tD1\r\n",
                  "B\r\nlocal.dat\tE\r\na\tD1\r\n", "a", "D2", "B\r\nlocal.dat\tE\r\na\tD2\r\n"},
        MergeCase{"ComputedDateWrittenWhereNoLineNamesThePath", "B\r\nlocal.dat\r\na\tD1\r\n",
                  "B\nlocal.dat\n", "a", "D2", "B\r\nlocal.dat\t"s + kDateA + "\r\n"},
        MergeCase{"LongerPathNotTaken", "B\r\na\tD1\r\n", "B\r\nab\tX\r\na\tD1\r\na.dat\r\n", "a", "D2",
                  "B\r\nab\tX\r\na\tD2\r\na.dat\r\n"},
        MergeCase{"EveryLineOfThePath", "B\r\na\tD1\r\n", "B\r\na\tD1\r\nx\r\na\r\n", "a", "D2",
                  "B\r\na\tD2\r\nx\r\na\tD2\r\n"},
        MergeCase{"NulAndWhatFollowsKept", "B\r\na\tD1\r\n", "B\r\nx\0y\tz\r\na\tD1\r\n\0\r\n"s, "a", "D2",
                  "B\r\nx\0y\tz\r\na\tD2\r\n\0\r\n"s},
        MergeCase{"LineCutAtNulNamesThePath", "B\r\na\tD1\r\n", "B\r\na\0old\tD1\r\nn\r\n"s, "a", "D2",
                  "B\r\na\tD2\r\nn\r\n"},
        MergeCase{"ByteOrderMarkKept",
                  "\xEF\xBB\xBF"
                  "B\r\na\tD1\r\n",
                  "\xEF\xBB\xBF"
                  "B\r\na\tD1\r\nn\r\n",
                  "a", "D2",
                  "\xEF\xBB\xBF"
                  "B\r\na\tD2\r\nn\r\n"},
        MergeCase{"EmptyDateDropsTheTab", "B\r\na\tD1\r\n", "B\r\na\tD1\tmore\r\n\r\n", "a", "",
                  "B\r\na\r\n\r\n"},
        MergeCase{"EmptyLinesKept", "B\r\na\tD1\r\n", "B\r\n\r\na\tD1\r\n\r\n\r\n", "a", "D2",
                  "B\r\n\r\na\tD2\r\n\r\n\r\n"},
        MergeCase{"LfLineEndsWrittenAsCrLf", "B\r\na\tD1\r\n", "B\na\tD1\nb\tD1", "a", "D2",
                  "B\r\na\tD2\r\nb\tD1\r\n"},
        MergeCase{"LongerDateMovesTheLinesAfterIt", "B\r\na\tD1\r\n", "B\r\na\r\nx\tD1\r\na\tD1\r\n", "a",
                  "D22", "B\r\na\tD22\r\nx\tD1\r\na\tD22\r\n"}),
    [](const testing::TestParamInfo<MergeCase>& test) { return test.param.name; });

TEST_F(SaveUpdateListFile, OwnSaveKeepsMemoryMirroringTheFile) {
    WriteFileBytes(Ini(), "B\r\na\tD1\r\nb\r\n");
    ASSERT_TRUE(m_list.LoadUpdateList());
    EXPECT_FALSE(m_list.ChangedOnDisk());
    m_list.m_items[0]->m_strDate = "D2";
    ASSERT_TRUE(m_list.SaveUpdateList(*m_list.m_items[0]));
    EXPECT_EQ(ReadFileBytes(Ini()), "B\r\na\tD2\r\nb\r\n");
    EXPECT_FALSE(m_list.ChangedOnDisk());

    WriteFileBytes(Ini(), "B\r\na\tD2\r\nb\r\nc\r\n");
    EXPECT_TRUE(m_list.ChangedOnDisk()) << "an edit after the save";
}

// A run saves after every replaced file and keeps the lines of its last save
// for the next; an edit made between two saves must still be found, even one
// in place that keeps the size and, within a clock tick, the file's times.
struct EditBetweenSavesCase {
    const char* name;
    void (*edit)(const fs::path& list);
    std::string saved;
};
void PrintTo(const EditBetweenSavesCase& row, std::ostream* out) {
    *out << row.name;
}

class EditBetweenSaves : public WorkFolderTest, public testing::WithParamInterface<EditBetweenSavesCase> {};

TEST_P(EditBetweenSaves, IsKeptByTheNextSave) {
    WriteFileBytes(Ini(), "B\r\na\tD1\r\nb\tD1\r\nc\tOLD\r\n");
    ASSERT_TRUE(m_list.LoadUpdateList());
    m_list.m_items[0]->m_strDate = "D2";
    ASSERT_TRUE(m_list.SaveUpdateList(*m_list.m_items[0]));
    ASSERT_EQ(ReadFileBytes(Ini()), "B\r\na\tD2\r\nb\tD1\r\nc\tOLD\r\n");

    GetParam().edit(Ini());
    m_list.m_items[1]->m_strDate = "D3";
    ASSERT_TRUE(m_list.SaveUpdateList(*m_list.m_items[1]));
    EXPECT_EQ(ReadFileBytes(Ini()), GetParam().saved);
    EXPECT_EQ(m_window.log, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Table, EditBetweenSaves,
    testing::Values(EditBetweenSavesCase{"InPlaceSameSize",
                                         [](const fs::path& list) {
                                             const int fd = ::open(list.c_str(), O_WRONLY | O_CLOEXEC);
                                             ASSERT_GE(fd, 0);
                                             ASSERT_EQ(::pwrite(fd, "NEW", 3, 17), 3);
                                             ::close(fd);
                                         },
                                         "B\r\na\tD2\r\nb\tD3\r\nc\tNEW\r\n"},
                    EditBetweenSavesCase{
                        "Appended",
                        [](const fs::path& list) { WriteFileBytes(list, ReadFileBytes(list) + "d\tX\r\n"); },
                        "B\r\na\tD2\r\nb\tD3\r\nc\tOLD\r\nd\tX\r\n"},
                    EditBetweenSavesCase{"ReplacedByRename",
                                         [](const fs::path& list) {
                                             WriteFileBytes(list.string() + ".edit", "C\r\nb\tD1\r\n");
                                             fs::rename(list.string() + ".edit", list);
                                         },
                                         "C\r\nb\tD3\r\n"}),
    [](const testing::TestParamInfo<EditBetweenSavesCase>& test) { return test.param.name; });

// A list longer than the writer's buffer goes out at once; two saves in a
// row, the second from the lines the first kept.
TEST_F(SaveUpdateListFile, LongListSavedTwiceChangesOnlyTheReplacedLines) {
    std::string loaded = "B\r\n";
    for (int i = 0; i < 500; ++i)
        loaded += "p" + std::to_string(i) + "\tD1\r\n";
    WriteFileBytes(Ini(), loaded);
    ASSERT_TRUE(m_list.LoadUpdateList());
    for (const int i : {7, 499}) {
        m_list.m_items[i]->m_strDate = "D2";
        ASSERT_TRUE(m_list.SaveUpdateList(*m_list.m_items[i]));
    }

    std::string saved = loaded;
    for (const std::string path : {"p7", "p499"})
        saved.replace(saved.find("\n" + path + "\t") + path.size() + 2, 2, "D2");
    EXPECT_EQ(ReadFileBytes(Ini()), saved);
    EXPECT_EQ(m_window.log, std::vector<std::string>{});
}

// A date that a failed save could not write is owed to the file until a
// save gets through.
TEST_F(SaveUpdateListFile, NextSaveWritesTheDateAFailedSaveCouldNot) {
    WriteFileBytes(Ini(), "B\r\na\tD1\r\nb\tD1\r\nc\tD1\r\n");
    ASSERT_TRUE(m_list.LoadUpdateList());
    ASSERT_EQ(::chmod(Ini().c_str(), 0444), 0);
    m_list.m_items[0]->m_strDate = "D2";
    EXPECT_FALSE(m_list.SaveUpdateList(*m_list.m_items[0]));
    ASSERT_EQ(::chmod(Ini().c_str(), 0644), 0);

    m_list.m_items[1]->m_strDate = "D3";
    ASSERT_TRUE(m_list.SaveUpdateList(*m_list.m_items[1]));
    EXPECT_EQ(ReadFileBytes(Ini()), "B\r\na\tD2\r\nb\tD3\r\nc\tD1\r\n");
    EXPECT_EQ(m_window.log, std::vector<std::string>{"Access to norvane.ini was denied."});

    // Written once: a later save does not bring an old date back.
    WriteFileBytes(Ini(), "B\r\na\tEDITED\r\nb\tD3\r\nc\tD1\r\n");
    m_list.m_items[2]->m_strDate = "D4";
    ASSERT_TRUE(m_list.SaveUpdateList(*m_list.m_items[2]));
    EXPECT_EQ(ReadFileBytes(Ini()), "B\r\na\tEDITED\r\nb\tD3\r\nc\tD4\r\n");
}

// A list read again before the owed date got through (a chmod between two
// runs makes the window read it again): the item takes the owed date, so the
// next request sends it, and the next save writes it.
TEST_F(SaveUpdateListFile, DateOwedSurvivesReadingTheListAgain) {
    WriteFileBytes(Ini(), "B\r\na\tD1\r\nb\tD1\r\na\r\n");
    ASSERT_TRUE(m_list.LoadUpdateList());
    ASSERT_EQ(::chmod(Ini().c_str(), 0444), 0);
    m_list.m_items[0]->m_strDate = "D2";
    EXPECT_FALSE(m_list.SaveUpdateList(*m_list.m_items[0]));
    ASSERT_EQ(::chmod(Ini().c_str(), 0644), 0);
    ASSERT_TRUE(m_list.ChangedOnDisk()) << "the next run reads the list again";

    ASSERT_TRUE(m_list.LoadUpdateList());
    EXPECT_EQ(ItemsOf(m_list), (std::vector<ItemText>{{"a", "D2"}, {"b", "D1"}, {"a", "D2"}}));
    m_list.m_items[1]->m_strDate = "D3";
    ASSERT_TRUE(m_list.SaveUpdateList(*m_list.m_items[1]));
    EXPECT_EQ(ReadFileBytes(Ini()), "B\r\na\tD2\r\nb\tD3\r\na\tD2\r\n");
    EXPECT_EQ(m_window.log, std::vector<std::string>{"Access to norvane.ini was denied."});

    // Written once: a list read again after that keeps what the file says.
    WriteFileBytes(Ini(), "B\r\na\tEDITED\r\nb\tD3\r\n");
    ASSERT_TRUE(m_list.LoadUpdateList());
    EXPECT_EQ(ItemsOf(m_list), (std::vector<ItemText>{{"a", "EDITED"}, {"b", "D3"}}));
}

TEST_F(SaveUpdateListFile, ListGoneMeanwhileFailsWithOneLine) {
    WriteFileBytes(Ini(), "B\r\na\tD1\r\n");
    ASSERT_TRUE(m_list.LoadUpdateList());
    std::filesystem::remove(Ini());
    EXPECT_FALSE(m_list.SaveUpdateList(*m_list.m_items[0]));
    EXPECT_EQ(m_window.log, std::vector<std::string>{"norvane.ini was not found."});
    EXPECT_EQ(NamesIn(m_dir.path()), std::vector<std::string>{});
}

// A save killed before its rename leaves its hidden copy behind; the next
// save removes it when it is provably ours and no save holds it, and leaves
// anything else alone: the user's own hidden files above all.
TEST_F(SaveUpdateListFile, RemovesCopiesThatKilledSavesLeft) {
    WriteFileBytes(Ini(), "B\r\nold\tD\r\n");
    std::vector<std::string> kept = {".norvane.ini.backup", ".norvane.ini.bak",
                                     LeaveKilledRunsStagingFile(m_dir.path(), "other.ini")};
    for (std::size_t i = 0; i < 2; ++i)
        WriteFileBytes(m_dir / kept[i], "the user's");
    const std::string held = LeaveKilledRunsStagingFile(m_dir.path(), CUpdateList::kFileName);
    kept.push_back(held);
    for (int i = 0; i < 2; ++i)
        ASSERT_NE(LeaveKilledRunsStagingFile(m_dir.path(), CUpdateList::kFileName), "");
    ASSERT_EQ(HiddenFilesIn(m_dir.path()).size(), 6u);
    std::sort(kept.begin(), kept.end());
    const ForeignLock saving(m_dir / held);  // a save in progress holds its copy
    m_list.m_strBaseURL = "B";
    AddItem(m_list, "old", "N");

    EXPECT_TRUE(m_list.SaveUpdateList(*m_list.m_items[0]));

    EXPECT_EQ(HiddenFilesIn(m_dir.path()), kept);
    EXPECT_EQ(ReadFileBytes(m_dir / ".norvane.ini.backup"), "the user's");
    EXPECT_EQ(ReadFileBytes(Ini()), "B\r\nold\tN\r\n");
}

}  // namespace
