// SPDX-License-Identifier: MIT
// Links at a listed path, planted by another user or not, as the running
// user meets them: norvane-cli, run under an unprivileged uid, follows a link
// only where the kernel's protected-links rule would (the link is ours, or
// the folder owner's), and never steps into another user's folder from one
// of root's or its own, so a folder owner's link is reached only from a
// folder of his; elsewhere the item fails and the file the link points at,
// which belongs to the user running the program, is neither written nor
// created.
#include "tests/fault/FaultSupport.h"
#include "tests/support/HiddenFiles.h"
#include "tests/support/ProgramRun.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ostream>

namespace fs = std::filesystem;

namespace {

constexpr uid_t kUser = 64101;       // runs the program
constexpr uid_t kNeighbour = 64102;  // shares the folder
const std::string kOldDate = "Mon, 10 Jul 2006 19:00:00 GMT";
const std::string kNewDate = "Tue, 11 Jul 2006 08:30:00 GMT";

// The line of a refused link: it names the local file.
std::string Denied(const fs::path& listed) {
    return "Access to " + listed.string() + " was denied.";
}

struct LinkCase {
    const char* name;
    uid_t linkOwner;
    uid_t folderOwner;  // of the sticky, world-writable folder the link is in
    bool dangling;      // points at a file that does not exist yet
    bool followed;
};
void PrintTo(const LinkCase& row, std::ostream* out) {
    *out << row.name;
}

// norvane-cli in folder as uid, with no other groups; its standard output.
std::string RunCliAs(uid_t uid, const fs::path& folder) {
    return RunProgramAs(uid, folder, NORVANE_CLI_PATH, {}).out;
}

void MakeFolder(const fs::path& folder, uid_t owner, mode_t mode) {
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
}

class PlantedLinkTest : public FaultRunTest, public testing::WithParamInterface<LinkCase> {};

TEST_P(PlantedLinkTest, IsFollowedOnlyWhereTheProtectedLinksRuleAllows) {
    const LinkCase& row = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "other users' links and runs under other uids need root";
    m_server.setHandler([](const TestHttpServer::Request&) { return Reply::Ok("server's bytes", kNewDate); });
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
    MakeFolder(m_dir / "home", kUser, 0700);
    MakeFolder(m_dir / "shared", row.folderOwner, 01777);
    MakeFolder(m_dir / "work", kUser, 0755);

    const fs::path victim = m_dir / "home" / (row.dangling ? "autostart.desktop" : "private.txt");
    if (!row.dangling) {
        WriteFileBytes(victim, "the user's own");
        ASSERT_EQ(::chown(victim.c_str(), kUser, kUser), 0);
    }
    const fs::path listed = m_dir / "shared" / "a.dat";
    fs::create_symlink(victim, listed);
    ASSERT_EQ(::lchown(listed.c_str(), row.linkOwner, row.linkOwner), 0);
    WriteFileBytes(m_dir / "work" / "norvane.ini",
                   ListText(m_server.baseUrl(), {listed.string() + "\t" + kOldDate}));
    ASSERT_EQ(::chown((m_dir / "work" / "norvane.ini").c_str(), kUser, kUser), 0);

    const std::string out = RunCliAs(kUser, m_dir / "work");

    if (row.followed) {
        EXPECT_EQ(out, "Checking " + listed.string() + " for updates...\nUpdating " + listed.string() +
                           "...\nUpdate completed successfully!\n");
        EXPECT_EQ(ReadFileBytes(victim), "server's bytes");
    } else {
        EXPECT_EQ(out, "Checking " + listed.string() + " for updates...\nUpdating " + listed.string() +
                           "...\n" + Denied(listed) + "\nUpdate completed with one or more errors.\n");
        if (row.dangling) {
            EXPECT_FALSE(fs::exists(victim)) << "nothing created where the link points";
        } else {
            EXPECT_EQ(ReadFileBytes(victim), "the user's own");
        }
        EXPECT_TRUE(fs::is_symlink(listed)) << "the neighbour's link is left alone";
    }
    EXPECT_TRUE(HiddenFilesIn(m_dir / "shared").empty());
    EXPECT_TRUE(HiddenFilesIn(m_dir / "home").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlantedLinkTest,
    testing::Values(LinkCase{"AnotherUsersInAStickyFolder", kNeighbour, 0, false, false},
                    LinkCase{"AnotherUsersDanglingInAStickyFolder", kNeighbour, 0, true, false},
                    LinkCase{"TheFolderOwnersInHisFolder", kNeighbour, kNeighbour, false, false},
                    LinkCase{"Ours", kUser, 0, false, true}, LinkCase{"OursDangling", kUser, 0, true, true}),
    [](const testing::TestParamInfo<LinkCase>& test) { return test.param.name; });

// A link one level up: the list names shared/sub/secret.dat, and the
// neighbour made sub a link to the user's private folder. The run refuses
// the item, as the user and as root, and the private file stays.
class PlantedFolderLinkTest : public FaultRunTest, public testing::WithParamInterface<uid_t> {};

TEST_P(PlantedFolderLinkTest, IsNotFollowedOnTheWay) {
    const uid_t user = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "other users' links and runs under other uids need root";
    m_server.setHandler([](const TestHttpServer::Request&) { return Reply::Ok("server's bytes", kNewDate); });
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
    MakeFolder(m_dir / "home", user, 0700);
    MakeFolder(m_dir / "shared", 0, 01777);
    MakeFolder(m_dir / "work", user, 0755);
    const fs::path secret = m_dir / "home" / "secret.dat";
    WriteFileBytes(secret, "the user's own");
    ASSERT_EQ(::chown(secret.c_str(), user, user), 0);
    fs::create_directory_symlink(m_dir / "home", m_dir / "shared" / "sub");
    ASSERT_EQ(::lchown((m_dir / "shared" / "sub").c_str(), kNeighbour, kNeighbour), 0);
    const fs::path listed = m_dir / "shared" / "sub" / "secret.dat";
    WriteFileBytes(m_dir / "work" / "norvane.ini",
                   ListText(m_server.baseUrl(), {listed.string() + "\t" + kOldDate}));
    ASSERT_EQ(::chown((m_dir / "work" / "norvane.ini").c_str(), user, user), 0);

    const std::string out = RunCliAs(user, m_dir / "work");

    EXPECT_EQ(out, "Checking " + listed.string() + " for updates...\nUpdating " + listed.string() + "...\n" +
                       Denied(listed) + "\nUpdate completed with one or more errors.\n");
    EXPECT_EQ(ReadFileBytes(secret), "the user's own");
    EXPECT_EQ(NamesIn(m_dir / "home"), std::vector<std::string>{"secret.dat"});
}

INSTANTIATE_TEST_SUITE_P(Users, PlantedFolderLinkTest, testing::Values(kUser, uid_t{0}),
                         [](const testing::TestParamInfo<uid_t>& test) {
                             return std::string(test.param == 0 ? "AsRoot" : "AsUser");
                         });

}  // namespace
