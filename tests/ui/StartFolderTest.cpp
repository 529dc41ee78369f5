// SPDX-License-Identifier: MIT
// norvane -C DIR: the folder of the list, entered before anything else.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/StartFolder.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a folder tree to enter, books with old inside it, and makes its root the working
// directory.
class StartFolder : public testing::Test {
protected:
    StartFolder() {
        fs::create_directories(m_dir / "books" / "old");
        // A plain file, for the case where the named path exists but is no directory.
        WriteFileBytes(m_dir / "file", "not a folder");
    }

    TempDir m_dir;
    // Must stay below m_dir: members are built in order of declaration and this one reads
    // m_dir.path(). It is also destroyed first, before the folder itself.
    ScopedCwd m_cwd{m_dir.path()};
};

TEST_F(StartFolder, EachFolderIsEnteredInTurn) {
    // current_path() reports a path with symbolic links resolved, so the expected paths must be
    // resolved as well, in case the temporary folder is reached through a link.
    const fs::path start = fs::canonical(m_dir.path());
    struct Row {
        const char* name;
        std::vector<std::string> args;
        fs::path folder;  // the working directory afterwards
    };
    const Row rows[] = {
        {"none", {"--help", "-x"}, start},
        {"relative", {"-C", "books"}, start / "books"},
        {"absolute", {"--directory", (start / "books").string()}, start / "books"},
        {"joined", {"--directory=books"}, start / "books"},
        {"the second relative to the first", {"-C", "books", "-C", "old"}, start / "books" / "old"},
        {"among other arguments", {"-style", "x", "-C", "books", "--version"}, start / "books"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row starts from the fixture's folder again; otherwise a relative "books" would be
        // looked up inside the folder that the row before had entered.
        const ScopedCwd back(m_dir.path());
        // An empty string means that every folder was entered, or that none was named.
        EXPECT_EQ(EnterStartFolders(row.args), "");
        EXPECT_EQ(fs::current_path(), row.folder);
    }
}

TEST_F(StartFolder, TheToolkitNeverSeesAFolder) {
    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> kept;
    };
    // -reverse and -style are options Qt would act on, but here they are folder names. In the
    // first row the word after -C and the joined form both go, which leaves one argument.
    const Row rows[] = {
        {"only folders", {"norvane", "-C", "-reverse", "--directory=-style"}, {"norvane"}},
        {"mixed",
         {"norvane", "-platform", "offscreen", "--directory", "books", "x"},
         {"norvane", "-platform", "offscreen", "x"}},
        {"a -C that ends the arguments", {"norvane", "-C"}, {"norvane"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // argv needs writable characters, so the row is copied. The pointers refer into texts,
        // which must not grow or change while argv is in use.
        std::vector<std::string> texts = row.args;
        std::vector<char*> argv;
        for (std::string& text : texts)
            argv.push_back(text.data());
        // main() receives its arguments with a null pointer after the last one, and the shortened
        // array must end the same way at its new count.
        argv.push_back(nullptr);
        const int argc = DropFolderArguments(static_cast<int>(texts.size()), argv.data());
        EXPECT_EQ(std::vector<std::string>(argv.begin(), argv.begin() + argc), row.kept);
        EXPECT_EQ(argv[static_cast<std::size_t>(argc)], nullptr);
    }
}

// The real executable; only rows that end before the window would open.
TEST_F(StartFolder, TheProgramSaysWhichFolderItCouldNotEnterAndEndsWithTwo) {
    const std::string version = "norvane " NORVANE_VERSION "\n";
    struct Row {
        const char* name;
        std::vector<std::string> args;
        int exit;
        std::string out;
        std::string err;
    };
    // The failing rows expect nothing on standard output, even where --version comes before the
    // folder: a folder that cannot be entered wins over the answer. A relative folder is resolved
    // against the fixture's folder, which the child process inherits.
    const Row rows[] = {
        {"missing",
         {"-C", "missing"},
         2,
         "",
         "norvane: cannot change to 'missing': No such file or directory\n"},
        {"a file", {"--directory", "file"}, 2, "", "norvane: cannot change to 'file': Not a directory\n"},
        {"missing with --version",
         {"--version", "-C", "missing"},
         2,
         "",
         "norvane: cannot change to 'missing': No such file or directory\n"},
        {"no folder", {"-C"}, 2, "", "norvane: option '-C' needs a folder\n"},
        {"relative with --version", {"-C", "books", "--version"}, 0, version, ""},
        {"absolute with --version",
         {"-C", fs::canonical(m_dir / "books").string(), "--version"},
         0,
         version,
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ProgramResult result = RunProgram(NORVANE_PATH, row.args);
        EXPECT_EQ(result.exitStatus, row.exit);
        EXPECT_EQ(result.out, row.out);
        EXPECT_EQ(result.err, row.err);
    }
    const ProgramResult help = RunProgram(NORVANE_PATH, {"--directory=books", "--help"});
    EXPECT_EQ(help.exitStatus, 0);
    // rfind() with position 0 can match only at the start, so this checks a prefix and leaves the
    // rest of the help text open.
    EXPECT_EQ(help.out.rfind("Usage: norvane [-C DIR", 0), 0u) << help.out;
}

// Root may enter any folder, so the program runs as nobody when the tests run
// as root.
TEST_F(StartFolder, AFolderThatCannotBeEnteredIsRefused) {
    // Others may pass through the outer folder but not list it. That lets the other user get as
    // far as "locked", so the refusal comes from that folder and not from its parent.
    fs::permissions(m_dir.path(), fs::perms::owner_all | fs::perms::others_exec);
    fs::create_directory(m_dir / "locked");
    fs::permissions(m_dir / "locked", fs::perms::none);
    const ProgramResult result = RunProgram(NORVANE_PATH, {"-C", "locked", "--version"}, true);
    // Given back as soon as the program has ended, so the folder can be read and removed during
    // clean-up.
    fs::permissions(m_dir / "locked", fs::perms::owner_all);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "norvane: cannot change to 'locked': Permission denied\n");
}

}  // namespace
