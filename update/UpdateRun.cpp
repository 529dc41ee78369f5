// SPDX-License-Identifier: MIT
#include "update/UpdateRun.h"

#include "delta/DeltaRefused.h"
#include "failure/AnswerFaults.h"
#include "failure/Exceptions.h"
#include "failure/FailureReport.h"
#include "failure/UpdateLog.h"
#include "http/HttpClient.h"
#include "platform/FilePaths.h"
#include "platform/FolderLock.h"
#include "platform/ItemSlot.h"
#include "platform/KeptPart.h"
#include "platform/LocalFileFolder.h"
#include "platform/NoFollowOpen.h"
#include "platform/PathWalk.h"
#include "platform/ResumePolicy.h"
#include "platform/StagingFile.h"
#include "update/DeltaDownload.h"
#include "update/ResponseValues.h"
#include "update/RunEvents.h"
#include "update/RunHints.h"
#include "updatelist/UpdateList.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <utility>

namespace {

constexpr const char* kAgent = "Mozilla/4.0";
constexpr std::size_t kReadSize = 4095;
// libcurl's code for a range the server did not honour (CURLE_RANGE_ERROR).
constexpr unsigned kRangeError = 33;
// How often a waiting run tries the lock again; the window is serviced between tries.
constexpr std::chrono::milliseconds kLockRetry{50};

// Leaves the run's work from wherever the user's request to stop was seen,
// the HTTP client's waits included; the run turns it into its outcome.
struct StopTag {};

// Services the front end, then leaves if a stop was asked for there.
void PumpAndCheckStop(RunControl& control) {
    control.Pump();
    if (control.StopRequested())
        throw StopTag();
}

// Sends a run's events and counts what they say.
class EventSender {
public:
    explicit EventSender(RunEvents& events) : m_events(events) {}

    void Send(RunEventKind kind, std::string_view path = {}) {
        RunEvent event(kind);
        event.path = path;
        Send(event);
    }
    void Send(RunEvent& event) {
        switch (event.kind) {
        case RunEventKind::checking:
            ++m_counts.checked;
            break;
        case RunEventKind::replaced:
            ++m_counts.updated;
            m_counts.bytes += event.pos;
            m_counts.reused += event.reused;
            break;
        case RunEventKind::failed:
            ++m_counts.failed;
            break;
        case RunEventKind::finished:
            event.counts = m_counts;
            break;
        default:
            break;
        }
        m_events.OnRunEvent(event);
    }
    void Failed(std::string_view path, RunFailure failure) {
        RunEvent event(RunEventKind::failed);
        event.path = path;
        event.failure = failure;
        Send(event);
    }
    void Hint(std::string_view text) {
        RunEvent event(RunEventKind::hint);
        event.text = text;
        Send(event);
    }
    void Hints(const std::vector<std::string>& texts) {
        for (const std::string& text : texts)
            Hint(text);
    }
    void Finished(RunOutcome outcome) {
        RunEvent event(RunEventKind::finished);
        event.outcome = outcome;
        Send(event);
    }

    // From inside a catch block: the failure in flight, as its one line, then
    // what to do about it. Rethrows what is no failure.
    void CaughtFailure(std::string_view path, const EnvironmentLookup& environment) {
        const std::string line = CaughtFailureLine();
        Failed(path, RunFailure(FailureKind::caught, 0, line));
        try {
            throw;
        } catch (const CInternetException& failure) {
            if (const std::string hint = TlsHint(failure.m_dwError, environment); !hint.empty())
                Hint(hint);
        } catch (...) {
        }
    }

private:
    RunEvents& m_events;
    RunCounts m_counts;
};

// The list's own failure lines, as failures of the file in hand (a save) or
// of the run (a load).
class ListFailureRelay : public IUpdateLog {
public:
    ListFailureRelay(EventSender& sender, CUpdateList& list)
        : m_sender(sender), m_list(list), m_was(list.Log()) {
        list.LogTo(*this);
    }
    ~ListFailureRelay() override { m_list.LogTo(m_was); }
    ListFailureRelay(const ListFailureRelay&) = delete;
    ListFailureRelay& operator=(const ListFailureRelay&) = delete;

    void AppendLog(std::string text) override {
        m_sender.Failed(m_path, RunFailure(FailureKind::caught, 0, text));
    }
    void SetPath(std::string_view path) { m_path = path; }

private:
    EventSender& m_sender;
    CUpdateList& m_list;
    IUpdateLog& m_was;
    std::string_view m_path;
};

// Why the body in flight stopped, from inside a catch block.
CutCause CaughtCutCause() {
    try {
        throw;
    } catch (const CInternetException& failure) {
        return failure.m_bAnswerRefused ? CutCause::answerRefused : CutCause::connectionLost;
    } catch (const StopTag&) {
        return CutCause::stopped;
    } catch (...) {
        return CutCause::other;
    }
}

// What a cut 200 keeps to ask for the rest with (ResumePolicy.h).
std::optional<KeptPart> PartToKeep(const CHttpFile& answer, std::optional<std::int64_t> fullLength) {
    CutAnswer cut;
    cut.fullLength = fullLength;
    std::string date;
    answer.QueryInfo("ETag", cut.etag);
    answer.QueryInfo("Last-Modified", cut.lastModified);
    answer.QueryInfo("Date", date);
    cut.etagStrong = IsStrongEtag(cut.etag);
    cut.lastModifiedStrong = IsStrongLastModified(cut.lastModified, date);
    return PartToKeep(cut);
}

// Whether a 206 continues the kept part (ResumePolicy.h).
bool ContinuesPart(const CHttpFile& answer, const KeptPart& part) {
    RestAnswer rest;
    std::string value;
    answer.QueryInfo("Content-Range", value);
    if (const std::optional<ContentRange> range = ParseContentRange(value)) {
        rest.rangeRead = true;
        rest.first = range->first;
        rest.last = range->last;
        rest.complete = range->complete;
    }
    rest.contentLength = answer.ContentLength();
    rest.decoded = answer.BodyDecoded();
    answer.QueryInfo(part.byEtag ? "ETag" : "Last-Modified", rest.validator);
    return ContinuesPart(part, rest);
}

// The validator the ranges of a delta name in If-Range, with the header
// their answers carry it in: the answer's strong ETag, else its
// Last-Modified where that is strong; none otherwise, as a server compares
// If-Range only with a strong one and would answer every range whole.
std::pair<std::string, std::string> RangeValidator(const CHttpFile& answer) {
    if (std::string etag; answer.QueryInfo("ETag", etag) && IsStrongEtag(etag))
        return {"ETag", etag};
    std::string lastModified;
    std::string date;
    answer.QueryInfo("Last-Modified", lastModified);
    answer.QueryInfo("Date", date);
    if (IsStrongLastModified(lastModified, date))
        return {"Last-Modified", lastModified};
    return {};
}

// The local file opened for reading its blocks, through the folder the
// slot's walk reached; nothing unless it is a regular file there.
UniqueFd OpenFileToReuse(ItemSlot& slot) {
    if (slot.FolderOfPath() < 0 || slot.FileIsGone())
        return {};
    try {
        const FileInFolder& local = slot.Place();
        struct stat status {};
        UniqueFd fd = OpenNoFollowAt(local.folder.get(), local.name,
                                     O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, local.path, status);
        if (S_ISREG(status.st_mode))
            return fd;
    } catch (const CException&) {
        // Not readable: the file comes whole, and the replace reports what is wrong.
    }
    return {};
}

class UpdateRun {
public:
    UpdateRun(CUpdateList& list, EventSender& sender, ListFailureRelay& relay, RunControl& control,
              CInternetSession& session, const HttpSessionOptions& options)
        : m_list(list), m_sender(sender), m_relay(relay), m_control(control), m_session(session),
          m_options(options) {}

    // The item loop. A failure of the run ends it and leaves through the
    // caller's handler; one that belongs to an item fails that item, and
    // the loop goes on. Failed also stands for items that failed.
    RunOutcome CheckAll() {
        CrackedUrl server;
        if (!SplitBaseUrl(m_list.m_strBaseURL, server)) {
            m_sender.Failed({}, RunFailure(FailureKind::badBaseUrl));
            m_sender.Hint(BadBaseUrlHint(m_list.m_strBaseURL));
            return RunOutcome::Failed;
        }
        m_connection = std::make_unique<CHttpConnection>(m_session, server);

        for (const auto& item : m_list.m_items) {
            // An empty line names no file; requesting it would fetch the
            // server's folder. It stays in the list as it is.
            if (item->m_strPath.empty())
                continue;
            m_path = item->m_strPath;
            m_relay.SetPath(m_path);
            try {
                CheckItem(*item, server);
            } catch (...) {
                if (!CaughtFailureBelongsToOneFile())
                    throw;
                ReportCaughtFailure();
                m_failed = true;
                // The bar keeps where the failed download stopped until
                // the next download sets it anew.
                CloseUntakenAnswer();
            }
        }
        m_path.clear();
        m_relay.SetPath({});
        RemoveStaleParts();
        return m_failed ? RunOutcome::Failed : RunOutcome::Succeeded;
    }

    // From inside a catch block: the failure in flight as the line of the
    // file in hand, or of the run once the loop has left it, then its hints.
    void ReportCaughtFailure() {
        m_sender.CaughtFailure(m_path, m_options.environment);
        ReportPartKept();
    }

    // The user's stop, seen after a piece or during a wait.
    void ReportStopped() {
        m_sender.Failed(m_path, RunFailure(FailureKind::stopped));
        ReportPartKept();
    }

    // Makes every rename of the run durable: the saves leave theirs to the
    // batch. Throws a failure as a disk-full file error naming the list.
    void SyncPending() { m_batch.SyncPending(); }

    // Ends the current request, then the connection.
    void Finish() {
        m_request.reset();
        m_connection.reset();
    }

private:
    // Parts kept beside files the list no longer names, or kept too long,
    // go at the end of a run, folder by folder. A folder the list spells in
    // two ways ("data/", "./data/") is one folder: its names are gathered
    // by the folder itself, so no listed file's part is taken for unlisted.
    // A folder an item's slot reached is not walked to again.
    void RemoveStaleParts() {
        std::map<std::string, std::pair<std::string, std::set<std::string>>> spelled;
        for (const auto& item : m_list.m_items) {
            if (item->m_strPath.empty())
                continue;
            const std::string localPath = FileSystemPathOf(item->m_strPath);
            auto& [anyPath, names] = spelled[FolderOf(localPath)];
            anyPath = localPath;
            names.insert(localPath.substr(FolderOf(localPath).size()));
        }
        struct Folder {
            UniqueFd fd;
            std::set<std::string> names;
        };
        std::map<std::pair<dev_t, ino_t>, Folder> folders;
        for (auto& [spelling, listed] : spelled) {
            try {
                UniqueFd fd;
                if (auto reached = m_reachedFolders.find(spelling); reached != m_reachedFolders.end())
                    fd = std::move(reached->second);
                else
                    fd = OpenLocalFileFolder(listed.first).folder;
                struct stat status {};
                if (::fstat(fd.get(), &status) != 0)
                    continue;
                auto [at, added] = folders.try_emplace({status.st_dev, status.st_ino});
                if (added)
                    at->second.fd = std::move(fd);
                at->second.names.merge(listed.second);
            } catch (...) {
                // A folder that cannot be reached holds nothing to remove.
            }
        }
        m_reachedFolders.clear();
        for (const auto& [id, folder] : folders)
            RemoveStaleKeptParts(folder.fd.get(), folder.names);
    }

    // Keeps the folder the slot reached for the sweep at the run's end.
    void RememberFolder(const ItemSlot& slot) {
        const int folder = slot.FolderOfPath();
        const std::string spelling = FolderOf(slot.LocalPath());
        if (folder < 0 || m_reachedFolders.contains(spelling))
            return;
        if (UniqueFd copy(::fcntl(folder, F_DUPFD_CLOEXEC, 0)); copy)
            m_reachedFolders.emplace(spelling, std::move(copy));
    }

    void CheckItem(CUpdateItem& item, const CrackedUrl& server) {
        const std::string& path = m_path;
        m_startingAgain = false;
        m_sender.Send(RunEventKind::checking, path);

        // The one walk of the item's path: everything after it goes
        // through the folder it reached.
        ItemSlot slot(FileSystemPathOf(path));
        RememberFolder(slot);
        // A part kept from a cut download is continued when the file is
        // still the one it came from (If-Range); else the answer is whole.
        const std::optional<KeptPart> part = slot.FindKeptPart();
        const std::string target = BuildRequestTarget(server.path, FileNamePart(path));
        std::uint32_t status = Request(target, &item.m_strDate, part);

        // A file deleted by hand would otherwise stay missing for good: its
        // date still says it is current. It is asked for again, whole.
        bool notModifiedWithoutDate = false;
        if (status == 304 && slot.FileIsGone()) {
            CloseUntakenAnswer();
            status = Request(target, nullptr, part);
            // "Not modified" to a request with no date to compare is no answer.
            notModifiedWithoutDate = status == 304;
        }

        if (status == 200) {
            switch (TryDelta(item, slot, server, target)) {
            case DeltaResult::installed:
                return;
            case DeltaResult::wholeAgain:
                status = Request(target, nullptr, std::nullopt);
                notModifiedWithoutDate = status == 304;
                break;
            case DeltaResult::notTaken:
                break;
            }
        }

        if (status == 304 && !notModifiedWithoutDate) {
            m_sender.Send(RunEventKind::upToDate, path);
            CloseUntakenAnswer();
        } else if (status == 200) {
            DownloadAndReplace(item, slot, std::nullopt);
            RememberFolder(slot);  // where the download made the folders
        } else if (status == 206 && part) {
            DownloadAndReplace(item, slot, part);
        } else {
            if (status == 416 && part)
                slot.DropKeptPart();
            const bool credentialsSent = m_request->CredentialsSent();
            m_sender.Failed(path, RunFailure(FailureKind::httpStatus, status));
            m_sender.Hints(StatusHints({status, path, server, target, credentialsSent,
                                        m_connection->credentials().has_value(), m_baseUrlSlashTold}));
            m_failed = true;
            CloseUntakenAnswer();
        }
    }

    // Sends a GET for target, with If-Modified-Since when date is given,
    // and returns its status; one that cannot be read counts as 0, an
    // unexpected one.
    std::uint32_t Request(const std::string& target, const std::string* date,
                          const std::optional<KeptPart>& part) {
        m_request = std::make_unique<CHttpFile>(*m_connection, target);
        if (date)
            m_request->AddRequestHeaders("If-Modified-Since: " + *date + "\r\n");
        if (part) {
            m_request->AddRequestHeaders("Range: bytes=" + std::to_string(part->length) + "-\r\n");
            m_request->AddRequestHeaders("If-Range: " + part->Validator() + "\r\n");
        }
        m_request->SendRequest();
        std::uint32_t status = 0;
        if (!m_request->QueryStatusCode(status))
            status = 0;
        return status;
    }

    // Closing reads and drops a short rest of the answer, pumping while it
    // waits; an abort asked for there, which the close itself must swallow,
    // stops the run here rather than after the next item's first line.
    void CloseUntakenAnswer() {
        m_request.reset();
        if (m_control.StopRequested())
            throw StopTag();
    }

    enum class DeltaResult {
        notTaken,    // the answer in hand is still to be read
        installed,   // the file was brought current from its blocks
        wholeAgain,  // the answer was closed and the delta refused: the file is asked for again
    };

    // A 200 of a large file whose older version is here: the blocks that
    // did not change are copied from it, and only the others are fetched,
    // when the server has the file's control file. The answer stays open,
    // unread, until a usable control file has come.
    DeltaResult TryDelta(CUpdateItem& item, ItemSlot& slot, const CrackedUrl& server,
                         const std::string& target) {
        const std::optional<std::int64_t> length = m_request->ContentLength();
        if (!length || *length < DeltaDownload::kMinLength || m_request->BodyDecoded())
            return DeltaResult::notTaken;
        auto [validatorHeader, validator] = RangeValidator(*m_request);
        if (validator.empty())
            return DeltaResult::notTaken;
        const UniqueFd local = OpenFileToReuse(slot);
        if (!local)
            return DeltaResult::notTaken;

        const std::string name = FileNamePart(m_path);
        DeltaDownload delta(kAgent, m_options, server, target, validatorHeader, validator,
                            [this] { PumpAndCheckStop(m_control); });
        std::string why;
        std::string lastModified;
        m_request->QueryInfo("Last-Modified", lastModified);
        // A large block table is kept beside the file, on the disk that takes
        // the new file anyway, rather than in memory.
        switch (delta.FetchControlFile(*length, lastModified, slot.Place().folder.get(), why)) {
        case DeltaDownload::ControlResult::missing:
            m_sender.Hint(NoControlFileNote(name, why));
            return DeltaResult::notTaken;
        case DeltaDownload::ControlResult::unusable:
            m_sender.Hint(ControlFileUnusableNote(name, why));
            return DeltaResult::notTaken;
        case DeltaDownload::ControlResult::usable:
            break;
        }
        const std::string newDate = DateToStore(*m_request);
        // Closes the answer's connection: the rest of its body is not read.
        m_request.reset();
        try {
            const std::int64_t toFetch = delta.ScanLocalFile(local.get());
            m_sender.Hint(DeltaNote(name, toFetch, *length));
            RunEvent started(RunEventKind::downloadStarted);
            started.path = m_path;
            started.total = toFetch;
            m_sender.Send(started);
            m_startingAgain = true;

            CStagingFile staging;
            staging.NameCreateFailuresAs(name);
            staging.Create(slot, m_batch, *length);
            RunEvent progress(RunEventKind::progress);
            delta.Fetch(staging, [&](std::int64_t received) {
                progress.pos = received;
                m_sender.Send(progress);
            });
            staging.Close();
            m_startingAgain = false;
            Install(item, staging, newDate, delta.BytesReceived(), delta.BytesReused());
        } catch (const DeltaRefused& refused) {
            // The new file goes with its staging file: nothing of it is installed.
            m_sender.Hint(DeltaRefusedNote(name, refused.what()));
            return DeltaResult::wholeAgain;
        }
        RememberFolder(slot);
        return DeltaResult::installed;
    }

    // The date the answer's file is recorded with once it replaced the local file.
    static std::string DateToStore(const CHttpFile& answer) {
        std::string lastModified;
        answer.QueryInfo("Last-Modified", lastModified);
        std::string answerDate;
        answer.QueryInfo("Date", answerDate);
        return DateTextToStore(lastModified, answerDate);
    }

    // Puts the complete, closed staging file in place and records it.
    void Install(CUpdateItem& item, CStagingFile& staging, const std::string& newDate, std::int64_t received,
                 std::int64_t reused) {
        // The whole run holds the folder lock, so no other copy's replace
        // and save can come between these. The file's rename is durable
        // before the save that records it; the save's is left to the batch.
        staging.ReplaceLocalFile();
        m_request.reset();
        item.m_strDate = newDate;
        RunEvent replaced(RunEventKind::replaced);
        replaced.path = m_path;
        replaced.pos = received;
        replaced.reused = reused;
        m_sender.Send(replaced);

        if (!m_list.SaveUpdateList(item, m_batch))
            m_failed = true;
    }

    // A 200 (part empty) or a 206 that continues part.
    void DownloadAndReplace(CUpdateItem& item, ItemSlot& slot, const std::optional<KeptPart>& part) {
        const std::string& path = m_path;
        // Two versions are never spliced: a rest that does not continue the
        // part throws the part away.
        if (part && !ContinuesPart(*m_request, *part)) {
            slot.DropKeptPart();
            throw AnswerFailure(kRangeError, AnswerFault::rangeMismatch);
        }
        // The item keeps its old date until its file is replaced, so a failed
        // download is fetched again next time.
        const std::string newDate = DateToStore(*m_request);

        // The HTTP client has refused a length that cannot frame the body. A
        // decoded body is longer than the coded bytes the length counts.
        const std::optional<std::int64_t> contentLength = m_request->ContentLength();
        const std::optional<std::int64_t> expectedLength =
            m_request->BodyDecoded() ? std::nullopt : contentLength;
        const std::int64_t from = part ? part->length : 0;
        RunEvent started(RunEventKind::downloadStarted);
        started.path = path;
        started.from = from;
        started.total = part ? part->fullLength : contentLength.value_or(0);
        started.again = std::exchange(m_startingAgain, false);
        m_sender.Send(started);

        // Missing folders are made only now, by the staging file, so that a
        // 304 or a failed request leaves no empty folders.
        CStagingFile staging;
        if (!part) {
            staging.NameCreateFailuresAs(FileNamePart(path));
            staging.Create(slot, m_batch, expectedLength);
        } else if (!staging.Resume(slot, m_batch, *part)) {
            throw AnswerFailure(kRangeError, AnswerFault::rangeMismatch);
        } else {
            m_sender.Hint(ResumeNote(from));
        }
        // What a cut keeps: the rest is asked for next time.
        const std::optional<KeptPart> keep = part ? part : PartToKeep(*m_request, expectedLength);
        std::int64_t received = 0;
        try {
            received = Download(staging, from) - from;
        } catch (...) {
            if (keep && CutKeepsPart(CaughtCutCause()) && staging.KeepPart(*keep))
                m_partKept = staging.KeptLength();
            throw;
        }
        staging.Close();
        m_request->Close();
        Install(item, staging, newDate, received, 0);
    }

    // Pieces of at most kReadSize bytes, each followed by the progress, the
    // pump and the busy check. A piece goes straight into the staging file's
    // buffer where it fits there whole, and the bytes after it may land in
    // the rest of that buffer as they arrive; only a piece that would
    // straddle the end of that buffer passes through the piece buffer.
    // Returns where the file ends.
    std::int64_t Download(CStagingFile& staging, std::int64_t from) {
        std::array<char, kReadSize + 1> piece;
        std::int64_t total = from;
        RunEvent progress(RunEventKind::progress);
        for (;;) {
            const std::span<char> room = staging.WritableSpan();
            std::size_t count = 0;
            if (room.size() >= kReadSize) {
                count = m_request->ReadInPlace(room, kReadSize);
                staging.Commit(count);
            } else {
                count = m_request->Read(piece.data(), kReadSize);
                staging.Write(piece.data(), count);
            }
            if (count == 0)
                break;
            total += static_cast<std::int64_t>(count);
            progress.pos = total;
            m_sender.Send(progress);
            PumpAndCheckStop(m_control);  // on a stop the staging file goes on the way out
        }
        return total;
    }

    void ReportPartKept() {
        if (m_partKept)
            m_sender.Hint(PartKeptHint(*m_partKept));
        m_partKept.reset();
    }

    CUpdateList& m_list;
    EventSender& m_sender;
    ListFailureRelay& m_relay;
    RunControl& m_control;
    CInternetSession& m_session;
    const HttpSessionOptions& m_options;
    std::string m_path;                      // of the item in hand; empty between items
    std::optional<std::int64_t> m_partKept;  // the length of the part a failure kept
    // The folders the items' slots reached, by their spelling, for the sweep.
    std::map<std::string, UniqueFd> m_reachedFolders;
    bool m_baseUrlSlashTold = false;
    std::unique_ptr<CHttpConnection> m_connection;
    std::unique_ptr<CHttpFile> m_request;
    CReplaceBatch m_batch;         // each folder's listed once and synced once where the order allows
    bool m_failed = false;         // an item failed and the loop went on
    bool m_startingAgain = false;  // the item's delta said "Updating" and may be refused
};

enum class LockResult { Taken, Aborted, TimedOut };

// Waits, saying so, while another copy runs in this folder, for at most
// `limit`: a copy that hangs, or a lock held by mistake, must not hold the
// timer's run until its own time limit, which is not retried. Stopping works
// as during a download.
LockResult WaitForFolderLock(CFolderLock& lock, EventSender& sender, RunControl& control,
                             std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    sender.Send(RunEventKind::waiting);
    sender.Hint(WaitingNote());
    for (;;) {
        control.Pump();
        if (control.StopRequested())
            return LockResult::Aborted;
        if (lock.TryLock())
            return LockResult::Taken;
        if (std::chrono::steady_clock::now() >= deadline)
            return LockResult::TimedOut;
        std::this_thread::sleep_for(kLockRetry);
    }
}

}  // namespace

RunOutcome OnCheckForUpdates(CUpdateList& list, RunEvents& events, RunControl& control,
                             const HttpSessionOptions& options, std::chrono::milliseconds lockWaitLimit) {
    // The list, the lock and every file are walked to from one handle of
    // the working folder.
    const WorkingFolderHold workingFolder;
    EventSender sender(events);
    ListFailureRelay relay(sender, list);
    // One run at a time per folder, from the list's load to the outcome line:
    // two copies never fetch the same files, and no other copy's replace can
    // come between a replace and the save that records it. Released last.
    std::optional<CFolderLock> lock;
    try {
        lock.emplace(".", CUpdateList::kFileName);
        const LockResult taken =
            lock->TryLock() ? LockResult::Taken : WaitForFolderLock(*lock, sender, control, lockWaitLimit);
        if (taken != LockResult::Taken) {
            const RunOutcome outcome =
                taken == LockResult::Aborted ? RunOutcome::Stopped : RunOutcome::Postponed;
            sender.Failed({}, RunFailure(taken == LockResult::Aborted ? FailureKind::stopped
                                                                      : FailureKind::stillRunning));
            sender.Finished(outcome);
            return outcome;
        }
    } catch (...) {
        sender.CaughtFailure({}, options.environment);
        sender.Finished(RunOutcome::NotLoaded);
        return RunOutcome::NotLoaded;
    }

    // Another copy or an editor may have changed the file since this list
    // last read or wrote it; memory is reused only while it mirrors the file.
    if ((list.m_items.empty() || list.ChangedOnDisk()) && !list.LoadUpdateList()) {
        sender.Hints(ListHints(CUpdateList::kFileName));
        sender.Finished(RunOutcome::NotLoaded);
        return RunOutcome::NotLoaded;
    }

    sender.Send(RunEventKind::started);

    // A session that cannot be opened is reported like any other failure.
    std::optional<CInternetSession> session;
    try {
        session.emplace(kAgent, options);
    } catch (...) {
        sender.CaughtFailure({}, options.environment);
        sender.Finished(RunOutcome::Failed);
        return RunOutcome::Failed;
    }

    // While the server is slow to connect, answer or send the next piece, the
    // front end is serviced between short waits, and a stop works there too.
    session->SetWaitCallback([&control] { PumpAndCheckStop(control); });
    RunOutcome outcome = RunOutcome::Failed;
    UpdateRun run(list, sender, relay, control, *session, options);
    try {
        outcome = run.CheckAll();
    } catch (const StopTag&) {
        run.ReportStopped();
        outcome = RunOutcome::Stopped;
    } catch (const CInternetException& failure) {
        run.ReportCaughtFailure();
        if (failure.m_bNotReached)
            outcome = RunOutcome::NotReached;
    } catch (...) {
        run.ReportCaughtFailure();
    }
    // Saves leave their rename to this one sync, however the loop ended: a
    // list whose rename is lost only asks for a file again, but the run's
    // end is where everything it did is on disk.
    try {
        run.SyncPending();
    } catch (...) {
        sender.CaughtFailure({}, options.environment);
        if (outcome != RunOutcome::Stopped)
            outcome = RunOutcome::Failed;
    }

    run.Finish();
    sender.Finished(outcome);
    return outcome;
}
