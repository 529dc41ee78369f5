// SPDX-License-Identifier: MIT
// Missing folders of a listed path are made when a 200 is about to be
// staged, with the user's umask: the README's example list goes through on
// a first run, and a 304, a 404 or a link's missing target makes none.
#include "tests/support/PrivateMounts.h"
#include "tests/support/WorkFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

namespace fs = std::filesystem;

namespace {

const std::string kDate1 = "Mon, 10 Jul 2006 19:00:00 GMT";

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_old); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_old;
};

mode_t ModeOf(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

using MissingFolderRunTest = WorkFolderTest;

// Copied as the README says and given the server's folder on its first
// line; regions/ and /srv/shared/ do not exist yet.
TEST_F(MissingFolderRunTest, TheReadmeExampleListGoesThroughOnAFirstRun) {
    SmallTmpfs srv("/srv", 1024 * 1024);
    if (!srv.refusal().empty())
        GTEST_SKIP() << "no tmpfs over /srv (" << srv.refusal() << ")";
    const ScopedUmask umask(027);
    const std::string example = ReadFileBytes(NORVANE_EXAMPLE_LIST);
    WriteFileBytes(Ini(), m_server.baseUrl() + "infobases/" + example.substr(example.find('\n')));
    m_server.setHandler(TestHttpServer::ServeFiles({{"/infobases/book1.dat", {"book", kDate1}},
                                                    {"/infobases/north.dat", {"north", kDate1}},
                                                    {"/infobases/prices.dat", {"prices", kDate1}}}));

    EXPECT_EQ(Run(), RunOutcome::Succeeded);

    EXPECT_EQ(m_window.log,
              (Lines{"Checking book1.dat for updates...", "Updating book1.dat...",
                     "Checking regions/north.dat for updates...", "Updating regions/north.dat...",
                     "Checking /srv/shared/prices.dat for updates...", "Updating /srv/shared/prices.dat...",
                     "Update completed successfully!"}));
    EXPECT_EQ(ReadFileBytes(m_dir / "book1.dat"), "book");
    EXPECT_EQ(ReadFileBytes(m_dir / "regions" / "north.dat"), "north");
    EXPECT_EQ(ReadFileBytes("/srv/shared/prices.dat"), "prices");
    EXPECT_EQ(ModeOf(m_dir / "regions"), 0750u) << "0777 less the umask 027";
    EXPECT_EQ(ModeOf("/srv/shared"), 0750u);
    EXPECT_EQ(RunInNewWindow(), (Lines{"Checking book1.dat for updates...", "Infobase is up-to-date.",
                                       "Checking regions/north.dat for updates...", "Infobase is up-to-date.",
                                       "Checking /srv/shared/prices.dat for updates...",
                                       "Infobase is up-to-date.", "Update completed successfully!"}));
}

// Only a 200 makes folders, and only those the listed path names: a
// missing folder behind one of the user's own links is the link's target,
// not the path's, and that file alone fails.
TEST_F(MissingFolderRunTest, OnlyA200MakesFoldersAndOnlyThoseOfThePath) {
    const ScopedUmask umask(022);
    fs::create_directory(m_dir / "real");
    fs::create_directory_symlink("real", m_dir / "to-real");
    fs::create_directory_symlink("gone/deeper", m_dir / "to-gone");
    m_server.setHandler([](const TestHttpServer::Request& r) {
        if (r.target == "/unchanged.dat")
            return TestHttpServer::Reply::Status(304);
        if (r.target == "/missing.dat")
            return TestHttpServer::Reply::Status(404);
        return TestHttpServer::Reply::Ok(r.target, kDate1);
    });
    WriteList({"x/y/z/new.dat\t" + kDate1, "p/q/unchanged.dat\t" + kDate1, "r/missing.dat\t" + kDate1,
               "to-gone/sub/lost.dat\t" + kDate1, "to-real/sub/through.dat\t" + kDate1});

    EXPECT_EQ(Run(), RunOutcome::Failed);

    EXPECT_EQ(
        m_window.log,
        (Lines{"Checking x/y/z/new.dat for updates...", "Updating x/y/z/new.dat...",
               "Checking p/q/unchanged.dat for updates...", "Error: HTTP request returned code 304.",
               "Checking r/missing.dat for updates...", "Error: HTTP request returned code 404.",
               "Checking to-gone/sub/lost.dat for updates...", "Updating to-gone/sub/lost.dat...",
               "an unnamed file contains an invalid path.", "Checking to-real/sub/through.dat for updates...",
               "Updating to-real/sub/through.dat...", "Update completed with one or more errors."}));
    EXPECT_EQ(ReadFileBytes(m_dir / "x" / "y" / "z" / "new.dat"), "/new.dat");
    for (const char* folder : {"x", "x/y", "x/y/z", "real/sub"})
        EXPECT_EQ(ModeOf(m_dir / folder), 0755u) << folder;
    EXPECT_EQ(ReadFileBytes(m_dir / "real" / "sub" / "through.dat"), "/through.dat");
    EXPECT_FALSE(fs::exists(m_dir / "p")) << "a 304 makes no folder";
    EXPECT_FALSE(fs::exists(m_dir / "r")) << "a 404 makes no folder";
    EXPECT_FALSE(fs::exists(m_dir / "gone")) << "a link's missing target is not made";
}

}  // namespace
