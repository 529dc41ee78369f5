// SPDX-License-Identifier: MIT
#include "tests/support/DropRoot.h"
#include "tests/support/RefusedCalls.h"
#include "tests/support/TempDir.h"
#include "tests/support/WorkFolder.h"
#include "tests/updatelist/ListTestSupport.h"
#include "updatelist/UpdateList.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A list whose file another writer (an editor, a script) changes while a save
// is made. whileSaving runs after the save has read the file, just before
// the new file would take its place, with the attempt's number from 0;
// betweenAttempts where the save would pause before trying again.
class ListEditedWhileSaving : public CUpdateList {
public:
    explicit ListEditedWhileSaving(IUpdateLog& log) : CUpdateList(log) {}
    std::function<void(int)> whileSaving = [](int) {};
    std::function<void()> betweenAttempts = [] {};
    int attempts = 1;

protected:
    void WhileSaving() override { whileSaving(attempts - 1); }
    void WaitBeforeNextAttempt() override {
        ++attempts;
        betweenAttempts();
    }
};

void ReplaceByRename(const fs::path& file, const std::string& bytes) {
    WriteFileBytes(file.string() + ".edit", bytes);
    fs::rename(file.string() + ".edit", file);
}

// Whether the file system under file gives read leases, which hold an
// editor's write back until a save is done with the file.
bool GivesLeases(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    const bool leased = fd >= 0 && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    if (fd >= 0)
        ::close(fd);
    return leased;
}

constexpr const char* kLoaded = "B\r\na\tD1\r\nb\tD1\r\n";

class SaveWhileEdited : public WorkFolderTest {
protected:
    void SetUp() override {
        WriteFileBytes(Ini(), kLoaded);
        ASSERT_TRUE(m_edited.LoadUpdateList());
        m_edited.m_items[0]->m_strDate = "D2";
    }

    // Saves a's new date; the other writer's change and the date must both
    // be in the file afterwards, and discarded attempts leave nothing behind.
    void ExpectSaved(const std::string& saved, int attempts) {
        EXPECT_TRUE(m_edited.SaveUpdateList(*m_edited.m_items[0]));
        EXPECT_EQ(ReadFileBytes(Ini()), saved);
        EXPECT_EQ(m_edited.attempts, attempts);
        EXPECT_EQ(m_window.log, std::vector<std::string>{});
        EXPECT_EQ(NamesIn(m_dir.path()), std::vector<std::string>{"norvane.ini"});
    }

    ListEditedWhileSaving m_edited{m_window};
};

ino_t InodeOf(const fs::path& file) {
    struct stat status {};
    return ::lstat(file.c_str(), &status) == 0 ? status.st_ino : 0;
}

// The editor's rename comes after the save last looked at the list, just
// before its new file takes the name: the two swap names, the editor's file
// comes out instead of the list read, and goes back, itself, under its name.
TEST_F(SaveWhileEdited, ListReplacedByRenameIsSavedAgainWithTheEdit) {
    ino_t edited = 0;
    m_edited.whileSaving = [&](int attempt) {
        if (attempt != 0)
            return;
        ReplaceByRename(Ini(), "B\r\na\tD1\r\nb\tD1\r\nc\tX\r\n");
        edited = InodeOf(Ini());
    };
    m_edited.betweenAttempts = [&] {
        EXPECT_EQ(InodeOf(Ini()), edited) << "the editor's own file is back under the name";
        EXPECT_EQ(NamesIn(m_dir.path()), std::vector<std::string>{"norvane.ini"});
    };
    ExpectSaved("B\r\na\tD2\r\nb\tD1\r\nc\tX\r\n", 2);
}

// An editor that opens the list to write it in place while the save holds
// it is held back until the save lets go, and the save is made again over
// what the editor wrote.
TEST_F(SaveWhileEdited, WriterArrivingDuringTheSaveWaitsAndIsKept) {
    if (!GivesLeases(Ini()))
        GTEST_SKIP() << "no read leases on this file system";
    m_edited.whileSaving = [this](int attempt) {
        if (attempt != 0)
            return;
        errno = 0;
        EXPECT_LT(::open(Ini().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC), 0);
        EXPECT_EQ(errno, EWOULDBLOCK) << "held back while the save holds the list";
    };
    const ino_t read = InodeOf(Ini());
    m_edited.betweenAttempts = [&] {
        // Swapped back: the waiting writer's open lands on the list, not on
        // a file that has lost its name.
        EXPECT_EQ(InodeOf(Ini()), read);
        EXPECT_EQ(NamesIn(m_dir.path()), std::vector<std::string>{"norvane.ini"});
        const int fd = ::open(Ini().c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "E9", 2, 11), 2);
        ::close(fd);
    };
    ExpectSaved("B\r\na\tD2\r\nb\tE9\r\n", 2);
}

// A file system that cannot swap names (renameat2 refused with EINVAL, as
// vfat and some network file systems answer) still saves: the check comes
// just before a plain rename, so an editor's rename made before it is
// found and the save made again over it.
TEST_F(SaveWhileEdited, WithoutExchangeTheCheckBeforeTheRenameKeepsAnEarlierEdit) {
    const ChildOutcome outcome = RunInChild([&](const RefuseCalls& refuse) -> std::string {
        refuse({{SYS_renameat2, EINVAL}});
        m_edited.whileSaving = [&](int attempt) {
            if (attempt == 0)
                ReplaceByRename(Ini(), "B\r\na\tD1\r\nb\tD1\r\nc\tX\r\n");
        };
        if (!m_edited.SaveUpdateList(*m_edited.m_items[0]))
            return "the save failed";
        const auto names = NamesIn(m_dir.path());
        return ReadFileBytes(Ini()) + "|" + std::to_string(m_edited.attempts) + "|" +
               std::to_string(names.size());
    });
    if (!outcome.refusal.empty())
        GTEST_SKIP() << outcome.refusal;
    EXPECT_EQ(outcome.text, "B\r\na\tD2\r\nb\tD1\r\nc\tX\r\n|2|1");
}

// The same as a user without root's power to take a lease on any file: the
// lease on the user's own list still holds the editor back.
TEST_F(SaveWhileEdited, WriterIsHeldBackForAnUnprivilegedUserToo) {
    if (!GivesLeases(Ini()))
        GTEST_SKIP() << "no read leases on this file system";
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(Ini().c_str(), kNobody, kNobody), 0);
    }
    bool heldBack = false;
    m_edited.whileSaving = [&](int attempt) {
        if (attempt == 0)
            heldBack = ::open(Ini().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC) < 0 && errno == EWOULDBLOCK;
    };
    const int attempts = RunUnprivileged(m_dir.path(), [&] {
        if (!m_edited.SaveUpdateList(*m_edited.m_items[0]))
            return -2;
        return heldBack ? m_edited.attempts : -3;
    });
    EXPECT_EQ(attempts, 2) << "the writer was held back and the save made again";
    EXPECT_EQ(ReadFileBytes(Ini()), "B\r\na\tD2\r\nb\tD1\r\n");
}

// An editor halfway through writing the list in place when the save comes:
// the save must not take the half for the list.
TEST_F(SaveWhileEdited, ListHalfWrittenInPlaceIsNotTakenForTheList) {
    if (!GivesLeases(Ini()))
        GTEST_SKIP() << "no read leases on this file system";
    const int fd = ::open(Ini().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string text = "B\r\na\tD1\r\nb\tD1\r\nc\tX\r\n";
    ASSERT_EQ(::write(fd, text.data(), 10), 10);
    m_edited.betweenAttempts = [&] {
        ASSERT_EQ(::write(fd, text.data() + 10, text.size() - 10), static_cast<ssize_t>(text.size() - 10));
        ::close(fd);
    };
    ExpectSaved("B\r\na\tD2\r\nb\tD1\r\nc\tX\r\n", 2);
}

// A list that changes at every attempt fails the save with one line and is
// left as the other writer made it; the date is owed to the next save.
TEST_F(SaveWhileEdited, ListThatKeepsChangingFailsTheSaveAndOwesTheDate) {
    std::string edited = kLoaded;
    m_edited.whileSaving = [&](int attempt) {
        edited += "n" + std::to_string(attempt) + "\r\n";
        ReplaceByRename(Ini(), edited);
    };
    EXPECT_FALSE(m_edited.SaveUpdateList(*m_edited.m_items[0]));
    EXPECT_EQ(ReadFileBytes(Ini()), edited);
    EXPECT_EQ(m_window.log,
              std::vector<std::string>{"A sharing violation occurred while accessing norvane.ini."});
    EXPECT_EQ(NamesIn(m_dir.path()), std::vector<std::string>{"norvane.ini"});

    m_edited.whileSaving = [](int) {};
    m_edited.m_items[1]->m_strDate = "D3";
    EXPECT_TRUE(m_edited.SaveUpdateList(*m_edited.m_items[1]));
    EXPECT_EQ(ReadFileBytes(Ini()), edited.replace(5, 2, "D2").replace(11, 2, "D3"));
}

}  // namespace
