// SPDX-License-Identifier: MIT
// A delta update from end to end, but for the run: the control file made by
// zsyncmake, the local file scanned, the missing ranges fetched (from an
// answer made here, or from nginx and Apache through libcurl), the new file
// put together and checked. The new file must be the target byte for byte.
#include "delta/BlockMatcher.h"
#include "delta/ControlFile.h"
#include "delta/DeltaAssembler.h"
#include "delta/DeltaRefused.h"
#include "delta/RangeAnswerReader.h"
#include "delta/RangePlan.h"
#include "platform/UniqueFd.h"
#include "platform/WriteAll.h"
#include "tests/delta/ZsyncMake.h"
#include "tests/support/ApacheServer.h"
#include "tests/support/NginxServer.h"
#include "tests/support/PrivateMounts.h"
#include "tests/support/TempDir.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// What a server answers to one request for ranges: Content-Type,
// Content-Range and body of a 206.
struct Answer {
    std::string type;
    std::string range;
    std::string body;
};
using Server = std::function<Answer(std::span<const ByteRange>)>;

// Answers as nginx does, from the file the server has.
Server ServerOf(const std::string& file) {
    return [file](std::span<const ByteRange> ranges) {
        const std::string complete = "/" + std::to_string(file.size());
        auto bytes = [&](const ByteRange& range) {
            return file.substr(static_cast<std::size_t>(range.first),
                               static_cast<std::size_t>(range.Length()));
        };
        auto contentRange = [&](const ByteRange& range) {
            return "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + complete;
        };
        if (ranges.size() == 1)
            return Answer{"application/octet-stream", contentRange(ranges[0]), bytes(ranges[0])};
        Answer answer{"multipart/byteranges; boundary=00000000000000000042", "", ""};
        for (const ByteRange& range : ranges)
            answer.body +=
                "\r\n--00000000000000000042\r\nContent-Type: application/octet-stream\r\nContent-Range: " +
                contentRange(range) + "\r\n\r\n" + bytes(range);
        answer.body += "\r\n--00000000000000000042--\r\n";
        return answer;
    };
}

// Where a table goes in an update: spilled to a file in folder whatever
// its size, under the limits given; duringScan is called as the scan reads.
struct Spill {
    int folder = -1;
    MatchLimits limits;
    std::function<void()> duringScan;
};

MatchLimits Limits(std::size_t maxFilterBytes, std::size_t placeEntries, std::size_t maxRuns) {
    MatchLimits limits;
    limits.maxFilterBytes = maxFilterBytes;
    limits.placeEntries = placeEntries;
    limits.maxRuns = maxRuns;
    return limits;
}

class DeltaUpdate : public testing::Test {
protected:
    // The control file of target, as zsyncmake makes it.
    std::string Control(const std::string& target, int blockSize) {
        WriteFile(m_dir / "target", target);
        return ZsyncMake(m_dir / "target", blockSize);
    }

    // Brings local up to the control file, fetching from server in requests
    // of at most maxRanges ranges, the table kept as spill says; returns the
    // new file's bytes. Throws DeltaRefused.
    std::string Update(const std::string& controlBytes, const std::string& local, const Server& server,
                       std::size_t maxRanges = 3, const Spill& spill = {}) {
        const ControlFile control =
            ParseControlFile(controlBytes, {.folder = spill.folder, .fromTableBytes = 0});
        EXPECT_EQ(control.table.Spill() != nullptr, spill.folder >= 0 && control.table.BlockCount() > 0);
        WriteFile(m_dir / "local", local);
        const UniqueFd localFd(::open((m_dir / "local").c_str(), O_RDONLY | O_CLOEXEC));
        const UniqueFd outFd(::open((m_dir / "new").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        EXPECT_TRUE(localFd && outFd);
        const BlockMatches matches =
            BlockMatcher(control.table, spill.limits).Scan(localFd.get(), [&](std::int64_t) {
                if (spill.duringScan)
                    spill.duringScan();
            });
        m_found.clear();
        for (std::uint32_t block = 0; block < control.table.BlockCount(); ++block)
            m_found.push_back(matches.LocalOffset(block));
        m_plan = PlanRanges(control.table, matches);
        DeltaAssembler assembler(control, matches, localFd.get(), [&](std::span<const char> bytes) {
            ASSERT_EQ(WriteAll(outFd.get(), bytes.data(), bytes.size()), 0);
        });
        for (const auto request : SplitIntoRequests(m_plan.ranges, maxRanges)) {
            const Answer answer = server(request);
            RangeAnswerReader reader(
                {request.begin(), request.end()}, control.Length(), answer.type, answer.range,
                [&](std::int64_t offset, std::span<const char> bytes) { assembler.Accept(offset, bytes); });
            reader.Feed(answer.body);
            reader.Finish();
        }
        assembler.Finish();
        EXPECT_EQ(assembler.BytesReceived(), m_plan.bytesToFetch);
        EXPECT_EQ(assembler.BytesReused(), m_plan.bytesReused);
        return ReadFile(m_dir / "new");
    }

    TempDir m_dir;
    RangePlan m_plan;
    std::vector<std::int64_t> m_found;  // where the last update found each block, or kNotFound
};

std::string Changed(std::string bytes, std::size_t at, std::size_t count) {
    const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(at);
    std::transform(first, first + static_cast<std::ptrdiff_t>(count), first,
                   [](char c) { return static_cast<char>(~c); });
    return bytes;
}

// The old file, 300 KiB in blocks of 1 KiB.
const std::string kOld = Bytes(300 * 1024, 21);

TEST_F(DeltaUpdate, FetchesOnlyWhatChangedAndBuildsTheTargetExactly) {
    struct Case {
        const char* name;
        std::string target;
        std::string local;
        std::int64_t mostFetched;  // bytes
    };
    const std::vector<Case> cases{
        {"unchanged", kOld, kOld, 0},
        // Three blocks changed, far apart.
        {"changed", Changed(Changed(Changed(kOld, 5000, 10), 150000, 1), 290000, 3000), kOld, 6 * 1024},
        {"inserted-at-start", Bytes(777, 22) + kOld, kOld, 2 * 1024},
        {"inserted-in-middle", kOld.substr(0, 100000) + Bytes(5000, 23) + kOld.substr(100000), kOld,
         8 * 1024},
        {"removed-in-middle", kOld.substr(0, 100000) + kOld.substr(140000), kOld, 2 * 1024},
        {"appended", kOld + Bytes(5000, 24), kOld, 6 * 1024},
        {"shorter", kOld.substr(0, kOld.size() - 3333), kOld, 0},
        {"local-empty", kOld, "", 300 * 1024},
        // Block 195 is cut at 200000, and 299 follows.
        {"local-shorter", kOld, kOld.substr(0, 200000), 105 * 1024},
        {"one-short-block", "x", "y", 1},
        {"empty", "", kOld, 0},
    };
    for (const Case& c : cases) {
        const std::string control = Control(c.target, 1024);
        std::string result;
        ASSERT_NO_THROW(result = Update(control, c.local, ServerOf(c.target))) << c.name;
        EXPECT_TRUE(result == c.target) << c.name << ": the new file is not the target";
        EXPECT_LE(m_plan.bytesToFetch, c.mostFetched) << c.name;
    }
}

// A table spilled to a file, with its index there, a filter of 16 bytes
// and passes of 7 entries, finds each block where the table in memory
// finds it, and the new file comes out the same.
TEST_F(DeltaUpdate, SpilledTableFindsWhatTheTableInMemoryFinds) {
    struct Case {
        const char* name;
        std::string target;
        std::string local;
        char seqMatches;  // 0: zsyncmake's, 2 for these files
    };
    const std::string changed = Changed(Changed(kOld, 5000, 10), 150000, 3000);
    const std::string shortLast = kOld.substr(0, kOld.size() - 3333);
    const std::vector<Case> cases{
        {"changed", changed, kOld, 0},
        {"changed-seq-1", changed, kOld, '1'},
        {"inserted", kOld.substr(0, 100000) + Bytes(5000, 23) + kOld.substr(100000), kOld, 0},
        {"inserted-seq-1", kOld.substr(0, 100000) + Bytes(5000, 23) + kOld.substr(100000), kOld, '1'},
        {"appended", kOld + Bytes(5000, 24), kOld, 0},
        {"short-last-block", shortLast, Bytes(100, 25) + shortLast + Bytes(700, 26), 0},
        {"short-last-block-seq-1", shortLast, Bytes(100, 25) + shortLast + Bytes(700, 26), '1'},
        // 300 blocks of one content: a bucket read in more than one piece.
        {"repeated", std::string(300 * 1024, '\0') + kOld.substr(0, 50000),
         kOld.substr(0, 50000) + std::string(20000, '\0'), 0},
    };
    const UniqueFd folder(::open(m_dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string control = Control(c.target, 1024);
        ASSERT_NE(control.find("Hash-Lengths: 2,"), std::string::npos);
        if (c.seqMatches != 0)
            control[control.find("Hash-Lengths: ") + 14] = c.seqMatches;
        const std::string inMemory = Update(control, c.local, ServerOf(c.target));
        const std::vector<std::int64_t> found = m_found;
        const std::int64_t fetched = m_plan.bytesToFetch;
        const std::string spilled = Update(control, c.local, ServerOf(c.target), 3,
                                           {folder.get(), Limits(16, 7, BlockMatches::kDefaultMaxRuns), {}});
        EXPECT_TRUE(inMemory == c.target && spilled == c.target);
        EXPECT_EQ(m_found, found);
        EXPECT_EQ(m_plan.bytesToFetch, fetched);
        EXPECT_LT(fetched, static_cast<std::int64_t>(c.target.size()) / 2);
    }
}

// Past the runs it may remember, a match is not recorded and its block is
// fetched: a local file of the blocks shuffled in pieces of 4 still makes
// the target, in memory and spilled.
TEST_F(DeltaUpdate, MatchesPastTheRunsRememberedAreFetched) {
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < kOld.size(); at += 4096)
        pieces.push_back(kOld.substr(at, 4096));
    for (std::size_t at = 0; at + 1 < pieces.size(); at += 2)
        std::swap(pieces[at], pieces[at + 1]);
    std::string local;
    for (const std::string& piece : pieces)
        local += piece;
    const std::string control = Control(kOld, 1024);
    const UniqueFd folder(::open(m_dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);

    ASSERT_TRUE(Update(control, local, ServerOf(kOld)) == kOld);
    EXPECT_EQ(m_plan.bytesToFetch, 0);
    for (const int spillFolder : {-1, folder.get()}) {
        const std::string result =
            Update(control, local, ServerOf(kOld), 3,
                   {spillFolder,
                    Limits(BlockIndex::kDefaultMaxFilterBytes, BlockIndex::kDefaultPlaceEntries, 5),
                    {}});
        EXPECT_TRUE(result == kOld);
        EXPECT_EQ(std::count_if(m_found.begin(), m_found.end(),
                                [](std::int64_t at) { return at != BlockMatches::kNotFound; }),
                  5 * 4);
        EXPECT_GT(m_plan.bytesToFetch, 250 * 1024);
    }
}

// The spilled table is a file of the owner's only, open here and named
// nowhere: the folder shows nothing new while the scan runs nor after.
TEST_F(DeltaUpdate, SpillFileIsPrivateAndLeavesNoName) {
    const std::filesystem::path spillPath = m_dir / "spill";
    std::filesystem::create_directory(spillPath);
    WriteFile(spillPath / "other", "x");
    const UniqueFd folder(::open(spillPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    auto names = [&] {
        std::vector<std::string> listed;
        for (const auto& entry : std::filesystem::directory_iterator(spillPath))
            listed.push_back(entry.path().filename());
        return listed;
    };
    // The descriptors open on a file of the folder: the spill file's path
    // reads as the folder's, its name gone.
    auto spillFiles = [&] {
        std::vector<struct stat> found;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
            if (error || target.parent_path() != spillPath)
                continue;
            struct stat status {};
            if (::stat(entry.path().c_str(), &status) == 0 && S_ISREG(status.st_mode))
                found.push_back(status);
        }
        return found;
    };
    int checks = 0;
    const std::string target = Changed(kOld, 100000, 10);
    const std::string result = Update(Control(target, 1024), kOld, ServerOf(target), 3,
                                      {folder.get(), MatchLimits(), [&] {
                                           EXPECT_EQ(names(), std::vector<std::string>{"other"});
                                           const auto open = spillFiles();
                                           ASSERT_EQ(open.size(), 1U);
                                           EXPECT_EQ(open[0].st_mode & 07777, 0600U);
                                           EXPECT_EQ(open[0].st_nlink, 0U);
                                           ++checks;
                                       }});
    EXPECT_TRUE(result == target);
    EXPECT_GT(checks, 0);
    EXPECT_EQ(names(), std::vector<std::string>{"other"});
    EXPECT_TRUE(spillFiles().empty());
}

// A disk too full for the table set aside refuses the delta, which the run
// answers with the whole file, rather than matching against a table cut
// short.
TEST_F(DeltaUpdate, AFullDiskUnderTheSpillFileRefusesTheDelta) {
    const std::filesystem::path fullPath = m_dir / "full";
    std::filesystem::create_directory(fullPath);
    const SmallTmpfs disk(fullPath, 64 * 1024);
    if (!disk.refusal().empty())
        GTEST_SKIP() << "no tmpfs (" << disk.refusal() << ")";
    disk.Fill();
    const UniqueFd folder(::open(fullPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    const std::string control = Control(Changed(kOld, 100000, 10), 1024);
    try {
        ParseControlFile(control, {.folder = folder.get(), .fromTableBytes = 0});
        ADD_FAILURE() << "the table was taken";
    } catch (const DeltaRefused& refused) {
        EXPECT_NE(std::string(refused.what()).find("writing the block table aside failed"), std::string::npos)
            << refused.what();
    }
}

// Whatever the control file says, the new file is checked against it: a
// lie about the length or the SHA-1, or a file that changed on the server
// since the control file was made, is refused.
TEST_F(DeltaUpdate, RefusesAControlFileThatLiesOrAFileThatChanged) {
    const std::string target = Changed(kOld, 100000, 10);
    const std::string control = Control(target, 1024);
    const std::string otherSha1 = WithField(control, "SHA-1", std::string(40, '0'));
    // 10 bytes fewer, in as many blocks as before; 10 more, one block more
    // than the table has.
    const std::string shorter = WithField(control, "Length", std::to_string(target.size() - 10));
    const std::string longer = WithField(control, "Length", std::to_string(target.size() + 10));
    const std::string changedOnServer = Changed(target, 100000, 1);

    struct Case {
        const char* name;
        const std::string& control;
        std::string local;
        std::string server;
        const char* reason;
    };
    const std::vector<Case> cases{
        {"sha1", otherSha1, kOld, target, "SHA-1"},
        {"length-with-ranges", shorter, kOld, target, "bytes, not"},
        {"length-shorter-unchanged", shorter, target, target, "bytes, not"},
        {"length-longer", longer, kOld, target, "short"},
        {"changed-on-server", control, kOld, changedOnServer, "SHA-1"},
    };
    for (const Case& c : cases) {
        try {
            Update(c.control, c.local, ServerOf(c.server));
            ADD_FAILURE() << c.name << " was taken";
        } catch (const DeltaRefused& refused) {
            EXPECT_NE(std::string(refused.what()).find(c.reason), std::string::npos)
                << c.name << ": " << refused.what();
        }
    }
}

// A cut in the middle of an answer leaves the new file as far as the bytes
// came; the rest is asked for from there, and the file comes out whole.
TEST_F(DeltaUpdate, GoesOnAfterACutFromWhereTheNewFileEnds) {
    std::string target = kOld;
    for (std::size_t at = 10000; at < target.size(); at += 40000)
        target = Changed(target, at, 2000);
    const ControlFile control = ParseControlFile(Control(target, 1024));
    WriteFile(m_dir / "local", kOld);
    const UniqueFd localFd(::open((m_dir / "local").c_str(), O_RDONLY | O_CLOEXEC));
    const BlockMatches matches = BlockMatcher(control.table).Scan(localFd.get());
    const RangePlan plan = PlanRanges(control.table, matches);
    ASSERT_GE(plan.ranges.size(), 4U);
    std::string result;
    DeltaAssembler assembler(control, matches, localFd.get(),
                             [&](std::span<const char> bytes) { result.append(bytes.data(), bytes.size()); });
    const Server server = ServerOf(target);
    auto read = [&](const std::vector<ByteRange>& asked, std::size_t cutAt) {
        const Answer answer = server(asked);
        RangeAnswerReader reader(
            asked, control.Length(), answer.type, answer.range,
            [&](std::int64_t offset, std::span<const char> bytes) { assembler.Accept(offset, bytes); });
        reader.Feed(std::string_view(answer.body).substr(0, cutAt));
        reader.Finish();
    };
    // Cut within the second part's bytes.
    const std::vector<ByteRange> first(plan.ranges.begin(), plan.ranges.begin() + 3);
    EXPECT_THROW(
        read(first, static_cast<std::size_t>(plan.ranges[0].Length() + plan.ranges[1].Length() / 2) + 300),
        DeltaRefused);
    EXPECT_GT(assembler.Written(), plan.ranges[1].first);
    EXPECT_LT(assembler.Written(), plan.ranges[1].last);
    read(RangesFrom(plan.ranges, assembler.Written()), std::string::npos);
    assembler.Finish();
    EXPECT_TRUE(result == target);
    EXPECT_EQ(assembler.BytesReceived(), plan.bytesToFetch);
}

// The ranges answered by real servers, through libcurl, in requests of a
// few ranges each: nginx's and Apache's multipart bodies as they send them.
class RangeAnswerFromServer : public DeltaUpdate {
protected:
    Server Fetcher(const std::string& url) {
        return [url](std::span<const ByteRange> ranges) {
            Answer answer;
            std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
            const std::string range = RangeHeaderValue(ranges).substr(6);
            curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
            curl_easy_setopt(curl.get(), CURLOPT_RANGE, range.c_str());
            curl_easy_setopt(
                curl.get(), CURLOPT_HEADERFUNCTION, +[](char* data, size_t, size_t count, void* out) {
                    const std::string line(data, count);
                    auto& got = *static_cast<Answer*>(out);
                    const auto colon = line.find(':');
                    if (colon == std::string::npos)
                        return count;
                    std::string name = line.substr(0, colon);
                    for (char& c : name)
                        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    std::string value = line.substr(colon + 1);
                    value.erase(0, value.find_first_not_of(' '));
                    value.erase(value.find_last_not_of("\r\n") + 1);
                    if (name == "content-type")
                        got.type = value;
                    else if (name == "content-range")
                        got.range = value;
                    return count;
                });
            curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &answer);
            curl_easy_setopt(
                curl.get(), CURLOPT_WRITEFUNCTION, +[](char* data, size_t, size_t count, void* out) {
                    static_cast<Answer*>(out)->body.append(data, count);
                    return count;
                });
            curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
            EXPECT_EQ(curl_easy_perform(curl.get()), CURLE_OK);
            long status = 0;
            curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
            EXPECT_EQ(status, 206);
            return answer;
        };
    }

    static std::string Target() {
        return Bytes(3000, 31) + Changed(Changed(kOld.substr(0, 200000), 50000, 5), 120000, 5000) +
               Bytes(999, 32);
    }
};

TEST_F(RangeAnswerFromServer, Nginx) {
    if (!NginxServer::Available())
        GTEST_SKIP() << "nginx is not installed at " << NginxServer::kBinary;
    const std::string target = Target();
    const std::string control = Control(target, 1024);
    NginxServer nginx(m_dir.path());
    const std::string result = Update(control, kOld, Fetcher(nginx.baseUrl() + "target"), 2);
    EXPECT_GE(m_plan.ranges.size(), 3U);
    EXPECT_TRUE(result == target);
}

TEST_F(RangeAnswerFromServer, Apache) {
    if (!ApacheServer::Available())
        GTEST_SKIP() << "Apache is not installed at " << ApacheServer::kBinary;
    const std::string target = Target();
    const std::string control = Control(target, 1024);
    ApacheServer apache({});
    apache.Publish("target", target);
    const std::string result = Update(control, kOld, Fetcher(apache.baseUrl() + "target"), 2);
    EXPECT_GE(m_plan.ranges.size(), 3U);
    EXPECT_TRUE(result == target);
}

}  // namespace
