// SPDX-License-Identifier: MIT
#include "tests/support/WorkFolder.h"
#include "tests/updatelist/ListTestSupport.h"
#include "updatelist/FileDateText.h"
#include "updatelist/ListFileReader.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Checks CUpdateList::LoadUpdateList on real norvane.ini files: the return value, the lines logged
// to the window, the base URL and the items. The first table covers how bytes become a base URL
// and path and date pairs, and a smaller suite the date looked up for a line without TAB. The
// failure tests cover files that cannot or must not be read. The ownership table prepares owners,
// modes, ACLs and links around a list with valid content, so that only these decide whether it
// loads; it needs root, and is skipped otherwise.
struct LoadCase {
    const char* name;
    // A std::string and not a C string, because one row holds a NUL.
    std::string bytes;
    std::string baseUrl;
    // In file order. An item for a line without TAB has the whole line as its path.
    std::vector<ItemText> items;
};
void PrintTo(const LoadCase& row, std::ostream* out) {
    *out << row.name;
}

class LoadUpdateList : public WorkFolderTest, public testing::WithParamInterface<LoadCase> {};

// Paths without TAB name no existing file here, so their date text is empty.
TEST_P(LoadUpdateList, ReadsBaseUrlAndItems) {
    const LoadCase& row = GetParam();
    WriteFileBytes(Ini(), row.bytes);

    EXPECT_TRUE(m_list.LoadUpdateList());
    // A load that succeeds logs nothing.
    EXPECT_EQ(m_window.log, std::vector<std::string>{});
    EXPECT_EQ(m_list.m_strBaseURL, row.baseUrl);
    EXPECT_EQ(ItemsOf(m_list), row.items);
}

// 600 + 1 + 399 = 1000 characters, with the TAB far into the line.
const std::string kPath1000 = std::string(600, 'p') + "\t" + std::string(399, 'd');
// 13 bytes of base URL line and 300 items of 49 to 51 bytes make 15203 bytes, so reading in
// smaller blocks splits lines at many different places.
const std::string kManyLines = [] {
    std::string bytes = "http://h/d/\r\n";
    for (int i = 0; i < 300; ++i)
        bytes += "C:\\Data\\file" + std::to_string(i) + ".dat\tSun, 02 Apr 2006 09:00:00 GMT\r\n";
    return bytes;
}();
// Built by the same loop as kManyLines; the two must change together.
const std::vector<ItemText> kManyItems = [] {
    std::vector<ItemText> items;
    for (int i = 0; i < 300; ++i)
        items.push_back({"C:\\Data\\file" + std::to_string(i) + ".dat", "Sun, 02 Apr 2006 09:00:00 GMT"});
    return items;
}();

// The first line is the base URL, taken verbatim, and each later line is split at its first TAB:
// "p\ta\tb\tc" gives path "p" and date "a\tb\tc". An empty line still makes an item with two empty
// texts. In NulCutsItsLine the NUL removes the TAB as well, so the line is just "a" and its date
// is looked up, which finds no file. A byte order mark is dropped once, at the very start; a
// second one stays in the text.
INSTANTIATE_TEST_SUITE_P(
    Table, LoadUpdateList,
    testing::Values(
        LoadCase{"EmptyFile", "", "", {}}, LoadCase{"OnlyCrLf", "\r\n", "", {}},
        LoadCase{"OnlyBaseUrl", "http://h/d/", "http://h/d/", {}},
        LoadCase{"OnlyBaseUrlWithCrLf", "http://h/d/\r\n", "http://h/d/", {}},
        LoadCase{"BaseUrlVerbatim", " http://h/d/ \tx \r\n", " http://h/d/ \tx ", {}},
        LoadCase{"ByteOrderMarkSkipped", "\xEF\xBB\xBFhttp://h/\r\na\tx\r\n", "http://h/", {{"a", "x"}}},
        LoadCase{"OnlyAByteOrderMark", "\xEF\xBB\xBF", "", {}},
        LoadCase{"ByteOrderMarkOnlyAtTheStart",
                 "\xEF\xBB\xBF\xEF\xBB\xBF"
                 "B\r\n\xEF\xBB\xBF"
                 "a\tx\r\n",
                 "\xEF\xBB\xBF"
                 "B",
                 {{"\xEF\xBB\xBF"
                   "a",
                   "x"}}},
        LoadCase{"PathAndDate",
                 "B\r\nC:\\Data\\book1.dat\tFri, 20 Jan 2006 17:45:10 GMT\r\n",
                 "B",
                 {{"C:\\Data\\book1.dat", "Fri, 20 Jan 2006 17:45:10 GMT"}}},
        LoadCase{"ThreeTabs", "B\r\np\ta\tb\tc\r\n", "B", {{"p", "a\tb\tc"}}},
        LoadCase{"TabEndsLine", "B\r\np\t\r\n", "B", {{"p", ""}}},
        LoadCase{"TabFirst", "B\r\n\td\r\n", "B", {{"", "d"}}},
        LoadCase{"NoTabMissingFile", "B\r\nno-such-file.dat\r\n", "B", {{"no-such-file.dat", ""}}},
        LoadCase{
            "EmptyLineBetweenItems", "B\r\na\tx\r\n\r\nb\ty\r\n", "B", {{"a", "x"}, {"", ""}, {"b", "y"}}},
        LoadCase{"EmptyLineAfterLastEnd", "B\r\na\tx\r\n\r\n", "B", {{"a", "x"}, {"", ""}}},
        LoadCase{"LastLineWithoutEnd", "B\r\na\tx\r\nb\ty", "B", {{"a", "x"}, {"b", "y"}}},
        LoadCase{"LfEnds", "B\na\tx\nb\ty\n", "B", {{"a", "x"}, {"b", "y"}}},
        LoadCase{"MixedEnds", "B\r\na\tx\nb\ty\r\n", "B", {{"a", "x"}, {"b", "y"}}},
        LoadCase{"LoneCrInText", "B\rC\r\na\rb\tx\ry\r\n", "B\rC", {{"a\rb", "x\ry"}}},
        LoadCase{"CrBeforeCrLf", "B\r\r\na\tx\r\r\n", "B\r", {{"a", "x\r"}}},
        LoadCase{"CtrlZInThirdLine", "B\r\na\tx\r\nb\tyy\x1Azz\r\nc\tw\r\n", "B", {{"a", "x"}, {"b", "yy"}}},
        LoadCase{"CtrlZStartingALine",
                 "B\r\na\tx\r\n\x1A"
                 "b\ty\r\n",
                 "B",
                 {{"a", "x"}}},
        LoadCase{"CtrlZInBaseUrl", "htt\x1Ap://h/\r\na\tx\r\n", "htt", {}},
        LoadCase{"NulCutsItsLine", "B\r\na\0junk\tx\r\nb\ty\r\n"s, "B", {{"a", ""}, {"b", "y"}}},
        LoadCase{"Line1000Chars",
                 "B\r\n" + kPath1000 + "\r\n",
                 "B",
                 {{std::string(600, 'p'), std::string(399, 'd')}}},
        LoadCase{"Line1000CharsWithoutTab",
                 "B\r\n" + std::string(1000, 'p') + "\r\n",
                 "B",
                 {{std::string(1000, 'p'), ""}}},
        LoadCase{"ManyLinesAcrossReads", kManyLines, "http://h/d/", kManyItems}),
    [](const testing::TestParamInfo<LoadCase>& test) { return test.param.name; });

// A fixture without a parameter, since TEST_F cannot run on the parameterized one above.
class LoadUpdateListDates : public WorkFolderTest {};

TEST_F(LoadUpdateListDates, LineWithoutTabGetsTheDateTextOfItsFile) {
    WriteFileBytes(m_dir / "book1.dat", "data");
    ::mkdir((m_dir / "Data").c_str(), 0755);
    WriteFileBytes(m_dir / "Data" / "b.dat", "b");
    // None of the three lines has a TAB: a file, a folder and a pattern, which only b.dat fits.
    WriteFileBytes(Ini(), "B\r\nbook1.dat\r\nData\r\nData/*.dat\r\n");

    ASSERT_TRUE(m_list.LoadUpdateList());
    // The item keeps the pattern as its path, while its date is that of the file found.
    const std::vector<ItemText> expected = {
        {"book1.dat", GetFileDateText("book1.dat")},
        {"Data", GetFileDateText("Data")},
        {"Data/*.dat", GetFileDateText("Data/b.dat")},
    };
    EXPECT_EQ(ItemsOf(m_list), expected);
    // The expected dates come from the same function that the load uses, so two empty texts would
    // agree. The length of a full date, 29 characters as in "Fri, 20 Jan 2006 17:45:10 GMT", rules
    // that out.
    for (const auto& item : expected)
        EXPECT_EQ(item.date.size(), 29u) << item.path;
}

class LoadUpdateListFailures : public WorkFolderTest {};

TEST_F(LoadUpdateListFailures, MissingFileIsNotFound) {
    EXPECT_FALSE(m_list.LoadUpdateList());
    EXPECT_EQ(m_window.log, std::vector<std::string>{"norvane.ini was not found."});
    EXPECT_TRUE(m_list.m_items.empty());
    EXPECT_EQ(m_list.m_strBaseURL, "");
}

// Anyone who may read the list may lock it; that must not fail a load.
TEST_F(LoadUpdateListFailures, ALockHeldElsewhereDoesNotStopALoad) {
    WriteFileBytes(Ini(), "B\r\na\tx\r\n");
    // An exclusive flock is advisory: it stops others from locking the file, not from reading it.
    // A load that insisted on a lock of its own would fail here.
    ForeignLock lock(Ini());
    EXPECT_TRUE(m_list.LoadUpdateList());
    EXPECT_TRUE(m_window.log.empty());
    EXPECT_EQ(ItemsOf(m_list), (std::vector<ItemText>{{"a", "x"}}));
}

TEST_F(LoadUpdateListFailures, FolderIsAccessDeniedByItsName) {
    ASSERT_EQ(::mkdir(Ini().c_str(), 0755), 0);
    // A value set beforehand shows that a failed load leaves the base URL as it was, rather than
    // clearing it.
    m_list.m_strBaseURL = "kept";

    EXPECT_FALSE(m_list.LoadUpdateList());
    EXPECT_EQ(m_window.log, std::vector<std::string>{"Access to norvane.ini was denied."});
    EXPECT_TRUE(m_list.m_items.empty());
    EXPECT_EQ(m_list.m_strBaseURL, "kept");
}

TEST_F(LoadUpdateListFailures, ReadFailureNamesTheFullPathAndLeavesTheListEmpty) {
    // Opens like a file, but reading at offset 0 fails: nothing is mapped there.
    std::filesystem::create_symlink("/proc/self/mem", Ini());
    // Here the file opens and fails only afterwards, so this shows that the base URL is not
    // touched on that path either. The logged line names the full path, unlike the failures to
    // open, which name just the file.
    m_list.m_strBaseURL = "kept";

    EXPECT_FALSE(m_list.LoadUpdateList());
    EXPECT_EQ(m_window.log,
              std::vector<std::string>{"An unknown error occurred while accessing " + IniFullPath() + "."});
    EXPECT_TRUE(m_list.m_items.empty());
    EXPECT_EQ(m_list.m_strBaseURL, "kept");
}

// Not a list at all: refused before anything is read, with a line that says
// why, and the window's list stays empty.
TEST_F(LoadUpdateListFailures, ANonRegularOrHugeFileIsRefusedUnread) {
    struct Row {
        const char* name;
        // Puts the unsuitable entry at the path it is given, which must be free.
        std::function<void(const std::filesystem::path&)> prepare;
        std::string line;
    };
    // Each kind would harm a load that started reading: /dev/zero never ends, and opening a FIFO
    // in the usual blocking way waits for a writer.
    const Row rows[] = {
        {"link to /dev/zero", [](const auto& ini) { std::filesystem::create_symlink("/dev/zero", ini); },
         "norvane.ini is not a regular file."},
        {"FIFO", [](const auto& ini) { ASSERT_EQ(::mkfifo(ini.c_str(), 0600), 0); },
         "norvane.ini is not a regular file."},
        {"larger than 16 MiB",
         [](const auto& ini) {
             WriteFileBytes(ini, "B\r\n");
             // One byte over the limit: 16 * 1024 * 1024 + 1 = 16777217. The file grows by
             // extension, so no 16 MiB have to be written.
             std::filesystem::resize_file(ini, 16 * 1024 * 1024 + 1);
         },
         "norvane.ini is larger than 16 MiB."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Clears the previous row's entry; for a link it removes the link and not its target. In
        // the first row nothing is there, which is no error.
        std::filesystem::remove(Ini());
        row.prepare(Ini());
        // A new window and list for each row, so that the log compared below holds this row's line
        // alone.
        RecordingWindow window;
        CUpdateList list(window);

        EXPECT_FALSE(list.LoadUpdateList());
        EXPECT_EQ(window.log, std::vector<std::string>{row.line});
        EXPECT_TRUE(list.m_items.empty());
    }
}

// Plain numbers are enough for chown and for ACL entries; no account with these ids has to exist.
constexpr uid_t kOther = 64121;
constexpr gid_t kOtherGroup = 64122;

// No other user may decide what a run writes: a list, or a link to one, that
// another user owns or could have put there is refused, as ssh refuses keys
// that others can write. Root's own list in root's folder, a link of root's
// own, and the sticky bit's protection still load. The tests run as root,
// for whom every other user is another.
struct ListRuleCase {
    const char* name;
    // May change, move or replace the list, as long as the name norvane.ini still leads to one.
    std::function<void(const std::filesystem::path&)> prepare;  // the working folder, holding the list
    // False expects the access-denied line and an empty list.
    bool loaded;
};
void PrintTo(const ListRuleCase& row, std::ostream* out) {
    *out << row.name;
}

class ListRule : public WorkFolderTest, public testing::WithParamInterface<ListRuleCase> {};

TEST_P(ListRule, RefusesWhatAnotherUserCouldHavePutThere) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "other users' files need root to make";
    // The list is written before prepare runs, so it starts out as root's own and each row changes
    // just what it is about.
    WriteFileBytes(Ini(), "B\r\na\tx\r\n");
    GetParam().prepare(m_dir.path());

    if (GetParam().loaded) {
        EXPECT_TRUE(m_list.LoadUpdateList());
        EXPECT_EQ(m_window.log, std::vector<std::string>{});
        EXPECT_EQ(ItemsOf(m_list), (std::vector<ItemText>{{"a", "x"}}));
    } else {
        EXPECT_FALSE(m_list.LoadUpdateList());
        // The refusal reads the same for each cause, so the row's name is what tells which rule
        // was broken.
        EXPECT_EQ(m_window.log, std::vector<std::string>{"Access to norvane.ini was denied."});
        EXPECT_TRUE(m_list.m_items.empty());
    }
}

void Chown(const std::filesystem::path& path, uid_t uid, gid_t gid) {
    // lchown changes a link itself and not the file it points to, which LinkTheList relies on.
    ASSERT_EQ(::lchown(path.c_str(), uid, gid), 0) << path;
}
void Chmod(const std::filesystem::path& path, mode_t mode) {
    // chmod follows links, so a mode set through a link lands on its target.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}
// Gives path the ACL of type written as text (acl(5)'s short form), through
// libacl as setfacl does.
void SetAcl(const std::filesystem::path& path, const std::string& text, acl_type_t type = ACL_TYPE_ACCESS) {
    const acl_t acl = ::acl_from_text(text.c_str());
    // Null means that the text could not be parsed.
    ASSERT_NE(acl, nullptr) << text;
    // The result is kept so that the ACL is freed before the ASSERT below can return.
    const int result = ::acl_set_file(path.c_str(), type, acl);
    ::acl_free(acl);
    ASSERT_EQ(result, 0) << path << ": " << text;
}
std::string Id(unsigned id) {
    // ACL texts take numeric ids in place of names.
    return std::to_string(id);
}

// Moves the list to name and puts a link to it, owned by owner, in its place.
void LinkTheList(const std::filesystem::path& folder, const std::string& name, uid_t owner) {
    // The rename must come first, since creating the link needs the name norvane.ini to be free.
    std::filesystem::rename(folder / "norvane.ini", folder / name);
    // The target is relative, so it is resolved in the link's own folder.
    std::filesystem::create_symlink(name, folder / "norvane.ini");
    Chown(folder / "norvane.ini", owner, owner);
}

// The names tell the situation and the last value whether the list loads. Rows often come in pairs
// that differ in one point, such as an ACL entry with and without the mask that takes its write
// permission, or a link in a sticky folder owned by root and by another user.
INSTANTIATE_TEST_SUITE_P(
    Table, ListRule,
    testing::Values(
        ListRuleCase{"OwnListInOwnFolder", [](const auto&) {}, true},
        ListRuleCase{"AnotherUsersList", [](const auto& f) { Chown(f / "norvane.ini", kOther, kOther); },
                     false},
        ListRuleCase{"WritableByTheGroup",
                     [](const auto& f) {
                         // Root still owns the list; what counts is the write bit of a group that
                         // is not root's own.
                         Chown(f / "norvane.ini", 0, kOtherGroup);
                         Chmod(f / "norvane.ini", 0664);
                     },
                     false},
        // Root's group has no other member: as good as root alone.
        ListRuleCase{"WritableByTheOwnersPrivateGroup", [](const auto& f) { Chmod(f / "norvane.ini", 0660); },
                     true},
        ListRuleCase{"WritableByOthers", [](const auto& f) { Chmod(f / "norvane.ini", 0646); }, false},
        ListRuleCase{"FolderWritableByOthers", [](const auto& f) { Chmod(f, 0777); }, false},
        ListRuleCase{"FolderWritableByTheGroup",
                     [](const auto& f) {
                         Chown(f, 0, kOtherGroup);
                         // Whoever may write to the folder can replace the list in it, whatever
                         // the list's own mode is. The leading 2 is the set-group-ID bit usual for
                         // shared folders.
                         Chmod(f, 02775);
                     },
                     false},
        ListRuleCase{"FolderOfAnotherUser",
                     [](const auto& f) {
                         std::filesystem::create_directory(f / "theirs");
                         // The list itself stays root's; only the folder it now lies in belongs to
                         // someone else, who could swap it.
                         std::filesystem::rename(f / "norvane.ini", f / "theirs" / "list.ini");
                         Chown(f / "theirs", kOther, kOther);
                         // Made by root, so the link gives no reason to refuse; the folder at its
                         // target does.
                         std::filesystem::create_symlink("theirs/list.ini", f / "norvane.ini");
                     },
                     false},
        ListRuleCase{
            "WritableThroughANamedUserAcl",
            [](const auto& f) { SetAcl(f / "norvane.ini", "u::rw,u:" + Id(kOther) + ":rw,g::r,m::rw,o::r"); },
            false},
        ListRuleCase{"WritableThroughANamedGroupAcl",
                     [](const auto& f) {
                         // The mask rw leaves the named group's write permission in effect,
                         // although the owning group may only read.
                         SetAcl(f / "norvane.ini", "u::rw,g::r,g:" + Id(kOtherGroup) + ":rw,m::rw,o::r");
                     },
                     false},
        // The mask takes the write an entry grants.
        ListRuleCase{
            "NamedUserAclMaskedToReading",
            [](const auto& f) { SetAcl(f / "norvane.ini", "u::rw,u:" + Id(kOther) + ":rw,g::r,m::r,o::r"); },
            true},
        ListRuleCase{
            "ReadableThroughANamedUserAcl",
            [](const auto& f) { SetAcl(f / "norvane.ini", "u::rw,u:" + Id(kOther) + ":r,g::rw,m::rw,o::r"); },
            true},
        ListRuleCase{"FolderWritableThroughAnAcl",
                     [](const auto& f) { SetAcl(f, "u::rwx,u:" + Id(kOther) + ":rwx,g::rx,m::rwx,o::rx"); },
                     false},
        // The team's default on the folder, taken by a list made there.
        ListRuleCase{"InheritedFromTheFoldersDefaultAcl",
                     [](const auto& f) {
                         // A default ACL grants nothing on the folder itself; it is copied to
                         // entries made there later.
                         SetAcl(f, "u::rwx,g::rx,g:" + Id(kOtherGroup) + ":rwx,m::rwx,o::rx",
                                ACL_TYPE_DEFAULT);
                         // The list written before the default was set does not have it, so it is
                         // removed and made again with the same bytes.
                         std::filesystem::remove(f / "norvane.ini");
                         WriteFileBytes(f / "norvane.ini", "B\r\na\tx\r\n");
                     },
                     false},
        ListRuleCase{"OwnListInAStickyFolder", [](const auto& f) { Chmod(f, 01777); }, true},
        ListRuleCase{"OwnLinkInAStickyFolder",
                     [](const auto& f) {
                         // In a sticky folder an entry can be removed or renamed only by its
                         // owner, the folder's owner or root, so writing to the folder is not
                         // enough to replace root's link or list.
                         Chmod(f, 01777);
                         LinkTheList(f, "list.ini", 0);
                     },
                     true},
        ListRuleCase{"AnotherUsersLinkToOurList",
                     [](const auto& f) {
                         Chmod(f, 01777);
                         // The target is still root's list; the link's owner alone causes the
                         // refusal, since that user could point it elsewhere.
                         LinkTheList(f, "list.ini", kOther);
                     },
                     false},
        // With no list of ours there, another user's link to his own list.
        ListRuleCase{"AnotherUsersLinkToHisList",
                     [](const auto& f) {
                         Chmod(f, 01777);
                         LinkTheList(f, "his.ini", kOther);
                         // Here the link and the list behind it both belong to the other user.
                         Chown(f / "his.ini", kOther, kOther);
                     },
                     false},
        ListRuleCase{"OwnLinkInAFolderOthersMayChange",
                     [](const auto& f) {
                         // The path runs over two links: norvane.ini leads to open/link.ini, and
                         // that to real/list.ini. Both links, the list and the folders are root's.
                         std::filesystem::create_directory(f / "real");
                         std::filesystem::rename(f / "norvane.ini", f / "real" / "list.ini");
                         std::filesystem::create_directory(f / "open");
                         // Writable by all without the sticky bit, so anyone could replace
                         // link.ini. A check of only the first link and the final file would miss
                         // this folder in the middle.
                         Chmod(f / "open", 0777);
                         // Resolved from open, where this link lies, hence the step up.
                         std::filesystem::create_symlink("../real/list.ini", f / "open" / "link.ini");
                         std::filesystem::create_symlink("open/link.ini", f / "norvane.ini");
                     },
                     false}),
    [](const testing::TestParamInfo<ListRuleCase>& test) { return test.param.name; });

// As an ordinary user, a list root put in the user's folder is another
// user's too.
TEST_F(LoadUpdateListFailures, AsAnotherUserRootsListIsRefused) {
    WriteFileBytes(Ini(), "B\r\na\tx\r\n");
    if (::geteuid() != 0)
        GTEST_SKIP() << "root's file needs root to make";
    // Expectations that fail in the child would not reach the parent's results, so the outcome
    // travels as an exit status. kRefused is 0, which neither a failed child (-1) nor a failed
    // drop of root (126) can produce.
    enum { kRefused = 0, kLoaded, kWrongLog };
    // The folder is handed to the unprivileged user, but the list in it stays root's. The child
    // works on its own copy of the fixture, so m_list and m_window here stay unchanged.
    const int result = RunUnprivileged(m_dir.path(), [this] {
        if (m_list.LoadUpdateList())
            return int(kLoaded);
        return m_window.log == std::vector<std::string>{"Access to norvane.ini was denied."} ? int(kRefused)
                                                                                             : int(kWrongLog);
    });
    EXPECT_EQ(result, kRefused);
}

}  // namespace
