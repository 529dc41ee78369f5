// SPDX-License-Identifier: MIT
// Local paths resolved part by part: where a path ends, which links on the
// way are followed, and, as two users, that another user's links, planted
// at a folder on the way or swapped in while a run resolves the path, never
// send a write into a private file.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "failure/Exceptions.h"
#include "platform/FilePaths.h"
#include "platform/LocalFileFolder.h"
#include "platform/PathWalk.h"
#include "platform/StagingFile.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kUser = 64111;       // whose files are at stake
constexpr uid_t kNeighbour = 64112;  // shares a folder with the user
constexpr gid_t kTeam = 64113;       // the group the two share

bool SameFolder(int fd, const fs::path& folder) {
    struct stat opened {};
    struct stat expected {};
    return ::fstat(fd, &opened) == 0 && ::stat(folder.c_str(), &expected) == 0 &&
           opened.st_dev == expected.st_dev && opened.st_ino == expected.st_ino;
}

struct WalkCase {
    const char* name;
    std::string path;
    std::string folder;  // under the test folder; empty for a failure
    std::string last;
    std::string shown;
    int error;
    bool folderMissing;
};
void PrintTo(const WalkCase& row, std::ostream* out) {
    *out << row.name;
}

class PathWalk : public testing::TestWithParam<WalkCase> {};

TEST_P(PathWalk, EndsWhereTheKernelWouldAndShowsLastPartLinksFollowed) {
    const WalkCase& row = GetParam();
    TempDir dir;
    const ScopedCwd cwd(dir.path());
    fs::create_directories(dir / "real" / "deeper");
    WriteFileBytes(dir / "real" / "file.dat", "x");
    WriteFileBytes(dir / "plain", "x");
    fs::create_directory_symlink("real", dir / "to-folder");
    fs::create_symlink("real/file.dat", dir / "to-file");
    fs::create_symlink("to-file", dir / "to-link");
    fs::create_symlink("../file.dat", dir / "real" / "deeper" / "up");
    fs::create_symlink((dir / "real").string(), dir / "absolute");
    fs::create_symlink("loop", dir / "loop");

    FileInFolder walked;
    const CWalkFailure failure = WalkToLastPart(row.path, LastLinkRule::protectedLinks, walked);

    EXPECT_EQ(failure.error, row.error);
    EXPECT_EQ(failure.folderMissing, row.folderMissing);
    EXPECT_FALSE(failure.linkRefused);
    if (row.error == 0) {
        EXPECT_TRUE(SameFolder(walked.folder.get(), dir / row.folder));
        EXPECT_EQ(walked.name, row.last);
        EXPECT_EQ(walked.path, row.shown);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PathWalk,
    testing::Values(WalkCase{"PlainFile", "real/file.dat", "real", "file.dat", "real/file.dat", 0, false},
                    WalkCase{"MissingLastPart", "real/new.dat", "real", "new.dat", "real/new.dat", 0, false},
                    WalkCase{"FolderLinkOnTheWay", "to-folder/file.dat", "real", "file.dat",
                             "to-folder/file.dat", 0, false},
                    WalkCase{"LinkAtTheEnd", "to-file", "real", "file.dat", "real/file.dat", 0, false},
                    WalkCase{"ChainAtTheEnd", "to-link", "real", "file.dat", "real/file.dat", 0, false},
                    WalkCase{"RelativeToTheLinksFolder", "real/deeper/up", "real", "file.dat",
                             "real/deeper/../file.dat", 0, false},
                    WalkCase{"AbsoluteTargetOnTheWay", "absolute/deeper/x", "real/deeper", "x",
                             "absolute/deeper/x", 0, false},
                    WalkCase{"DotsAndDoubleSlashes", "real/./deeper/..//file.dat", "real", "file.dat",
                             "real/./deeper/..//file.dat", 0, false},
                    WalkCase{"MissingFolder", "nowhere/a.dat", "", "", "", ENOENT, true},
                    WalkCase{"FileAsFolder", "plain/a.dat", "", "", "", ENOTDIR, true},
                    WalkCase{"Loop", "loop", "", "", "", ELOOP, true},
                    WalkCase{"NamesAFolder", "real/", "", "", "", EISDIR, true}),
    [](const testing::TestParamInfo<WalkCase>& test) { return test.param.name; });

TEST(PathWalkFolder, WalksEveryPartAndRefusesAFile) {
    TempDir dir;
    const ScopedCwd cwd(dir.path());
    fs::create_directories(dir / "real" / "deeper");
    WriteFileBytes(dir / "plain", "x");
    fs::create_directory_symlink("real", dir / "to-folder");
    UniqueFd folder;
    EXPECT_EQ(WalkToFolder("to-folder/deeper/", folder).error, 0);
    EXPECT_TRUE(SameFolder(folder.get(), dir / "real" / "deeper"));
    EXPECT_EQ(WalkToFolder("to-folder", folder).error, 0);
    EXPECT_TRUE(SameFolder(folder.get(), dir / "real"));
    EXPECT_EQ(WalkToFolder("plain", folder).error, ENOTDIR);
    EXPECT_EQ(WalkToFolder("", folder).error, ENOENT);
}

// Missing folders of a path are made as mkdir makes them, 0777 less the
// umask, through links the rule allows; never a part of a link's target,
// which is not the path's to make.
TEST(PathWalkCreating, MakesOnlyTheMissingFoldersThePathNames) {
    TempDir dir;
    const ScopedCwd cwd(dir.path());
    fs::create_directory(dir / "real");
    WriteFileBytes(dir / "plain", "x");
    fs::create_directory_symlink("real", dir / "to-real");
    fs::create_directory_symlink("gone/deeper", dir / "to-gone");
    fs::create_symlink("elsewhere/a.dat", dir / "to-elsewhere");
    const mode_t oldMask = ::umask(027);

    FileInFolder walked;
    const CWalkFailure nested = WalkCreatingFolders("a/b/c/x.dat", walked);
    const CWalkFailure throughLink =
        WalkCreatingFolders((dir / "to-real" / "new" / "y.dat").string(), walked);
    const CWalkFailure linkTarget = WalkCreatingFolders("to-gone/sub/z.dat", walked);
    const CWalkFailure lastPartTarget = WalkCreatingFolders("to-elsewhere", walked);
    const CWalkFailure fileOnTheWay = WalkCreatingFolders("plain/sub/z.dat", walked);
    ::umask(oldMask);

    EXPECT_EQ(nested.error, 0);
    for (const char* folder : {"a", "a/b", "a/b/c"}) {
        struct stat status {};
        ASSERT_EQ(::lstat((dir / folder).c_str(), &status), 0) << folder;
        EXPECT_TRUE(S_ISDIR(status.st_mode)) << folder;
        EXPECT_EQ(status.st_mode & 07777, 0750u) << folder << ": 0777 less the umask 027";
    }
    EXPECT_FALSE(fs::exists(dir / "a" / "b" / "c" / "x.dat")) << "the file itself is not made";
    EXPECT_EQ(throughLink.error, 0);
    EXPECT_TRUE(fs::is_directory(dir / "real" / "new"));
    EXPECT_EQ(linkTarget.error, ENOENT);
    EXPECT_TRUE(linkTarget.folderMissing);
    EXPECT_FALSE(linkTarget.folderNotMade);
    EXPECT_EQ(lastPartTarget.error, ENOENT);
    EXPECT_EQ(fileOnTheWay.error, ENOTDIR);
    EXPECT_EQ(NamesIn(dir.path()),
              (std::vector<std::string>{"a", "plain", "real", "to-elsewhere", "to-gone", "to-real"}))
        << "nothing made outside the paths";
}

// Gives up root for uid, keeping only the shared group, in a child.
bool BecomeInChild(uid_t uid) {
    const gid_t team = kTeam;
    return ::setgroups(1, &team) == 0 && ::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0;
}

// Runs body in a child as uid; its exit status, -1 when it did not exit.
int RunAs(uid_t uid, const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(uid == 0 || BecomeInChild(uid) ? body() : 126);
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

void Own(const fs::path& path, uid_t uid, gid_t gid, mode_t mode) {
    ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0) << path;
    if (!fs::is_symlink(path)) {
        ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    }
}

// A write through the path, as a download makes it: the outcome's text, or
// "written".
std::string WriteThrough(const std::string& path) {
    try {
        CStagingFile staging;
        staging.Create(path);
        staging.Write("a download", 10);
        staging.Close();
        staging.ReplaceLocalFile();
        return "written";
    } catch (const CFileException& failure) {
        char text[256] = {};
        failure.GetFailureText(text, sizeof text);
        return text;
    }
}

enum class SharedFolder { sticky, teamGroup };

struct Shared {
    SharedFolder kind;
    uid_t victim;
};
void PrintTo(const Shared& row, std::ostream* out) {
    *out << (row.kind == SharedFolder::sticky ? "Sticky" : "TeamGroup")
         << (row.victim == 0 ? "AsRoot" : "AsUser");
}

// The user's private folder and file, a folder of the user's own, and the
// shared folder, sticky and world-writable or set-gid and writable by the
// team, where the neighbour plants links to the private ones.
class SharedFolderLinks : public testing::TestWithParam<Shared> {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "other users' files and runs under other uids need root";
        const Shared& row = GetParam();
        m_victim = row.victim;
        Own(m_dir.path(), 0, 0, 0755);
        fs::create_directory(m_dir / "private");
        WriteFileBytes(m_dir / "private" / "secret.dat", "secret");
        Own(m_dir / "private" / "secret.dat", m_victim, m_victim, 0600);
        Own(m_dir / "private", m_victim, m_victim, 0700);
        fs::create_directory(m_dir / "shared");
        if (row.kind == SharedFolder::sticky)
            Own(m_dir / "shared", 0, 0, 01777);
        else
            Own(m_dir / "shared", 0, kTeam, 02775);
    }

    // The neighbour's link at name in the shared folder.
    void Plant(const std::string& name, const fs::path& target) {
        fs::create_symlink(target, m_dir / "shared" / name);
        Own(m_dir / "shared" / name, kNeighbour, kTeam, 0);
    }

    void Race(const std::string& name, const std::string& swapped, const std::string& path);

    void ExpectPrivateUntouched() {
        EXPECT_EQ(ReadFileBytes(m_dir / "private" / "secret.dat"), "secret");
        EXPECT_EQ(NamesIn(m_dir / "private"), std::vector<std::string>{"secret.dat"});
    }

    TempDir m_dir;
    uid_t m_victim = 0;
};

// A list naming shared/sub/secret.dat, where the neighbour made sub a link
// to the private folder: refused, naming the local file.
TEST_P(SharedFolderLinks, PlantedFolderLinkOnTheWayIsRefused) {
    Plant("sub", m_dir / "private");
    const std::string path = (m_dir / "shared" / "sub" / "secret.dat").string();

    const int status =
        RunAs(m_victim, [&] { return WriteThrough(path) == "Access to " + path + " was denied." ? 0 : 1; });

    EXPECT_EQ(status, 0);
    ExpectPrivateUntouched();
}

// Making the missing folders after a planted folder link refuses the link,
// and makes nothing in the folder it points at.
TEST_P(SharedFolderLinks, PlantedFolderLinkOnTheWayGetsNoFoldersMadeBehindIt) {
    Plant("sub", m_dir / "private");
    const std::string path = (m_dir / "shared" / "sub" / "new" / "deeper" / "x.dat").string();

    const int status = RunAs(m_victim, [&] {
        FileInFolder walked;
        const CWalkFailure failure = WalkCreatingFolders(path, walked);
        return failure.linkRefused && failure.error == EACCES ? 0 : 1;
    });

    EXPECT_EQ(status, 0);
    ExpectPrivateUntouched();
}

// The neighbour's own folder where the list names one: moved aside and
// replaced by his (the team's set-gid folder lets him), or made before the
// user's first run made it (a sticky folder lets him). Inside, his link to
// the private file at the last part, or one more folder of his on the way:
// the walk never steps into his folder, so none of it is followed, nothing
// is made in it, and no write reaches the private file.
class NeighboursFolder : public SharedFolderLinks {};

TEST_P(NeighboursFolder, IsNeverSteppedInto) {
    const fs::path reports = m_dir / "shared" / "reports";
    fs::create_directories(reports / "deeper");
    fs::create_symlink(m_dir / "private" / "secret.dat", reports / "q1.dat");
    fs::create_symlink(m_dir / "private" / "secret.dat", reports / "deeper" / "q1.dat");
    fs::create_directory_symlink(m_dir / "private", reports / "to-private");
    for (const fs::path& his : {reports / "q1.dat", reports / "deeper" / "q1.dat", reports / "to-private"})
        Own(his, kNeighbour, kTeam, 0);
    Own(reports / "deeper", kNeighbour, kTeam, 0777);
    Own(reports, kNeighbour, kTeam, 0777);

    for (const char* under :
         {"q1.dat", "deeper/q1.dat", "to-private/secret.dat", "new/x.dat", "to-private/new/x.dat"}) {
        SCOPED_TRACE(under);
        const std::string path = (reports / under).string();
        const int status = RunAs(m_victim, [&] {
            if (WriteThrough(path) != "Access to " + path + " was denied.")
                return 1;
            FileInFolder walked;
            const CWalkFailure failure = WalkCreatingFolders(path, walked);
            return failure.linkRefused && failure.error == EACCES ? 0 : 2;
        });
        EXPECT_EQ(status, 0);
    }
    ExpectPrivateUntouched();
    EXPECT_EQ(NamesIn(reports), (std::vector<std::string>{"deeper", "q1.dat", "to-private"}))
        << "nothing made in his folder";
}

// The user's own folder there, and root's, are stepped into as before.
TEST_P(SharedFolderLinks, OwnAndRootsFoldersAreSteppedInto) {
    fs::create_directory(m_dir / "shared" / "mine");
    Own(m_dir / "shared" / "mine", m_victim, m_victim, 0755);
    fs::create_directory(m_dir / "shared" / "roots");
    Own(m_dir / "shared" / "roots", 0, 0, 0777);
    for (const char* folder : {"mine", "roots"}) {
        const std::string path = (m_dir / "shared" / folder / "new" / "x.dat").string();
        EXPECT_EQ(RunAs(m_victim, [&] { return WriteThrough(path) == "written" ? 0 : 1; }), 0) << folder;
    }
}

// The neighbour swaps two names in the shared folder as fast as he can
// (renameat2 with RENAME_EXCHANGE): a link to the private file with a name
// the user writes through, or a link to the private folder with a folder on
// the way. In the team's folder the name the user writes through is the
// user's own link to a file of the user's; in the sticky one, where the
// neighbour cannot move the user's names, it is his own file, read-only so
// that the runs refuse it rather than replace it. Whatever the
// user meets, no write lands in the private folder. The window between a
// check and its use is short, so each race is run many times.
void SharedFolderLinks::Race(const std::string& name, const std::string& swapped, const std::string& path) {
    const fs::path shared = m_dir / "shared";
    int ready[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t racer = ::fork();
    if (racer == 0) {
        if (!BecomeInChild(kNeighbour))
            ::_exit(126);
        for (bool told = false;;) {
            if (::renameat2(AT_FDCWD, (shared / name).c_str(), AT_FDCWD, (shared / swapped).c_str(),
                            RENAME_EXCHANGE) == 0 &&
                !told) {
                told = true;
                if (::write(ready[1], "x", 1) != 1)
                    ::_exit(125);
            }
        }
    }
    ASSERT_GT(racer, 0);
    ::close(ready[1]);
    char byte = 0;
    const bool racing = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);

    const int status = RunAs(m_victim, [&] {
        for (int attempt = 0; attempt < 2000; ++attempt)
            WriteThrough(path);
        return 0;
    });

    ::kill(racer, SIGKILL);
    int racerStatus = 0;
    ::waitpid(racer, &racerStatus, 0);
    ASSERT_TRUE(racing) << "the neighbour could not swap the names";
    EXPECT_TRUE(WIFSIGNALED(racerStatus)) << "the neighbour swapped until the end";
    EXPECT_EQ(status, 0);
    ExpectPrivateUntouched();
}

TEST_P(SharedFolderLinks, SwappedLastPartNeverSendsAWriteIntoThePrivateFile) {
    const fs::path shared = m_dir / "shared";
    fs::create_directory(m_dir / "mine");
    WriteFileBytes(m_dir / "mine" / "mine.dat", "mine");
    Own(m_dir / "mine" / "mine.dat", m_victim, m_victim, 0644);
    Own(m_dir / "mine", m_victim, m_victim, 0755);
    if (GetParam().kind == SharedFolder::teamGroup) {
        fs::create_symlink(m_dir / "mine" / "mine.dat", shared / "a.dat");
        Own(shared / "a.dat", m_victim, kTeam, 0);
    } else {
        // Read-only, so that no run replaces it and ends the swaps.
        WriteFileBytes(shared / "a.dat", "neighbour's");
        Own(shared / "a.dat", kNeighbour, kTeam, 0444);
    }
    Plant("b.dat", m_dir / "private" / "secret.dat");
    Race("a.dat", "b.dat", (shared / "a.dat").string());
}

TEST_P(SharedFolderLinks, SwappedFolderOnTheWayNeverSendsAWriteIntoThePrivateFolder) {
    const fs::path shared = m_dir / "shared";
    fs::create_directory(shared / "sub");
    Own(shared / "sub", kNeighbour, kTeam, 0777);
    Plant("sub2", m_dir / "private");
    Race("sub", "sub2", (shared / "sub" / "secret.dat").string());
}

INSTANTIATE_TEST_SUITE_P(Table, SharedFolderLinks,
                         testing::Values(Shared{SharedFolder::sticky, 0}, Shared{SharedFolder::sticky, kUser},
                                         Shared{SharedFolder::teamGroup, 0},
                                         Shared{SharedFolder::teamGroup, kUser}),
                         [](const testing::TestParamInfo<Shared>& test) {
                             std::string name;
                             name += test.param.kind == SharedFolder::sticky ? "Sticky" : "TeamGroup";
                             name += test.param.victim == 0 ? "AsRoot" : "AsUser";
                             return name;
                         });

INSTANTIATE_TEST_SUITE_P(Table, NeighboursFolder,
                         testing::Values(Shared{SharedFolder::sticky, 0}, Shared{SharedFolder::sticky, kUser},
                                         Shared{SharedFolder::teamGroup, 0},
                                         Shared{SharedFolder::teamGroup, kUser}),
                         [](const testing::TestParamInfo<Shared>& test) {
                             std::string name;
                             name += test.param.kind == SharedFolder::sticky ? "Sticky" : "TeamGroup";
                             name += test.param.victim == 0 ? "AsRoot" : "AsUser";
                             return name;
                         });

}  // namespace
