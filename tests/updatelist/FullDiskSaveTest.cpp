// SPDX-License-Identifier: MIT
// A save that meets a full disk while the old list is a real file: the old
// file stays whole and no new file is left behind, whether the failure shows
// while the text is written (logged) or at the close (left to the caller).
#include "failure/Exceptions.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/WorkFolder.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace {

const std::string kOldList = "http://h/d/\r\nbook1.dat\tFri, 20 Jan 2006 17:45:10 GMT\r\n";

// Disk space ends where the file-size limit of the process is.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : m_oldHandler(std::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        const rlimit limit{bytes, m_old.rlim_max};
        m_set = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool set() const { return m_set; }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int);
    bool m_set = false;
};

enum class Disk { tmpfs, fileSizeLimit };

struct FullDiskCase {
    const char* name;
    Disk disk;
    std::size_t textBytes;  // the new list counted with LF line ends; up to 4096 fail only at the close
    bool failsAtClose;
};
void PrintTo(const FullDiskCase& row, std::ostream* out) {
    *out << row.name;
}

class SaveOnFullDisk : public WorkFolderTest, public testing::WithParamInterface<FullDiskCase> {};

TEST_P(SaveOnFullDisk, LeavesTheOldFileWhole) {
    const FullDiskCase& row = GetParam();
    const fs::path folder = m_dir / "disk";
    std::unique_ptr<SmallTmpfs> tmpfs;
    if (row.disk == Disk::tmpfs) {
        tmpfs = std::make_unique<SmallTmpfs>(folder, 64 * 1024);
        if (!tmpfs->refusal().empty())
            GTEST_SKIP() << tmpfs->refusal();
    } else {
        fs::create_directory(folder);
    }
    ScopedCwd cwd(folder);
    RecordingWindow window;
    CUpdateList list(window);
    WriteFileBytes(folder / "norvane.ini", kOldList);
    ASSERT_TRUE(list.LoadUpdateList());
    // "http://h/d/\n" and "book1.dat\t" before the date, "\n" after it.
    list.m_items[0]->m_strDate = std::string(row.textBytes - 23, 'd');
    const std::string fullPath = (folder / "norvane.ini").string();

    std::unique_ptr<FileSizeLimit> limit;
    if (tmpfs) {
        tmpfs->Fill();
    } else {
        limit = std::make_unique<FileSizeLimit>(1024);
        ASSERT_TRUE(limit->set());
    }
    if (row.failsAtClose) {
        try {
            list.SaveUpdateList(*list.m_items[0]);
            ADD_FAILURE() << "the close did not fail";
        } catch (const CFileException& failure) {
            EXPECT_EQ(failure.m_cause, CFileException::diskFull);
            EXPECT_EQ(failure.m_strFileName, fullPath);
        }
        EXPECT_EQ(window.log, std::vector<std::string>{});
    } else {
        EXPECT_FALSE(list.SaveUpdateList(*list.m_items[0]));
        EXPECT_EQ(window.log, std::vector<std::string>{"Disk full while accessing " + fullPath + "."});
    }
    limit.reset();

    EXPECT_EQ(ReadFileBytes(folder / "norvane.ini"), kOldList);
    std::vector<std::string> expectedNames = {"norvane.ini"};
    if (tmpfs)
        expectedNames.insert(expectedNames.begin(), "filler");
    EXPECT_EQ(NamesIn(folder), expectedNames) << "the new file is removed";
}

INSTANTIATE_TEST_SUITE_P(
    Table, SaveOnFullDisk,
    testing::Values(FullDiskCase{"TmpfsFailsAtClose", Disk::tmpfs, 2000, true},
                    FullDiskCase{"TmpfsFailsWhileWriting", Disk::tmpfs, 9000, false},
                    FullDiskCase{"SizeLimitFailsAtClose", Disk::fileSizeLimit, 2000, true},
                    FullDiskCase{"SizeLimitFailsWhileWriting", Disk::fileSizeLimit, 9000, false}),
    [](const testing::TestParamInfo<FullDiskCase>& test) { return test.param.name; });

}  // namespace
