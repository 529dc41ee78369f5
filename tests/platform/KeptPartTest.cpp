// SPDX-License-Identifier: MIT
// A kept part belongs to exactly one file name: its own name holds the whole
// name or, where that does not fit, a digest of it, and its trailer names
// the file; a part is used and removed only as the part of the file it names.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "platform/KeptPart.h"
#include "platform/OwnMark.h"
#include "platform/UniqueFd.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// 250-byte names that share their first 249 bytes.
const std::string kLongA = std::string(249, 'n') + 'a';
const std::string kLongB = std::string(249, 'n') + 'b';
// The longest name a part's name holds whole.
const std::string kWholeMax(246, 'w');

KeptPart SomePart() {
    KeptPart part;
    part.fullLength = 2 * kKeptPartMinimum;
    part.etag = "\"e\"";
    part.byEtag = true;
    return part;
}

// The trailer of the first kind, which named no file.
std::string FirstKindTrailer(const KeptPart& part) {
    std::string text =
        "full=" + std::to_string(part.fullLength) + "\netag=" + part.etag + "\nlast-modified=\nby=etag\n";
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016zx", text.size());
    return text + digits + "NVPART1\n";
}

// A part of ours in dir under the part name of partFor: kept bytes, then trailer.
fs::path WritePart(const fs::path& dir, const std::string& partFor, const std::string& trailer,
                   const std::string& markedFor = "") {
    fs::path file = dir / KeptPartNameFor(partFor);
    WriteFileBytes(file, std::string(static_cast<std::size_t>(kKeptPartMinimum), 'p') + trailer);
    EXPECT_EQ(::chmod(file.c_str(), 0600), 0);
    if (!markedFor.empty()) {
        const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_TRUE(fd && SetOwnMark(fd.get(), markedFor));
    }
    return file;
}

TEST(KeptPartName, HoldsTheWholeNameOrElseADigestOfIt) {
    EXPECT_EQ(KeptPartNameFor("a.dat"), ".a.dat.partial");
    EXPECT_EQ(KeptPartNameFor(kWholeMax), "." + kWholeMax + ".partial");
    // The first 16 hex digits of the SHA-256 of the whole name follow its first 229 bytes.
    EXPECT_EQ(KeptPartNameFor(std::string(300, 'x')),
              "." + std::string(229, 'x') + ".0d4e2ca9e9cbced7.partial");
    for (const std::size_t length : {247u, 250u, 255u}) {
        SCOPED_TRACE(length);
        const std::string a = std::string(length - 1, 'n') + 'a';
        const std::string b = std::string(length - 1, 'n') + 'b';
        EXPECT_NE(KeptPartNameFor(a), KeptPartNameFor(b));
        EXPECT_EQ(KeptPartNameFor(a).size(), static_cast<std::size_t>(NAME_MAX));
        EXPECT_TRUE(MayBeKeptPartName(KeptPartNameFor(a)));
    }
}

struct OpenCase {
    const char* what;
    std::string asked;      // the file whose part is looked for
    std::string trailer;    // of the part under its part name
    std::string markedFor;  // the mark its staging file carried, "" for none
    bool used;
    bool stays;
};

TEST(KeptPart, IsUsedOnlyAsThePartOfTheFileItsTrailerNames) {
    const KeptPart part = SomePart();
    const std::string oddName = "x\nfull=1\nby=date\n=y";
    const OpenCase cases[] = {
        {"its own long name", kLongA, KeptPartTrailer(part, kLongA), "", true, true},
        {"another long name's trailer", kLongB, KeptPartTrailer(part, kLongA), "", false, true},
        {"a name with newlines and '='", oddName, KeptPartTrailer(part, oddName), "", true, true},
        {"a trailer that names a line of the odd name", "x", KeptPartTrailer(part, oddName), "", false, true},
        {"the first kind under a whole name", "a.dat", FirstKindTrailer(part), "", true, true},
        {"the first kind where a name was cut then", kWholeMax, FirstKindTrailer(part), "", false, true},
        {"the first kind under a digest name", kLongA, FirstKindTrailer(part), "", false, true},
        {"broken, marked for its file", "a.dat", "broken", "a.dat", false, false},
        {"broken, marked for another file", "a.dat", "broken", "b.dat", false, true},
        {"broken, unmarked", "a.dat", "broken", "", false, true},
    };
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path file = WritePart(dir.path(), c.asked, c.trailer, c.markedFor);
        const UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(folder);
        const std::optional<KeptPart> found = OpenKeptPart(folder.get(), c.asked, nullptr);
        EXPECT_EQ(found.has_value(), c.used);
        if (found) {
            EXPECT_EQ(found->length, kKeptPartMinimum);
            EXPECT_EQ(found->fullLength, part.fullLength);
            EXPECT_EQ(found->etag, part.etag);
        }
        EXPECT_EQ(fs::exists(file), c.stays);
        RemoveKeptPart(folder.get(), c.asked);
        EXPECT_EQ(fs::exists(file), c.stays && !c.used) << "removed as the asked file's part only when it is";
    }
}

// A trailer as a run of another list, in another working folder, writes it.
std::string OtherListsTrailer(const KeptPart& part, const std::string& name) {
    const TempDir elsewhere;
    const ScopedCwd cwd(elsewhere.path());
    return KeptPartTrailer(part, name);
}

struct StaleCase {
    const char* what;
    std::string partFor;  // the part name it is under
    std::string trailer;
    std::set<std::string> listed;
    bool stays;
};

TEST(KeptPart, AStalePartGoesOnlyWhenProvablyOursAndItsFileIsNotListed) {
    const KeptPart part = SomePart();
    const StaleCase cases[] = {
        {"its file listed", kLongA, KeptPartTrailer(part, kLongA), {kLongA}, true},
        {"only a name sharing its cut listed", kLongA, KeptPartTrailer(part, kLongA), {kLongB}, false},
        {"under a part name its trailer does not name", kLongB, KeptPartTrailer(part, kLongA), {}, true},
        {"the first kind, its file listed", "a.dat", FirstKindTrailer(part), {"a.dat"}, true},
        {"the first kind, its file not listed", "a.dat", FirstKindTrailer(part), {"b.dat"}, false},
        {"a user's file under a part name", "notes", "the user's own", {}, true},
        {"another list's, its file not listed", "a.dat", OtherListsTrailer(part, "a.dat"), {"b.dat"}, true},
    };
    for (const StaleCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path file = WritePart(dir.path(), c.partFor, c.trailer);
        const UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(folder);
        RemoveStaleKeptParts(folder.get(), c.listed);
        EXPECT_EQ(fs::exists(file), c.stays);
    }
}

}  // namespace
