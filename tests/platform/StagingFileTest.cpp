// SPDX-License-Identifier: MIT
// The staging file: what was written in pieces of every size, across many
// write-back steps, is the local file's content after the replace; where and
// how the file is made; what becomes of it where the kernel refuses direct
// writes or a sync fails.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "failure/Exceptions.h"
#include "platform/OwnMark.h"
#include "platform/StagingFile.h"
#include "platform/UniqueFd.h"
#include "tests/support/HiddenFiles.h"
#include "tests/support/KilledRunLeftover.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/RefusedCalls.h"
#include "tests/support/TempDir.h"

namespace {

// Bytes that differ from piece to piece, so a piece written twice, lost or
// out of place changes the file.
std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    unsigned state = 12345;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 16);
    }
    return bytes;
}

// 0 when files in folder take O_DIRECT, else the error that refuses it;
// tried on an unnamed file, so nothing stays behind.
int DirectIoRefusal(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_DIRECT | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

std::string TextOf(const CException& failure) {
    char text[256] = {};
    failure.GetFailureText(text, sizeof text);
    return text;
}

// Runs steps on a staging file in a child where the kernel refuses the calls
// steps name: the outcome's text is what steps returned, or the failure's.
ChildOutcome StageInChild(const std::function<std::string(const RefuseCalls&)>& steps) {
    return RunInChild([&](const RefuseCalls& refuse) -> std::string {
        try {
            return steps(refuse);
        } catch (const CException& failure) {
            return TextOf(failure);
        }
    });
}

// Compares whole contents, and says only the size when they differ: a
// pattern of megabytes printed in full helps nobody.
testing::AssertionResult HoldsExactly(const std::filesystem::path& file, const std::string& bytes) {
    const std::string held = ReadFileBytes(file);
    if (held == bytes)
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << file << " has " << held.size() << " bytes of " << bytes.size() << " or other bytes";
}

}  // namespace

// Sizes around the steps where the file changes how it writes: the first
// direct write, a direct write's end, the reserve ahead of them, and the
// page cache's write-back steps (reached where direct writes are refused:
// see StagingFileWithoutDirectIo below).
struct ContentCase {
    const char* name;
    std::size_t size;
};
void PrintTo(const ContentCase& row, std::ostream* out) {
    *out << row.name;
}

// How the bytes reach the file: copied in by Write, in pieces of every size;
// put in place as a download does, pieces of 4095 bytes straight into the
// buffer where they fit and through Write where they would straddle its end;
// or put in place up to the buffer's end, so that commits fill it exactly.
enum class Way { write, inPlaceAsDownloaded, inPlaceToTheEnd };

using ContentParam = std::tuple<ContentCase, Way>;

std::string ContentName(const testing::TestParamInfo<ContentParam>& info) {
    static const char* const kWays[] = {"Write", "InPlaceAsDownloaded", "InPlaceToTheEnd"};
    return std::string(std::get<0>(info.param).name) + "_" + kWays[static_cast<int>(std::get<1>(info.param))];
}

void Stage(CStagingFile& staging, const std::string& bytes, Way way) {
    const std::vector<std::size_t> pieceSizes = {4095, 1,     4095, CStagingFile::kBufferSize + 7,
                                                 4095, 65535, 3};
    const std::size_t size = bytes.size();
    std::size_t offset = 0;
    for (std::size_t i = 0; offset < size; ++i) {
        std::size_t count = std::min(pieceSizes[i % pieceSizes.size()], size - offset);
        const std::span<char> room = staging.WritableSpan();
        ASSERT_FALSE(room.empty());
        if (way == Way::inPlaceToTheEnd)
            count = std::min(room.size(), size - offset);
        else if (way == Way::inPlaceAsDownloaded)
            count = std::min<std::size_t>(4095, size - offset);
        if (way == Way::write || room.size() < count) {
            staging.Write(bytes.data() + offset, count);
        } else {
            std::copy_n(bytes.data() + offset, count, room.data());
            staging.Commit(count);
        }
        offset += count;
    }
}

class StagingFileContent : public testing::TestWithParam<ContentParam> {};

TEST_P(StagingFileContent, IsTheLocalFileAfterTheReplace) {
    TempDir dir;
    const std::string bytes = Pattern(std::get<0>(GetParam()).size);
    const std::string local = (dir / "big.dat").string();
    WriteFileBytes(local, "old");

    CStagingFile staging;
    // A download announces its length, which sizes the buffer of a short file.
    const Way way = std::get<1>(GetParam());
    staging.Create(
        local, way == Way::inPlaceAsDownloaded ? std::optional<std::int64_t>(bytes.size()) : std::nullopt);
    Stage(staging, bytes, way);
    staging.Close();
    EXPECT_EQ(ReadFileBytes(local), "old") << "untouched until the replace";
    staging.ReplaceLocalFile();

    EXPECT_TRUE(HoldsExactly(local, bytes));
    EXPECT_TRUE(HiddenFilesIn(dir.path()).empty());
}

constexpr std::size_t kDirect = CStagingFile::kDirectSize;
constexpr std::size_t kFrom = CStagingFile::kDirectFrom;

INSTANTIATE_TEST_SUITE_P(
    Table, StagingFileContent,
    testing::Combine(
        testing::Values(
            ContentCase{"Empty", 0}, ContentCase{"Small", 1000},
            ContentCase{"OneBuffer", CStagingFile::kBufferSize},
            ContentCase{"OneBufferAndAByte", CStagingFile::kBufferSize + 1},
            ContentCase{"JustBelowTheDirectStart", kFrom - 1}, ContentCase{"AtTheDirectStart", kFrom},
            ContentCase{"OneDirectWrite", kFrom + kDirect},
            ContentCase{"OneDirectWriteAndAByte", kFrom + kDirect + 1},
            ContentCase{"WholeRingTwice", kFrom + 2 * CStagingFile::kRingSize* kDirect},
            ContentCase{"SeveralWritebackSteps", 3 * CStagingFile::kWritebackStep + 12345},
            ContentCase{"PastTheFirstReserve",
                        kFrom + static_cast<std::size_t>(CStagingFile::kReserveStep) + kDirect + 4097}),
        testing::Values(Way::write, Way::inPlaceAsDownloaded, Way::inPlaceToTheEnd)),
    ContentName);

// Where the file system has unnamed files, the download has no name until it
// is complete, so a killed run leaves nothing.
TEST(StagingFile, HasNoNameWhileWritten) {
    TempDir dir;
    const std::string local = (dir / "book.dat").string();
    CStagingFile staging;
    staging.Create(local);
    staging.Write("abc", 3);
    EXPECT_TRUE(HiddenFilesIn(dir.path()).empty());
    staging.Close();
    EXPECT_TRUE(HiddenFilesIn(dir.path()).empty());
    staging.ReplaceLocalFile();
    EXPECT_EQ(ReadFileBytes(local), "abc");
    EXPECT_TRUE(HiddenFilesIn(dir.path()).empty());
}

// Elsewhere it is new, private and hidden beside the local file, holds a
// lock while in use, and goes again when it is not put in place.
TEST(StagingFile, NamedIsAPrivateLockedHiddenFileBesideTheLocalFileAndGoesUnlessUsed) {
    TempDir dir;
    std::filesystem::create_directory(dir / "data");
    const std::string local = (dir / "data" / "book.dat").string();
    {
        CStagingFile staging(CStagingFile::Placement::named);
        staging.Create(local);
        staging.Write("abc", 3);
        const auto hidden = HiddenFilesIn(dir / "data");
        ASSERT_EQ(hidden.size(), 1u);
        EXPECT_TRUE(hidden[0].starts_with(".book.dat.norvane-")) << hidden[0];
        EXPECT_EQ(hidden[0].size(), std::string(".book.dat.norvane-").size() + 6);
        const std::string name = (dir / "data" / hidden[0]).string();
        struct stat status {};
        ASSERT_EQ(::lstat(name.c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        const int other = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(other, 0);
        EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0) << "held while in use";
        ::close(other);
    }
    EXPECT_TRUE(HiddenFilesIn(dir / "data").empty());
    EXPECT_FALSE(std::filesystem::exists(local));
}

TEST(StagingFile, NamedReplacesTheLocalFile) {
    TempDir dir;
    const std::string local = (dir / "book.dat").string();
    WriteFileBytes(local, "old");
    CStagingFile staging(CStagingFile::Placement::named);
    staging.Create(local, 3);
    staging.Write("new", 3);
    staging.Close();
    staging.ReplaceLocalFile();
    EXPECT_EQ(ReadFileBytes(local), "new");
    EXPECT_TRUE(HiddenFilesIn(dir.path()).empty());
}

// Whoever may write the folder can put a file of their own under the staging
// name between the close and the rename: it is neither moved into place nor
// removed.
TEST(StagingFile, NamedTakenOverBeforeTheRenameIsRefused) {
    TempDir dir;
    const std::string local = (dir / "book.dat").string();
    WriteFileBytes(local, "old");
    CStagingFile staging(CStagingFile::Placement::named);
    staging.Create(local, 3);
    staging.Write("new", 3);
    staging.Close();
    const auto hidden = HiddenFilesIn(dir.path());
    ASSERT_EQ(hidden.size(), 1u);
    WriteFileBytes(dir / "planted", "planted");
    std::filesystem::rename(dir / "planted", dir / hidden[0]);

    EXPECT_THROW(staging.ReplaceLocalFile(), CFileException);
    EXPECT_EQ(ReadFileBytes(local), "old");
    EXPECT_EQ(ReadFileBytes(dir / hidden[0]), "planted");
}

// What a killed run left beside the local file is removed by the next one,
// but only when it is provably ours and no longer in use: a file of the
// user's is never taken for one, whatever its name.
struct LeftoverCase {
    const char* name;
    // Makes the entry in the folder; returns its name.
    std::function<std::string(const std::filesystem::path&)> make;
    bool lockedByAnotherRun;
    uid_t owner;  // 0: ours, as the tests run as root
    bool removed;
};
void PrintTo(const LeftoverCase& row, std::ostream* out) {
    *out << row.name;
}

// A file of the user's under entry, marked as ours for markedFor unless that is empty.
std::string UsersFile(const std::filesystem::path& dir, const std::string& entry,
                      const std::string& markedFor) {
    WriteFileBytes(dir / entry, std::string(10000, 'z'));
    if (!markedFor.empty()) {
        const UniqueFd fd(::open((dir / entry).c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_TRUE(fd && SetOwnMark(fd.get(), markedFor));
    }
    return entry;
}

std::string KilledRunsFor(const std::filesystem::path& dir, const std::string& name) {
    std::string entry = LeaveKilledRunsStagingFile(dir, name);
    EXPECT_NE(entry, "");
    return entry;
}

class StagingLeftover : public testing::TestWithParam<LeftoverCase> {};

TEST_P(StagingLeftover, IsRemovedOnlyWhenProvablyOursAndUnused) {
    const LeftoverCase& row = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's file needs root to make";
    TempDir dir;
    const std::string local = (dir / "book.dat").string();
    const std::string entry = row.make(dir.path());
    ASSERT_FALSE(entry.empty());
    const std::string leftover = (dir / entry).string();
    const std::string before = ReadFileBytes(leftover);
    ASSERT_EQ(::chown(leftover.c_str(), row.owner, row.owner), 0);
    const int held = ::open(leftover.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    if (row.lockedByAnotherRun) {
        ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    }

    CStagingFile staging;
    staging.Create(local);
    ::close(held);
    EXPECT_EQ(!std::filesystem::exists(leftover), row.removed);
    if (!row.removed) {
        EXPECT_EQ(ReadFileBytes(leftover), before);
    }
}

const auto killedRuns = [](const std::filesystem::path& dir) { return KilledRunsFor(dir, "book.dat"); };

INSTANTIATE_TEST_SUITE_P(
    Table, StagingLeftover,
    testing::Values(
        LeftoverCase{"KilledRunsAndUnused", killedRuns, false, 0, true},
        LeftoverCase{"InUseByAnotherRun", killedRuns, true, 0, false},
        LeftoverCase{"AnotherUsers", killedRuns, false, 65534, false},
        LeftoverCase{"WithASecondLink",
                     [](const std::filesystem::path& dir) {
                         std::string entry = KilledRunsFor(dir, "book.dat");
                         std::filesystem::create_hard_link(dir / entry, dir / "book.dat.link");
                         return entry;
                     },
                     false, 0, false},
        LeftoverCase{"AnotherFilesLeftover",
                     [](const std::filesystem::path& dir) { return KilledRunsFor(dir, "other.dat"); }, false,
                     0, false},
        LeftoverCase{
            "UsersFileUnderOurPatternWithoutTheMark",
            [](const std::filesystem::path& dir) { return UsersFile(dir, ".book.dat.norvane-Ab3xYz", ""); },
            false, 0, false},
        LeftoverCase{"UnderOurPatternMarkedForAnotherFile",
                     [](const std::filesystem::path& dir) {
                         return UsersFile(dir, ".book.dat.norvane-Ab3xYz", "other.dat");
                     },
                     false, 0, false},
        LeftoverCase{
            "MarkedUnderTheOldPattern",
            [](const std::filesystem::path& dir) { return UsersFile(dir, ".book.dat.Ab3xYz", "book.dat"); },
            false, 0, false},
        LeftoverCase{"UsersBackup",
                     [](const std::filesystem::path& dir) { return UsersFile(dir, ".book.dat.backup", ""); },
                     false, 0, false}),
    [](const testing::TestParamInfo<LeftoverCase>& test) { return test.param.name; });

// Where the file system takes no mark, the staging file is made and used
// all the same, but what a killed run leaves there is never removed: nothing
// proves it ours.
TEST(StagingFileWithoutMarks, IsUsedButItsLeftoverStays) {
    TempDir dir;
    const std::filesystem::path folder = dir / "ram";
    Ramfs ramfs(folder);
    if (!ramfs.refusal().empty())
        GTEST_SKIP() << "no ramfs to write to (" << ramfs.refusal() << ")";
    const std::string local = (folder / "book.dat").string();
    WriteFileBytes(local, "old");
    {
        const UniqueFd probe(::open(local.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_FALSE(SetOwnMark(probe.get(), "book.dat")) << "the test needs a file system without marks";
    }
    const std::string leftover = LeaveKilledRunsStagingFile(folder, "book.dat");
    ASSERT_NE(leftover, "");

    CStagingFile staging(CStagingFile::Placement::named);
    staging.Create(local, 3);
    staging.Write("new", 3);
    staging.Close();
    staging.ReplaceLocalFile();

    EXPECT_EQ(ReadFileBytes(local), "new");
    EXPECT_EQ(HiddenFilesIn(folder), std::vector<std::string>{leftover});
}

// The replaced file's mode is taken over only where its owner is kept, and
// never a set-id or sticky bit: a download must not become a set-uid
// program of the old file's owner.
TEST(StagingFile, NeverTakesOverSetIdBits) {
    TempDir dir;
    const std::string local = (dir / "tool").string();
    WriteFileBytes(local, "old");
    ASSERT_EQ(::chmod(local.c_str(), 07755), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(local.c_str(), 65534, 65534), 0);
    }
    CStagingFile staging;
    staging.Create(local);
    staging.Write("new", 3);
    staging.Close();
    staging.ReplaceLocalFile();
    struct stat status {};
    ASSERT_EQ(::lstat(local.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    if (::geteuid() == 0) {
        EXPECT_EQ(status.st_uid, 65534u) << "root keeps the owner, so the mode is kept too";
    }
}

// A length that differs from the one announced never replaces the local file:
// fewer bytes than announced, and more than the buffer that length sized.
TEST(StagingFile, RefusesALengthOtherThanTheAnnouncedOne) {
    for (const std::size_t written : {std::size_t{3}, 3 * CStagingFile::kBufferSize + 5}) {
        TempDir dir;
        const std::string local = (dir / "book.dat").string();
        WriteFileBytes(local, "old");
        CStagingFile staging;
        staging.Create(local, 5);
        Stage(staging, Pattern(written), Way::inPlaceAsDownloaded);
        EXPECT_THROW(staging.Close(), CFileException) << written;
        EXPECT_EQ(ReadFileBytes(local), "old") << written;
    }
}

// However long the local name, the staging name fits in a folder entry.
TEST(StagingFile, ALongLocalNameStillStages) {
    TempDir dir;
    const std::string local = (dir / std::string(NAME_MAX, 'n')).string();
    CStagingFile staging;
    staging.Create(local);
    staging.Write("x", 1);
    staging.Close();
    staging.ReplaceLocalFile();
    EXPECT_EQ(ReadFileBytes(local), "x");
}

// Given up in the middle of a big download (an abort), with writes still on
// their way to the disk: the file goes, and the local file stays as it was.
TEST(StagingFile, GoesWhileWritesAreInFlight) {
    TempDir dir;
    const std::string local = (dir / "big.dat").string();
    WriteFileBytes(local, "old");
    const std::string bytes =
        Pattern(CStagingFile::kDirectFrom + CStagingFile::kRingSize * CStagingFile::kDirectSize + 10);
    {
        CStagingFile staging;
        staging.Create(local);
        staging.Write(bytes.data(), bytes.size());
    }
    EXPECT_TRUE(HiddenFilesIn(dir.path()).empty());
    EXPECT_EQ(ReadFileBytes(local), "old");
}

// A file system without direct I/O, as ramfs is: the download stays in the
// page cache past the point where it would go direct, write-back is started
// step by step, and the local file is still exactly the bytes written.
TEST(StagingFileWithoutDirectIo, WritesThroughThePageCache) {
    TempDir dir;
    const std::filesystem::path folder = dir / "ram";
    Ramfs ramfs(folder);
    if (!ramfs.refusal().empty())
        GTEST_SKIP() << "no ramfs to write to (" << ramfs.refusal() << ")";
    ASSERT_EQ(DirectIoRefusal(folder), EINVAL) << "the test needs a file system that refuses O_DIRECT";
    const std::string local = (folder / "big.dat").string();
    WriteFileBytes(local, "old");
    const std::string bytes = Pattern(2 * CStagingFile::kWritebackStep + CStagingFile::kDirectSize + 4097);

    CStagingFile staging;
    staging.Create(local, static_cast<std::int64_t>(bytes.size()));
    Stage(staging, bytes, Way::inPlaceAsDownloaded);
    staging.Close();
    EXPECT_EQ(ReadFileBytes(local), "old") << "untouched until the replace";
    staging.ReplaceLocalFile();

    EXPECT_TRUE(HoldsExactly(local, bytes));
    EXPECT_TRUE(HiddenFilesIn(folder).empty());
}

// Direct writes the kernel will not set up or take (EAGAIN: its limit of
// asynchronous I/O reached), refused in a child process: the rest goes
// through the page cache, after the writes in flight have landed, and the
// local file is still exactly the bytes written.
struct FallbackCase {
    const char* name;
    long refused;             // io_setup or io_submit
    std::size_t refusedFrom;  // bytes written before the kernel refuses
    bool announced;           // the length is given at Create, so space is reserved up to it
};
void PrintTo(const FallbackCase& row, std::ostream* out) {
    *out << row.name;
}

class StagingFileFallback : public testing::TestWithParam<FallbackCase> {};

TEST_P(StagingFileFallback, WritesTheSameBytesThroughThePageCache) {
    const FallbackCase& row = GetParam();
    TempDir dir;
    if (const int refusal = DirectIoRefusal(dir.path()); refusal != 0)
        GTEST_SKIP() << "no direct I/O in the temporary folder, so direct writes are never tried: "
                     << std::strerror(refusal);
    const std::string local = (dir / "big.dat").string();
    WriteFileBytes(local, "old");
    const std::string bytes = Pattern(kFrom + 2 * CStagingFile::kRingSize * kDirect + 4097);

    const ChildOutcome outcome = StageInChild([&](const RefuseCalls& refuse) -> std::string {
        CStagingFile staging;
        staging.Create(local, row.announced ? std::optional<std::int64_t>(bytes.size()) : std::nullopt);
        staging.Write(bytes.data(), row.refusedFrom);
        refuse({{row.refused, EAGAIN}});
        // Arguments no kernel takes: EINVAL unless the refusal is in force.
        if (::syscall(row.refused, 0L, 0L, 0L) != -1 || errno != EAGAIN)
            return "the kernel does not refuse the call";
        staging.Write(bytes.data() + row.refusedFrom, bytes.size() - row.refusedFrom);
        staging.Close();
        staging.ReplaceLocalFile();
        return "";
    });
    if (!outcome.refusal.empty())
        GTEST_SKIP() << outcome.refusal;

    EXPECT_EQ(outcome.text, "");
    EXPECT_TRUE(HoldsExactly(local, bytes));
    EXPECT_TRUE(HiddenFilesIn(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Table, StagingFileFallback,
                         testing::Values(FallbackCase{"AioSetUpRefused", SYS_io_setup, 0, false},
                                         FallbackCase{"AioSetUpRefusedWithTheLengthAnnounced", SYS_io_setup,
                                                      0, true},
                                         FallbackCase{"FirstSubmissionRefused", SYS_io_submit, 0, true},
                                         FallbackCase{"SubmissionRefusedWithWritesInFlight", SYS_io_submit,
                                                      kFrom + (CStagingFile::kRingSize - 1) * kDirect, false},
                                         FallbackCase{"SubmissionRefusedOnceTheRingWentRound", SYS_io_submit,
                                                      kFrom + (CStagingFile::kRingSize + 1) * kDirect, true}),
                         [](const testing::TestParamInfo<FallbackCase>& test) { return test.param.name; });

// The sync before the replace failing (EIO, a disk that failed), refused in a
// child process: the failure is reported, the local file stays as it was and
// nothing staged stays behind.
const char* PlacementName(CStagingFile::Placement placement) {
    return placement == CStagingFile::Placement::named ? "Named" : "Unnamed";
}
void PrintTo(CStagingFile::Placement placement, std::ostream* out) {
    *out << PlacementName(placement);
}

class StagingFileFailedSync : public testing::TestWithParam<CStagingFile::Placement> {};

TEST_P(StagingFileFailedSync, LeavesTheLocalFileAsItWas) {
    TempDir dir;
    const std::string local = (dir / "big.dat").string();
    WriteFileBytes(local, "old");
    struct stat before {};
    ASSERT_EQ(::stat(local.c_str(), &before), 0);
    const std::string bytes = Pattern(kFrom + 3 * kDirect + 4097);

    const ChildOutcome outcome = StageInChild([&](const RefuseCalls& refuse) -> std::string {
        CStagingFile staging(GetParam());
        staging.Create(local);
        staging.Write(bytes.data(), bytes.size());
        refuse({{SYS_fsync, EIO}, {SYS_fdatasync, EIO}});
        staging.Close();
        staging.ReplaceLocalFile();
        return "replaced";
    });
    if (!outcome.refusal.empty())
        GTEST_SKIP() << outcome.refusal;

    EXPECT_EQ(outcome.text, "A hardware I/O error was reported while accessing an unnamed file.");
    struct stat after {};
    ASSERT_EQ(::stat(local.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_TRUE(HoldsExactly(local, "old"));
    EXPECT_TRUE(HiddenFilesIn(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Table, StagingFileFailedSync,
                         testing::Values(CStagingFile::Placement::unnamedWhereSupported,
                                         CStagingFile::Placement::named),
                         [](const testing::TestParamInfo<CStagingFile::Placement>& test) {
                             return PlacementName(test.param);
                         });

// The folder's sync after the rename failing: the rename cannot be taken
// back, so the new content is in place, but the failure is still reported
// (as a full disk), so the run does not count the file as brought to disk.
TEST(StagingFileFailedFolderSync, IsReportedWithTheNewContentInPlace) {
    TempDir dir;
    const std::string local = (dir / "book.dat").string();
    WriteFileBytes(local, "old");
    const std::string bytes = Pattern(4097);

    const ChildOutcome outcome = StageInChild([&](const RefuseCalls& refuse) -> std::string {
        CStagingFile staging;
        staging.Create(local);
        staging.Write(bytes.data(), bytes.size());
        staging.Close();
        refuse({{SYS_fsync, EIO, static_cast<std::uint64_t>(staging.Folder())}});
        staging.ReplaceLocalFile();
        return "replaced";
    });
    if (!outcome.refusal.empty())
        GTEST_SKIP() << outcome.refusal;

    EXPECT_EQ(outcome.text, "Disk full while accessing an unnamed file.");
    EXPECT_TRUE(HoldsExactly(local, bytes));
    EXPECT_TRUE(HiddenFilesIn(dir.path()).empty());
}

// A cut download's part, kept from either kind of staging file and taken up
// again: the whole is the file, written direct where the file system allows.
class StagingFileKeptPart : public testing::TestWithParam<CStagingFile::Placement> {};

TEST_P(StagingFileKeptPart, IsContinuedIntoTheWholeFile) {
    TempDir dir;
    const std::string local = (dir / "book.dat").string();
    const std::string bytes = Pattern(9 * 1024 * 1024 + 4321);
    const std::size_t cut = 5 * 1024 * 1024 + 100;
    KeptPart part;
    part.fullLength = static_cast<std::int64_t>(bytes.size());
    part.etag = "\"e\"";
    part.byEtag = true;
    {
        CStagingFile staging(GetParam());
        staging.Create(local, part.fullLength);
        staging.Write(bytes.data(), cut);
        ASSERT_TRUE(staging.KeepPart(part));
    }
    EXPECT_EQ(HiddenFilesIn(dir.path()), std::vector<std::string>{".book.dat.partial"});
    const std::size_t kept = cut - cut % 4096;
    part.length = static_cast<std::int64_t>(kept);
    {
        CStagingFile staging(GetParam());
        ASSERT_TRUE(staging.Resume(local, part));
        EXPECT_EQ(staging.Length(), part.length);
        for (std::size_t at = kept; at < bytes.size(); at += 70000)
            staging.Write(bytes.data() + at, std::min<std::size_t>(70000, bytes.size() - at));
        staging.Close();
        staging.ReplaceLocalFile();
    }
    EXPECT_EQ(ReadFileBytes(local), bytes);
    EXPECT_TRUE(HiddenFilesIn(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Table, StagingFileKeptPart,
                         testing::Values(CStagingFile::Placement::unnamedWhereSupported,
                                         CStagingFile::Placement::named),
                         [](const testing::TestParamInfo<CStagingFile::Placement>& test) {
                             return PlacementName(test.param);
                         });

// A part that is not privately ours, or not whole, is never continued: what
// may be someone else's is left alone, a broken one of ours goes.
TEST(StagingFile, AKeptPartIsContinuedOnlyWhenPrivatelyOursAndWhole) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> spoil;
        bool removed;
    };
    const Case cases[] = {
        {"readable by others",
         [](const auto& file) { std::filesystem::permissions(file, std::filesystem::perms(0644)); }, false},
        {"a second link",
         [](const auto& file) { std::filesystem::create_hard_link(file, file.string() + "2"); }, false},
        {"a cut trailer", [](const auto& file) { std::filesystem::resize_file(file, 2 * 1024 * 1024); },
         true},
        {"a symbolic link",
         [](const auto& file) {
             std::filesystem::rename(file, file.string() + "2");
             std::filesystem::create_symlink(file.string() + "2", file);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string local = (dir / "book.dat").string();
        const std::string bytes = Pattern(3 * 1024 * 1024);
        KeptPart part;
        part.fullLength = static_cast<std::int64_t>(bytes.size());
        part.lastModified = "Tue, 14 Nov 2023 22:13:20 GMT";
        {
            CStagingFile staging;
            staging.Create(local, part.fullLength);
            staging.Write(bytes.data(), 2 * 1024 * 1024 + 8192);
            ASSERT_TRUE(staging.KeepPart(part));
        }
        part.length = 2 * 1024 * 1024 + 8192;
        const auto file = dir / ".book.dat.partial";
        c.spoil(file);
        CStagingFile staging;
        EXPECT_FALSE(staging.Resume(local, part));
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(file)), !c.removed);
    }
}
