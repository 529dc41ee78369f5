// SPDX-License-Identifier: MIT
// A lock file planted by another user where runs once took their lock, in
// the list's sticky folder: norvane-cli, run as the list's owner with a
// runtime folder of his own, takes its lock there and is never blocked, and
// what the other user planted stays as he left it.
#include "tests/fault/FaultSupport.h"
#include "tests/support/ProgramRun.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <ostream>

namespace fs = std::filesystem;

namespace {

constexpr uid_t kUser = 64131;       // owns the list and runs the program
constexpr uid_t kNeighbour = 64132;  // shares the sticky folder
const std::string kNewDate = "Tue, 11 Jul 2006 08:30:00 GMT";

struct PlantCase {
    const char* name;
    std::function<void(const fs::path&)> plant;
};
void PrintTo(const PlantCase& row, std::ostream* out) {
    *out << row.name;
}

// Sets an environment variable for the scope, for the programs it starts.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

void MakeFolder(const fs::path& folder, uid_t owner, mode_t mode) {
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
}

class PlantedLockTest : public FaultRunTest, public testing::WithParamInterface<PlantCase> {};

TEST_P(PlantedLockTest, BlocksNoRunOfTheListsOwner) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's files and runs under other uids need root";
    m_server.setHandler([](const TestHttpServer::Request&) { return Reply::Ok("server's bytes", kNewDate); });
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
    MakeFolder(m_dir / "shared", 0, 01777);
    MakeFolder(m_dir / "runtime", kUser, 0700);
    const fs::path list = m_dir / "shared" / "norvane.ini";
    WriteFileBytes(list, ListText(m_server.baseUrl(), {"a.dat"}));
    ASSERT_EQ(::chown(list.c_str(), kUser, kUser), 0);
    const fs::path planted = m_dir / "shared" / ".norvane.lock";
    GetParam().plant(planted);
    ASSERT_EQ(::lchown(planted.c_str(), kNeighbour, kNeighbour), 0);
    const ScopedVariable runtime("XDG_RUNTIME_DIR", (m_dir / "runtime").string());

    const ProgramResult run = RunProgramAs(kUser, m_dir / "shared", NORVANE_CLI_PATH, {});

    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.out, "Checking a.dat for updates...\nUpdating a.dat...\nUpdate completed successfully!\n");
    EXPECT_EQ(ReadFileBytes(m_dir / "shared" / "a.dat"), "server's bytes");
    struct stat left {};
    ASSERT_EQ(::lstat(planted.c_str(), &left), 0) << "what is not ours is left alone";
    EXPECT_EQ(left.st_uid, kNeighbour);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlantedLockTest,
    testing::Values(PlantCase{"EmptyFile", [](const fs::path& at) { WriteFileBytes(at, ""); }},
                    PlantCase{"Fifo", [](const fs::path& at) { ::mkfifo(at.c_str(), 0600); }},
                    PlantCase{"Folder", [](const fs::path& at) { fs::create_directory(at); }},
                    PlantCase{"Link", [](const fs::path& at) { fs::create_symlink("norvane.ini", at); }}),
    [](const testing::TestParamInfo<PlantCase>& test) { return test.param.name; });

}  // namespace
