// SPDX-License-Identifier: MIT
#include "update/DeltaDownload.h"

#include "delta/BlockMatcher.h"
#include "delta/ControlFile.h"
#include "delta/DeltaAssembler.h"
#include "delta/DeltaRefused.h"
#include "delta/RangeAnswerReader.h"
#include "delta/RangePlan.h"
#include "failure/Exceptions.h"
#include "http/HttpClient.h"
#include "platform/StagingFile.h"
#include "update/ResponseValues.h"

#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace {

// Brings a local file up to date over HTTP by fetching only the blocks it lacks. The steps build
// on each other through one shared State: FetchControlFile keeps the control file once it fits the
// server's file, ScanLocalFile matches the local file against it and keeps the matches and the
// range plan, and Fetch requests those ranges while a DeltaAssembler joins them with the local
// blocks into the staging file. So a scan needs a usable control file first, and Fetch needs a
// scan. The requests share one connection and one read buffer, and therefore run one after
// another.
constexpr std::size_t kReadSize = 64 * 1024;

// Gives 0 when the request has no status to report. The callers compare with 200 and 206, so 0 is
// turned down like any other status.
std::uint32_t StatusOf(const CHttpFile& request) {
    std::uint32_t status = 0;
    return request.QueryStatusCode(status) ? status : 0;
}

// zsyncmake writes the file's time as "Thu, 17 Dec 2026 10:11:12 +0000".
std::optional<std::int64_t> ControlFileTime(const std::string& text) {
    // Puts GMT in place of the numeric zone so that ParseHttpDate can read the text, then corrects
    // by the zone. "Thu, 17 Dec 2026 12:11:12 +0200" is read as 12:11:12 GMT, the offset is (2 *
    // 60 + 0) * 60 = 7200 seconds, and the result is 10:11:12 GMT.
    constexpr std::size_t kZoneLength = 5;
    if (text.size() <= kZoneLength + 1 || text[text.size() - kZoneLength - 1] != ' ')
        return std::nullopt;
    const std::string zone = text.substr(text.size() - kZoneLength);
    // A sign and four digits are made sure of here because std::stoi below throws on text without
    // a number.
    if ((zone[0] != '+' && zone[0] != '-') || zone.find_first_not_of("0123456789", 1) != std::string::npos)
        return std::nullopt;
    const std::optional<std::int64_t> local =
        ParseHttpDate(text.substr(0, text.size() - kZoneLength) + "GMT");
    if (!local)
        return std::nullopt;
    const std::int64_t offset = (std::stoi(zone.substr(1, 2)) * 60 + std::stoi(zone.substr(3, 2))) * 60;
    return zone[0] == '+' ? *local - offset : *local + offset;
}

}  // namespace

// Members are built in the order declared and destroyed in reverse, so the session exists before
// the connection made from it and outlives it.
struct DeltaDownload::State {
    State(const std::string& agent, const HttpSessionOptions& options, const CrackedUrl& server,
          std::function<void()> pumpRun)
        : session(agent, options), connection(session, server), pump(std::move(pumpRun)) {
        // Set in the body because pump is initialised after the session.
        session.SetWaitCallback(pump);
    }

    CInternetSession session;
    CHttpConnection connection;
    std::function<void()> pump;
    std::string target;
    std::string validatorHeader;
    std::string validator;
    std::vector<char> buffer = std::vector<char>(kReadSize);
    std::optional<ControlFile> control;
    BlockMatches matches;
    RangePlan plan;
    // Borrowed from the caller of ScanLocalFile and not closed here. It must stay open until Fetch
    // has returned, as the assembler is given it for the local blocks.
    int localFd = -1;
    std::int64_t received = 0;
    std::int64_t reused = 0;

    // One request for some of the ranges, its answer fed to the assembler.
    // Only a 206 of the same file is taken: a 200 is the whole file, which
    // the server sends when it ignores Range or when If-Range found the file
    // changed.
    void FetchRanges(std::span<const ByteRange> ranges, DeltaAssembler& assembler,
                     const std::function<void(std::int64_t)>& progress) {
        CHttpFile request(connection, target);
        request.AddRequestHeaders("Range: " + RangeHeaderValue(ranges) + "\r\n");
        request.AddRequestHeaders("If-Range: " + validator + "\r\n");
        request.SendRequest();
        const std::uint32_t status = StatusOf(request);
        if (status == 200)
            throw DeltaRefused(
                "the server answered the ranges with the whole file: it ignores Range, or the "
                "file changed");
        if (status != 206)
            throw DeltaRefused("the server answered the ranges with HTTP " + std::to_string(status));
        if (std::string value; request.QueryInfo(validatorHeader, value) && value != validator)
            throw DeltaRefused("the file changed on the server: its " + validatorHeader + " is now " + value);
        // The offsets of a range answer count bytes as they were sent, so a decoded body would no
        // longer line up with them.
        if (request.BodyDecoded())
            throw DeltaRefused("the server sent the ranges in a content coding");
        std::string contentType;
        std::string contentRange;
        request.QueryInfo("Content-Type", contentType);
        request.QueryInfo("Content-Range", contentRange);
        RangeAnswerReader reader({ranges.begin(), ranges.end()}, control->Length(), contentType, contentRange,
                                 [&assembler](std::int64_t offset, std::span<const char> bytes) {
                                     assembler.Accept(offset, bytes);
                                 });
        // A count of 0 ends the body. progress gets a running total over all requests of one
        // Fetch, since they share the assembler. When pump throws to stop, the loop is left at
        // once and Finish is not reached.
        while (const std::size_t count = request.Read(buffer.data(), buffer.size())) {
            reader.Feed(std::span<const char>(buffer.data(), count));
            progress(assembler.BytesReceived());
            pump();
        }
        reader.Finish();
        request.Close();
    }
};

DeltaDownload::DeltaDownload(const std::string& agent, const HttpSessionOptions& options,
                             const CrackedUrl& server, std::string target, std::string validatorHeader,
                             std::string validator, std::function<void()> pump)
    : m_state(std::make_unique<State>(agent, options, server, std::move(pump))) {
    m_state->target = std::move(target);
    m_state->validatorHeader = std::move(validatorHeader);
    m_state->validator = std::move(validator);
}

DeltaDownload::~DeltaDownload() = default;

DeltaDownload::ControlResult DeltaDownload::FetchControlFile(std::int64_t length,
                                                             const std::string& lastModified, int spillFolder,
                                                             std::string& why) {
    State& s = *m_state;
    try {
        CHttpFile request(s.connection, s.target + ".zsync");
        request.SendRequest();
        // Any status but 200 counts as missing, a 403 or 500 as well as a 404. unusable is for a
        // control file that does not fit and for the failures caught below.
        if (const std::uint32_t status = StatusOf(request); status != 200) {
            why = "HTTP " + std::to_string(status);
            return ControlResult::missing;
        }
        SpillPlace spill;
        spill.folder = spillFolder;
        ControlFileReader reader(spill);
        while (const std::size_t count = request.Read(s.buffer.data(), s.buffer.size())) {
            reader.Feed(std::span<const char>(s.buffer.data(), count));
            s.pump();
        }
        ControlFile control = reader.Finish();
        request.Close();
        if (control.Length() != length) {
            why = "it describes " + std::to_string(control.Length()) + " bytes, the answer has " +
                  std::to_string(length);
            return ControlResult::unusable;
        }
        const std::optional<std::int64_t> madeFor = ControlFileTime(control.mtime);
        // A Last-Modified that cannot be parsed gives an empty optional, which equals no number,
        // so a missing or malformed date also makes the control file unusable.
        if (!madeFor || *madeFor != ParseHttpDate(lastModified)) {
            why = "it was made for the file of " + control.mtime + ", the server's file is of " +
                  (lastModified.empty() ? std::string("no date") : lastModified) +
                  "; run zsyncmake again after each change";
            return ControlResult::unusable;
        }
        // Kept only after the length and the time have both matched, so a refused control file
        // never reaches the scan.
        s.control = std::move(control);
        return ControlResult::usable;
    } catch (const DeltaRefused& refused) {
        // Refusals and client failures end as a result with a reason. Exceptions of other types
        // pass through to the caller.
        why = refused.what();
    } catch (const CInternetException& failure) {
        why = failure.m_strText;
    }
    return ControlResult::unusable;
}

std::int64_t DeltaDownload::ScanLocalFile(int localFd) {
    // Dereferences control unchecked, so FetchControlFile must have returned usable before. The
    // matches are stored as well as the plan because Fetch needs both.
    State& s = *m_state;
    s.localFd = localFd;
    s.matches = BlockMatcher(s.control->table).Scan(localFd, [&s](std::int64_t) { s.pump(); });
    s.plan = PlanRanges(s.control->table, s.matches);
    return s.plan.bytesToFetch;
}

void DeltaDownload::Fetch(CStagingFile& staging, const std::function<void(std::int64_t)>& progress) {
    State& s = *m_state;
    // One assembler serves all the requests, and its output goes straight to staging. When a later
    // request throws, staging may already hold part of the new file.
    DeltaAssembler assembler(*s.control, s.matches, s.localFd, [&staging](std::span<const char> bytes) {
        staging.Write(bytes.data(), bytes.size());
    });
    for (const std::span<const ByteRange> ranges : SplitIntoRequests(s.plan.ranges, kMaxRangesPerRequest))
        s.FetchRanges(ranges, assembler, progress);
    assembler.Finish();
    // Taken after Finish, so a Fetch that throws leaves both totals as they were.
    s.received = assembler.BytesReceived();
    s.reused = assembler.BytesReused();
}

std::int64_t DeltaDownload::BytesReceived() const {
    return m_state->received;
}

std::int64_t DeltaDownload::BytesReused() const {
    return m_state->reused;
}
