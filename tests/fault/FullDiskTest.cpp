// SPDX-License-Identifier: MIT
// A disk that fills up during a run, made real with a small tmpfs: while the
// download is staged beside the local file the line names the local file's
// full path, the local file stays as it was and nothing is left on the disk;
// while the list is saved the old norvane.ini stays whole.
#include <sys/stat.h>

#include <functional>
#include <memory>

#include "tests/fault/FaultSupport.h"

namespace fs = std::filesystem;

namespace {

const std::string kOldDate = "Mon, 10 Jul 2006 19:00:00 GMT";
const std::string kNewDate = "Tue, 11 Jul 2006 08:30:00 GMT";
const std::string kOld = "old version";

// Where the full disk is met. The tmpfs is mounted on disk/.
enum class Where {
    stagingApart,   // the local file's folder is the full disk, the working directory elsewhere
    stagingBeside,  // the local file lies in the working directory, on the full disk
    listSave,       // norvane.ini links into the full disk; the download fits elsewhere
};

struct FullDiskCase {
    const char* name;
    Where where;
};
void PrintTo(const FullDiskCase& row, std::ostream* out) {
    *out << row.name;
}

class FullDiskTest : public FaultRunTest, public testing::WithParamInterface<FullDiskCase> {};

TEST_P(FullDiskTest, LeavesTheLocalFileAndTheListWhole) {
    const FullDiskCase& row = GetParam();
    const fs::path disk = m_dir / "disk";
    SmallTmpfs tmpfs(disk, 64 * 1024);
    if (!tmpfs.refusal().empty())
        GTEST_SKIP() << "no tmpfs to fill (" << tmpfs.refusal()
                     << "); a link to /dev/full cannot stand in, as a staging file is always new";

    m_server.setHandler([](const TestHttpServer::Request& request) {
        // Larger than the whole tmpfs where it is staged there.
        return Reply::Ok(std::string(request.target == "/a.dat" ? 200000 : 10, 'n'), kNewDate);
    });
    fs::create_directory(m_dir / "data");
    fs::create_directory(m_dir / "work");
    const fs::path work = row.where == Where::stagingBeside ? disk : m_dir / "work";
    ScopedCwd cwd(work);
    std::string local = (m_dir / "data" / "a.dat").string();
    if (row.where == Where::stagingBeside)
        local = "a.dat";
    else if (row.where == Where::stagingApart)
        local = (disk / "a.dat").string();
    const std::string other = (m_dir / "data" / "b.dat").string();
    WriteFileBytes(fs::path(work) / local, kOld);
    const std::string listText =
        ListText(m_server.baseUrl(), {local + "\t" + kOldDate, other + "\t" + kOldDate});
    const fs::path listFile = row.where == Where::listSave ? disk / "norvane.ini" : work / "norvane.ini";
    WriteFileBytes(listFile, listText);
    if (row.where == Where::listSave)
        fs::create_symlink(listFile, work / "norvane.ini");
    tmpfs.Fill();

    RecordingWindow window;
    CUpdateList list(window);
    OnCheckForUpdates(list, window, m_options);

    const fs::path cwdNow = fs::current_path();
    std::string failure;
    switch (row.where) {
    case Where::stagingApart:
        failure = "Disk full while accessing " + local + ".";
        break;
    case Where::stagingBeside:
        failure = "Disk full while accessing " + (cwdNow / "a.dat").string() + ".";
        break;
    case Where::listSave:
        failure = "Disk full while accessing " + (cwdNow / "norvane.ini").string() + ".";
        break;
    }
    EXPECT_EQ(window.log, (Lines{"Checking " + local + " for updates...", "Updating " + local + "...",
                                 failure, "Update completed with one or more errors."}));
    EXPECT_EQ(m_server.requestCount(), 1u) << "the failure ends the item loop";
    EXPECT_EQ(ReadFileBytes(listFile), listText) << "the old norvane.ini stays whole";
    if (row.where == Where::listSave) {
        EXPECT_EQ(ReadFileBytes(local), std::string(200000, 'n')) << "the file replaced stays replaced";
        EXPECT_EQ(NamesIn(disk), (std::vector<std::string>{"filler", "norvane.ini"})) << "no new list left";
    } else {
        EXPECT_EQ(ReadFileBytes(fs::path(work) / local), kOld) << "the local file stays as it was";
        auto names = NamesIn(disk);
        std::erase(names, "norvane.ini");
        EXPECT_EQ(names, (std::vector<std::string>{"a.dat", "filler"})) << "the partial download is removed";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, FullDiskTest,
                         testing::Values(FullDiskCase{"WritingTheStagingFile", Where::stagingApart},
                                         FullDiskCase{"WritingTheStagingFileBesideTheLocalFile",
                                                      Where::stagingBeside},
                                         FullDiskCase{"SavingTheListAfterAReplacedFile", Where::listSave}),
                         [](const testing::TestParamInfo<FullDiskCase>& test) { return test.param.name; });

// A link to /dev/full where a staging file named after the local file would
// once have been: it is never opened, so the download goes to its own new
// file and replaces the local file; the link and the device stay as they were.
TEST_F(FaultRunTest, LinkToDevFullAtAStagingNameIsNeverWrittenThrough) {
    struct stat device {};
    if (::stat("/dev/full", &device) != 0 || !S_ISCHR(device.st_mode))
        GTEST_SKIP() << "no /dev/full";
    m_server.setHandler([](const TestHttpServer::Request&) { return Reply::Ok("new", kNewDate); });
    fs::create_directory(m_dir / "data");
    const std::string local = (m_dir / "data" / "a.dat").string();
    WriteFileBytes(local, kOld);
    fs::create_symlink("/dev/full", m_dir / "a.dat");
    fs::create_symlink("/dev/full", m_dir / "a.dat.download");
    WriteList({local + "\t" + kOldDate});

    const Lines log = RunInNewWindow();

    EXPECT_EQ(log.back(), "Update completed successfully!");
    EXPECT_EQ(ReadFileBytes(local), "new");
    EXPECT_EQ(fs::read_symlink(m_dir / "a.dat"), "/dev/full");
    EXPECT_EQ(fs::read_symlink(m_dir / "a.dat.download"), "/dev/full");
    struct stat after {};
    ASSERT_EQ(::stat("/dev/full", &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode) && after.st_rdev == device.st_rdev);
}

}  // namespace
