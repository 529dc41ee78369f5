// SPDX-License-Identifier: MIT
// Control files as Debian's zsyncmake writes them: read as the tool means
// them, and refused, with a reason, where they are malformed or lie.
#include "delta/BlockIndex.h"
#include "delta/BlockMatcher.h"
#include "delta/ControlFile.h"
#include "delta/DeltaRefused.h"
#include "delta/RollingChecksum.h"
#include "delta/StrongChecksum.h"
#include "platform/UniqueFd.h"
#include "tests/delta/ZsyncMake.h"
#include "tests/support/Deflate.h"
#include "tests/support/TempDir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

Sha1Digest Sha1Of(const std::string& bytes) {
    Sha1Stream stream;
    stream.Add({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    return stream.Digest();
}

struct MadeCase {
    std::size_t length;
    int blockSize;  // 0: zsyncmake's choice
    std::uint32_t expectedBlockSize;
    HashLengths expectedLengths;
};

class ControlFileFromZsyncMake : public testing::TestWithParam<MadeCase> {};

// Every block's stored checksums are the ones computed here over the block,
// the short last one padded with zeros: the weak one's last rsumBytes bytes
// of a (high half) and b (low half), big-endian; MD4's first checksumBytes.
TEST_P(ControlFileFromZsyncMake, HoldsEachBlocksChecksumsAsComputedHere) {
    const MadeCase& made = GetParam();
    TempDir dir;
    const std::string data = Bytes(made.length, 7);
    WriteFile(dir / "target", data);
    const ControlFile control = ParseControlFile(ZsyncMake(dir / "target", made.blockSize));

    EXPECT_EQ(control.version, "0.6.2");
    EXPECT_EQ(control.fileName, "target");
    EXPECT_EQ(control.urls, std::vector<std::string>{"target"});
    EXPECT_FALSE(control.mtime.empty());
    EXPECT_EQ(control.sha1, Sha1Of(data));
    const BlockTable& table = control.table;
    EXPECT_EQ(control.Length(), static_cast<std::int64_t>(made.length));
    EXPECT_EQ(table.BlockSize(), made.expectedBlockSize);
    EXPECT_EQ(table.Lengths().seqMatches, made.expectedLengths.seqMatches);
    EXPECT_EQ(table.Lengths().rsumBytes, made.expectedLengths.rsumBytes);
    EXPECT_EQ(table.Lengths().checksumBytes, made.expectedLengths.checksumBytes);
    ASSERT_EQ(table.BlockCount(), (made.length + table.BlockSize() - 1) / table.BlockSize());

    std::vector<std::uint8_t> block(table.BlockSize());
    for (std::uint32_t at = 0; at < table.BlockCount(); ++at) {
        std::fill(block.begin(), block.end(), 0);
        const auto offset = static_cast<std::size_t>(table.BlockOffset(at));
        std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(offset), table.BlockLength(at), block.begin());
        const RollingChecksum weak(block.data(), block.size());
        ASSERT_EQ(weak.Value() & table.WeakMask(), table.WeakChecksum(at)) << "block " << at;
        const Md4Digest strong = Md4Of(block);
        const auto stored = table.StrongChecksum(at);
        ASSERT_TRUE(std::equal(stored.begin(), stored.end(), strong.begin())) << "block " << at;
    }
}

// zsyncmake's choices as of 0.6.2: one block gets seqMatches 1; more bytes
// of the strong checksum as the file grows.
INSTANTIATE_TEST_SUITE_P(Sizes, ControlFileFromZsyncMake,
                         testing::Values(MadeCase{0, 0, 2048, {1, 2, 3}}, MadeCase{1, 0, 2048, {1, 2, 3}},
                                         MadeCase{2048, 0, 2048, {1, 2, 4}},
                                         MadeCase{2049, 0, 2048, {2, 2, 3}},
                                         MadeCase{10000, 0, 2048, {2, 2, 3}},
                                         MadeCase{100000, 512, 512, {2, 2, 4}},
                                         MadeCase{1000000, 0, 2048, {2, 2, 4}}));

// zsyncmake keeps 3 bytes of the weak checksum only for files of GiB (a's
// low byte, then b), too large to make in a test: records written here in
// that layout are read back as such.
TEST(ControlFile, KeepsTheLastBytesOfTheWeakChecksumBigEndian) {
    std::string control =
        "zsync: 0.6.2\nBlocksize: 64\nLength: 128\nHash-Lengths: 2,3,4\nSHA-1: " + std::string(40, '0') +
        "\n\n";
    control += std::string(
        "\x12\x34\x56"
        "abcd"
        "\xfe\xdc\xba"
        "efgh",
        14);
    const BlockTable table = ParseControlFile(control).table;
    ASSERT_EQ(table.BlockCount(), 2U);
    EXPECT_EQ(table.WeakMask(), 0xffffffU);
    EXPECT_EQ(table.WeakChecksum(0), 0x123456U);
    EXPECT_EQ(table.WeakChecksum(1), 0xfedcbaU);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(table.StrongChecksum(1).data()), 4), "efgh");
}

// Byte by byte as whole, in memory as spilled to a file (a table of more
// than one of the pieces the file is written in).
TEST(ControlFile, ReadPieceByPieceIsTheSameAsWhole) {
    TempDir dir;
    WriteFile(dir / "target", Bytes(600000, 3));
    const std::string bytes = ZsyncMake(dir / "target", 64);
    const UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const ControlFile whole = ParseControlFile(bytes);
    ASSERT_GT(whole.table.MemoryBytes(), 64U * 1024);
    for (const int spillFolder : {-1, folder.get()}) {
        ControlFileReader reader({.folder = spillFolder, .fromTableBytes = 0});
        for (char c : bytes)
            reader.Feed({&c, 1});
        const ControlFile pieces = reader.Finish();
        EXPECT_EQ(pieces.table.Spill() != nullptr, spillFolder >= 0);
        ASSERT_EQ(pieces.table.BlockCount(), whole.table.BlockCount());
        for (std::uint32_t at = 0; at < whole.table.BlockCount(); ++at) {
            EXPECT_EQ(pieces.table.WeakChecksum(at), whole.table.WeakChecksum(at));
            EXPECT_EQ(pieces.table.StrongChecksum(at), whole.table.StrongChecksum(at));
        }
    }
}

// A folder whose file system takes no unnamed file leaves the table in
// memory, and the control file is read all the same.
TEST(ControlFile, StaysInMemoryWhereNoUnnamedFileCanBeMade) {
    TempDir dir;
    WriteFile(dir / "target", Bytes(50000, 4));
    const std::string bytes = ZsyncMake(dir / "target", 1024);
    const UniqueFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(proc);
    const ControlFile control = ParseControlFile(bytes, {.folder = proc.get(), .fromTableBytes = 0});
    EXPECT_EQ(control.table.Spill(), nullptr);
    EXPECT_EQ(control.table.StrongChecksum(3), ParseControlFile(bytes).table.StrongChecksum(3));
}

// What the server gives instead of a control file (an error page) is
// refused at its first byte, before the rest of it is waited for.
TEST(ControlFile, RefusesAPageThatIsNoControlFileAtItsFirstByte) {
    ControlFileReader reader;
    EXPECT_THROW(reader.Feed(std::string_view("<")), DeltaRefused);
}

// zsyncmake looks into a gzip file and describes its content, with headers
// for recompressing it: that file is not the one the server has.
TEST(ControlFile, RefusesTheGzipVariant) {
    TempDir dir;
    const std::string plain = Bytes(20000, 9);
    const std::string gzip = Deflate(plain, kGzipWindow);
    WriteFile(dir / "target.gz", gzip);
    const std::string control = ZsyncMake(dir / "target.gz");
    ASSERT_NE(control.find("Z-"), std::string::npos) << "zsyncmake did not look into the gzip file";
    try {
        ParseControlFile(control);
        FAIL() << "a control file of a gzip file's content was read";
    } catch (const DeltaRefused& refused) {
        EXPECT_NE(std::string(refused.what()).find("compressed"), std::string::npos) << refused.what();
    }
}

struct BrokenCase {
    const char* name;
    const char* field;  // the header field given value instead, or nullptr for the raw change below
    const char* value;
    const char* reason;  // a part of the refusal's text
};

class BrokenControlFile : public testing::TestWithParam<BrokenCase> {
protected:
    static void SetUpTestSuite() {
        s_dir = new TempDir;
        WriteFile(*s_dir / "target", Bytes(10000, 5));
        s_control = new std::string(ZsyncMake(*s_dir / "target"));
    }
    static void TearDownTestSuite() {
        delete s_control;
        delete s_dir;
    }
    static TempDir* s_dir;
    static std::string* s_control;
};
TempDir* BrokenControlFile::s_dir = nullptr;
std::string* BrokenControlFile::s_control = nullptr;

// The real file is 10000 bytes in 5 blocks of 2048, Hash-Lengths 2,2,3.
TEST_P(BrokenControlFile, IsRefusedWithItsReason) {
    const BrokenCase& broken = GetParam();
    std::string control = *s_control;
    const std::string name = broken.name;
    if (broken.field != nullptr)
        control = WithField(control, broken.field, broken.value);
    else if (name == "TableShort")
        control.pop_back();
    else if (name == "TableLong")
        control += '\0';
    else if (name == "HeaderOnly")
        control = control.substr(0, control.find("\n\n") + 1);
    else if (name == "CarriageReturns")
        control.insert(control.find("\nLength"), "\r");
    else if (name == "UnknownField")
        control.insert(control.find("\nURL"), "\nFuture: 1");
    else if (name == "LengthTwice")
        control.insert(control.find("\nURL"), "\nLength: 10000");
    else if (name == "NoZsyncLine")
        control = control.substr(control.find('\n') + 1);
    try {
        ParseControlFile(control);
        FAIL() << broken.name << " was read";
    } catch (const DeltaRefused& refused) {
        EXPECT_NE(std::string(refused.what()).find(broken.reason), std::string::npos) << refused.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenControlFile,
    testing::Values(BrokenCase{"BlocksizeNotPowerOfTwo", "Blocksize", "3000", "power of two"},
                    BrokenCase{"BlocksizeTooSmall", "Blocksize", "16", "power of two"},
                    BrokenCase{"BlocksizeMissing", "Blocksize", "", "missing"},
                    BrokenCase{"BlocksizeSigned", "Blocksize", "+2048", "not a number"},
                    BrokenCase{"LengthNotNumber", "Length", "10k", "not a number"},
                    // More blocks than the table holds, and fewer.
                    BrokenCase{"LengthLonger", "Length", "12289", "short"},
                    BrokenCase{"LengthShorter", "Length", "8192", "more block checksums"},
                    BrokenCase{"LengthHuge", "Length", "9223372036854775807", "blocks"},
                    BrokenCase{"LengthOverflows", "Length", "99999999999999999999", "not a number"},
                    BrokenCase{"SeqMatchesThree", "Hash-Lengths", "3,2,3", "out of range"},
                    BrokenCase{"RsumFive", "Hash-Lengths", "2,5,3", "out of range"},
                    BrokenCase{"ChecksumSeventeen", "Hash-Lengths", "2,2,17", "out of range"},
                    BrokenCase{"ChecksumTwo", "Hash-Lengths", "2,2,2", "out of range"},
                    BrokenCase{"HashLengthsTwoNumbers", "Hash-Lengths", "2,2", "three numbers"},
                    BrokenCase{"Sha1Short", "SHA-1", "e3d289ccbc", "40 hexadecimal"},
                    BrokenCase{"Sha1NotHex", "SHA-1", "g3d289ccbceb46f3c7d05a7a76ab346d35807e17",
                               "40 hexadecimal"},
                    BrokenCase{"Sha1Missing", "SHA-1", "", "missing"},
                    BrokenCase{"VersionNotVersion", "zsync", "new", "not a version"},
                    BrokenCase{"ZMap", "Filename", "x\nZ-Map2: 3", "compressed"},
                    BrokenCase{"TableShort", nullptr, nullptr, "short"},
                    BrokenCase{"TableLong", nullptr, nullptr, "more block checksums"},
                    BrokenCase{"HeaderOnly", nullptr, nullptr, "within its header"},
                    BrokenCase{"CarriageReturns", nullptr, nullptr, "carriage return"},
                    BrokenCase{"UnknownField", nullptr, nullptr, "unknown field"},
                    BrokenCase{"LengthTwice", nullptr, nullptr, "twice"},
                    BrokenCase{"NoZsyncLine", nullptr, nullptr, "zsync: "}),
    [](const testing::TestParamInfo<BrokenCase>& param) { return std::string(param.param.name); });

// A field that the file itself lists as Safe may be one this reader does
// not know.
TEST(ControlFile, SkipsUnknownFieldsListedAsSafe) {
    TempDir dir;
    WriteFile(dir / "target", Bytes(5000, 1));
    std::string control = ZsyncMake(dir / "target");
    control.insert(control.find("\nURL"), "\nSafe: Future Other\nFuture: 1");
    EXPECT_EQ(ParseControlFile(control).Length(), 5000);
}

std::size_t HeapInUse() {
    return mallinfo2().uordblks;
}

// The table of a file of 4 GiB as zsyncmake writes it (blocks of 4096,
// Hash-Lengths 2,3,5): 1048576 blocks of 8 bytes, stored, indexed for the
// scan and its matches kept, measured on the heap. In memory: 8 bytes a
// block for the record, 8 for its index entry, at most 4 MiB of filter, a
// bit a block for what was found. Spilled to an unnamed file in a folder:
// what stays does not grow with the blocks but for about 2 bits a block
// (the found bits, the index's bucket starts).
TEST(ControlFile, TableOfAFileOf4GiBStaysModest) {
    const std::int64_t length = 4LL << 30;
    const std::uint32_t blocks = 1U << 20;
    const std::string control =
        "zsync: 0.6.2\nFilename: big\nMTime: Fri, 18 Dec 2026 09:01:29 +0000\nBlocksize: 4096\n"
        "Length: " +
        std::to_string(length) + "\nHash-Lengths: 2,3,5\nURL: big\nSHA-1: " + std::string(40, 'a') + "\n\n";
    const std::string records = Bytes(std::size_t{blocks} * 8, 11);
    TempDir dir;
    WriteFile(dir / "local", "");
    const UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);

    struct Case {
        const char* name;
        int folder;
        std::size_t table;
        std::size_t index;
        std::size_t all;
    };
    const std::size_t filter = BlockIndex::kDefaultMaxFilterBytes;
    const std::size_t bits = blocks / 8 + 8;
    const Case cases[] = {
        {"in memory", -1, std::size_t{blocks} * 8, std::size_t{blocks} * 8 + filter + bits,
         std::size_t{blocks} * 16 + filter + 2 * bits},
        {"spilled", folder.get(), 0, filter + bits, filter + 2 * bits},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = HeapInUse();
        SpillPlace place;
        place.folder = c.folder;
        ControlFileReader reader(place);
        reader.Feed(control);
        // As it arrives from the server, in pieces.
        for (std::size_t at = 0; at < records.size(); at += 16384)
            reader.Feed(std::string_view(records).substr(at, 16384));
        const ControlFile file = reader.Finish();
        const std::size_t table = HeapInUse() - before;
        const BlockMatcher matcher(file.table);
        const std::size_t index = HeapInUse() - before - table;

        ASSERT_EQ(file.table.BlockCount(), blocks);
        EXPECT_EQ(file.table.MemoryBytes(), c.table);
        EXPECT_LE(table, c.table + 64 * 1024);
        EXPECT_LE(index, c.index + 64 * 1024);
        EXPECT_LE(matcher.MemoryBytes(), c.index);

        const UniqueFd local(::open((dir / "local").c_str(), O_RDONLY | O_CLOEXEC));
        const BlockMatches matches = matcher.Scan(local.get());
        EXPECT_EQ(matches.FoundCount(), 0U);
        EXPECT_LE(HeapInUse() - before, c.all + 128 * 1024);
    }
}

}  // namespace
