// SPDX-License-Identifier: MIT
// A failure that belongs to one file fails that file alone: norvane-cli, run
// under an unprivileged uid over three files, updates the first and the
// third when the middle one cannot be written, is reached through a
// neighbour's link, lies under a folder that cannot be made, or gets a
// malformed answer; the middle one's line is the only failure logged, and
// the run ends with status 1.
#include "cli/RunCli.h"
#include "tests/fault/FaultSupport.h"
#include "tests/support/HiddenFiles.h"
#include "tests/support/ProgramRun.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ostream>

namespace fs = std::filesystem;

namespace {

constexpr uid_t kUser = 64121;       // runs the program
constexpr uid_t kNeighbour = 64122;  // shares a folder with the user
const std::string kOldDate = "Mon, 10 Jul 2006 19:00:00 GMT";
const std::string kNewDate = "Tue, 11 Jul 2006 08:30:00 GMT";
const std::string kNewBytes = "server's bytes";

enum class Middle {
    notWritable,    // in a folder of root's that the user may only read
    plantedLink,    // the neighbour's link in a shared sticky folder
    folderNotMade,  // under a missing folder that root's folder keeps from being made
    badLength,      // the answer's Content-Length cannot frame the body
};

struct MiddleCase {
    const char* name;
    Middle middle;
};
void PrintTo(const MiddleCase& row, std::ostream* out) {
    *out << row.name;
}

void MakeFolder(const fs::path& folder, uid_t owner, mode_t mode) {
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
}

void WriteOwnedFile(const fs::path& file, const std::string& bytes, uid_t owner) {
    WriteFileBytes(file, bytes);
    ASSERT_EQ(::chown(file.c_str(), owner, owner), 0);
}

class PerFileFailureTest : public FaultRunTest, public testing::WithParamInterface<MiddleCase> {};

TEST_P(PerFileFailureTest, FailsThatFileAloneAndTheRunGoesOn) {
    const MiddleCase& row = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "files the user may not write and runs under other uids need root";
    m_server.setHandler([&row](const TestHttpServer::Request& request) {
        if (request.target == "/b.dat" && row.middle == Middle::badLength) {
            Reply reply = Reply::Ok("abcdef", kNewDate);
            reply.autoContentLength = false;
            return reply.header("Content-Length: 3, 6");
        }
        return Reply::Ok(kNewBytes, kNewDate);
    });
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
    const fs::path work = m_dir / "work";
    MakeFolder(work, kUser, 0755);
    MakeFolder(work / "locked", 0, 0755);
    MakeFolder(m_dir / "home", kUser, 0700);
    MakeFolder(m_dir / "shared", 0, 01777);
    WriteOwnedFile(work / "a.dat", "old a", kUser);
    WriteOwnedFile(work / "c.dat", "old c", kUser);
    const fs::path privateFile = m_dir / "home" / "private.txt";
    WriteOwnedFile(privateFile, "the user's own", kUser);

    fs::path middle = work / "b.dat";
    std::string listed;  // as the list names the middle file, when not by its full path
    std::string failure;
    switch (row.middle) {
    case Middle::notWritable:
        middle = work / "locked" / "b.dat";
        WriteOwnedFile(middle, "old b", 0);
        // The new file that cannot be made is named by the file-name part
        // of the path the list gives.
        listed = "locked/b.dat";
        failure = "Access to b.dat was denied.";
        break;
    case Middle::plantedLink:
        middle = m_dir / "shared" / "b.dat";
        fs::create_symlink(privateFile, middle);
        ASSERT_EQ(::lchown(middle.c_str(), kNeighbour, kNeighbour), 0);
        failure = "Access to " + middle.string() + " was denied.";
        break;
    case Middle::folderNotMade:
        middle = work / "locked" / "new" / "b.dat";
        failure = "Access to " + middle.string() + " was denied.";
        break;
    case Middle::badLength:
        WriteOwnedFile(middle, "old b", kUser);
        failure = "Invalid Content-Length: 3, 6";
        break;
    }
    if (listed.empty())
        listed = middle.string();
    const std::string middleBefore = ReadFileBytesIfAny(middle);
    WriteOwnedFile(
        work / "norvane.ini",
        ListText(m_server.baseUrl(), {"a.dat\t" + kOldDate, listed + "\t" + kOldDate, "c.dat\t" + kOldDate}),
        kUser);

    const ProgramResult result = RunProgramAs(kUser, work, NORVANE_CLI_PATH, {});

    std::string middleLines = "Checking " + listed + " for updates...\n";
    if (row.middle != Middle::badLength)
        middleLines += "Updating " + listed + "...\n";
    EXPECT_EQ(result.out, "Checking a.dat for updates...\nUpdating a.dat...\n" + middleLines + failure +
                              "\nChecking c.dat for updates...\nUpdating c.dat...\n"
                              "Update completed with one or more errors.\n");
    EXPECT_EQ(result.exitStatus, kCliFailed);
    EXPECT_EQ(ReadFileBytes(work / "a.dat"), kNewBytes);
    EXPECT_EQ(ReadFileBytes(work / "c.dat"), kNewBytes);
    EXPECT_EQ(ReadFileBytesIfAny(middle), middleBefore) << "the middle file stays as it was";
    EXPECT_EQ(ReadFileBytes(privateFile), "the user's own");
    EXPECT_EQ(
        ReadFileBytes(work / "norvane.ini"),
        ListText(m_server.baseUrl(), {"a.dat\t" + kNewDate, listed + "\t" + kOldDate, "c.dat\t" + kNewDate}));
    EXPECT_FALSE(fs::exists(work / "locked" / "new"));
    EXPECT_TRUE(HiddenFilesIn(work).empty());
}

INSTANTIATE_TEST_SUITE_P(Table, PerFileFailureTest,
                         testing::Values(MiddleCase{"AFileTheUserMayNotWrite", Middle::notWritable},
                                         MiddleCase{"ALinkPlantedByANeighbour", Middle::plantedLink},
                                         MiddleCase{"AFolderThatCannotBeMade", Middle::folderNotMade},
                                         MiddleCase{"AMalformedAnswer", Middle::badLength}),
                         [](const testing::TestParamInfo<MiddleCase>& test) { return test.param.name; });

}  // namespace
