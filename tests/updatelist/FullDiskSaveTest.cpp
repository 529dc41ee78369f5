// A save that meets a full disk while the old list is a real file: the old
// file stays whole and no new file is left behind, whether the failure shows
// while the text is written (logged) or at the close (left to the caller).
#include "tests/updatelist/ListFixture.h"
#include "failure/Exceptions.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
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

// A small tmpfs, filled up, in a mount namespace of this process alone so
// that nothing outlives the test.
class FullTmpfs {
public:
    explicit FullTmpfs(const fs::path& folder) : m_folder(folder) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            m_refusal = std::string("no mount namespace: ") + std::strerror(errno);
            return;
        }
        fs::create_directory(folder);
        if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k") != 0) {
            m_refusal = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            return;
        }
        m_mounted = true;
    }
    ~FullTmpfs() {
        if (m_mounted)
            ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    FullTmpfs(const FullTmpfs&) = delete;
    FullTmpfs& operator=(const FullTmpfs&) = delete;

    const std::string& refusal() const { return m_refusal; }

    // Takes every free page.
    void Fill() const {
        const int fd = ::open((m_folder / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        const std::string block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        ::close(fd);
    }

private:
    fs::path m_folder;
    bool m_mounted = false;
    std::string m_refusal;
};

enum class Disk { tmpfs, fileSizeLimit };

struct FullDiskCase {
    const char* name;
    Disk disk;
    std::size_t textBytes;  // base URL and its LF; up to 4096 fail only at the close
    bool failsAtClose;
};
void PrintTo(const FullDiskCase& row, std::ostream* out) {
    *out << row.name;
}

class SaveOnFullDisk : public testing::TestWithParam<FullDiskCase> {};

TEST_P(SaveOnFullDisk, LeavesTheOldFileWhole) {
    const FullDiskCase& row = GetParam();
    TempDir dir;
    const fs::path folder = dir / "disk";
    std::unique_ptr<FullTmpfs> tmpfs;
    if (row.disk == Disk::tmpfs) {
        tmpfs = std::make_unique<FullTmpfs>(folder);
        if (!tmpfs->refusal().empty())
            GTEST_SKIP() << tmpfs->refusal();
    } else {
        fs::create_directory(folder);
    }
    ScopedCwd cwd(folder);
    RecordingWindow window;
    CUpdateList list(window);
    WriteFileBytes(folder / "norvane.ini", kOldList);
    list.m_strBaseURL = std::string(row.textBytes - 1, 'u');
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
            list.SaveUpdateList();
            ADD_FAILURE() << "the close did not fail";
        } catch (const CFileException& failure) {
            EXPECT_EQ(failure.m_cause, CFileException::diskFull);
            EXPECT_EQ(failure.m_strFileName, fullPath);
        }
        EXPECT_EQ(window.log, std::vector<std::string>{});
    } else {
        EXPECT_FALSE(list.SaveUpdateList());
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
    [](const testing::TestParamInfo<FullDiskCase>& info) { return info.param.name; });

}  // namespace
