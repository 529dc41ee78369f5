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
#include "tests/support/TempDir.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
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

class DeltaUpdate : public testing::Test {
protected:
    // The control file of target, as zsyncmake makes it.
    std::string Control(const std::string& target, int blockSize) {
        WriteFile(m_dir / "target", target);
        return ZsyncMake(m_dir / "target", blockSize);
    }

    // Brings local up to the control file, fetching from server in requests
    // of at most maxRanges ranges; returns the new file's bytes. Throws
    // DeltaRefused.
    std::string Update(const std::string& controlBytes, const std::string& local, const Server& server,
                       std::size_t maxRanges = 3) {
        const ControlFile control = ParseControlFile(controlBytes);
        WriteFile(m_dir / "local", local);
        const UniqueFd localFd(::open((m_dir / "local").c_str(), O_RDONLY | O_CLOEXEC));
        const UniqueFd outFd(::open((m_dir / "new").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        EXPECT_TRUE(localFd && outFd);
        const BlockMatches matches = BlockMatcher(control.table).Scan(localFd.get());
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
