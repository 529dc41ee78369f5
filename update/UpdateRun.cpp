// SPDX-License-Identifier: MIT
#include "update/UpdateRun.h"

#include "failure/AnswerFaults.h"
#include "failure/Exceptions.h"
#include "failure/FailureReport.h"
#include "http/HttpClient.h"
#include "platform/FilePaths.h"
#include "platform/FolderLock.h"
#include "platform/KeptPart.h"
#include "platform/LocalFileFolder.h"
#include "platform/StagingFile.h"
#include "update/ResponseValues.h"
#include "update/WindowOps.h"
#include "updatelist/UpdateList.h"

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

namespace {

constexpr const char* kAgent = "Mozilla/4.0";
constexpr const char* kUpdateSucceeded = "Update completed successfully!";
constexpr const char* kUpdateFailed = "Update completed with one or more errors.";
constexpr std::size_t kReadSize = 4095;
// libcurl's code for a range the server did not honour (CURLE_RANGE_ERROR).
constexpr unsigned kRangeError = 33;
constexpr const char* kWaitingNote = "Waiting for another update in this folder to finish...";
constexpr const char* kStillRunning = "Another update in this folder is still running; try again later.";
// How often a waiting run tries the lock again; the window is serviced between tries.
constexpr std::chrono::milliseconds kLockRetry{50};

// Services the window, then stops the run if an abort was asked for there.
void PumpAndCheckBusy(IUpdateWindow& window) {
    window.PumpWaitingMessages();
    if (!window.IsBusy())
        throw CMessageError("Aborted by user.");
}

// Whether the failure in flight, caught while a body came in, leaves what
// arrived worth keeping: the connection was lost or the run was stopped, and
// neither the file nor the answer itself was at fault.
bool CutKeepsPart() {
    try {
        throw;
    } catch (const CInternetException& failure) {
        return !failure.m_bAnswerRefused;
    } catch (const CMessageError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// What a cut 200 keeps to ask for the rest with: its full length and a
// strong validator, the ETag, else a Last-Modified at least a second older
// than the answer; nothing when either is missing.
std::optional<KeptPart> PartToKeep(const CHttpFile& answer, std::optional<std::int64_t> fullLength) {
    constexpr std::size_t kLongestValidator = 1024;
    if (!fullLength || *fullLength <= kKeptPartMinimum)
        return std::nullopt;
    KeptPart part;
    part.fullLength = *fullLength;
    std::string date;
    answer.QueryInfo("ETag", part.etag);
    answer.QueryInfo("Last-Modified", part.lastModified);
    answer.QueryInfo("Date", date);
    if (part.etag.size() > kLongestValidator || part.lastModified.size() > kLongestValidator)
        return std::nullopt;
    part.byEtag = IsStrongEtag(part.etag);
    if (!part.byEtag && !IsStrongLastModified(part.lastModified, date))
        return std::nullopt;
    return part;
}

// Whether a 206 continues the kept part: it starts where the part ends,
// runs to the end of a file of the same full length, and carries the
// validator the part was kept with.
bool ContinuesPart(const CHttpFile& answer, const KeptPart& part) {
    std::string value;
    answer.QueryInfo("Content-Range", value);
    const std::optional<ContentRange> range = ParseContentRange(value);
    if (!range || range->first != part.length || range->complete != part.fullLength ||
        range->last != part.fullLength - 1 || answer.BodyDecoded())
        return false;
    if (const auto length = answer.ContentLength(); length && *length != range->last - range->first + 1)
        return false;
    std::string validator;
    answer.QueryInfo(part.byEtag ? "ETag" : "Last-Modified", validator);
    return validator == part.Validator();
}

// The values one run holds. The request is declared after the connection,
// so leaving the run releases them in reverse order.
class UpdateRun {
public:
    UpdateRun(CUpdateList& list, IUpdateWindow& window, CInternetSession& session)
        : m_list(list), m_window(window), m_session(session) {}

    // The item loop. A failure of the run ends it and leaves through the
    // caller's handler; one that belongs to an item fails that item, and
    // the loop goes on. Failed also stands for items that failed.
    RunOutcome CheckAll() {
        CrackedUrl server;
        if (!SplitBaseUrl(m_list.m_strBaseURL, server))
            throw CMessageError("Error parsing URL.");
        m_connection = std::make_unique<CHttpConnection>(m_session, server);

        for (const auto& item : m_list.m_items) {
            // An empty line names no file; requesting it would fetch the
            // server's folder. It stays in the list as it is.
            if (item->m_strPath.empty())
                continue;
            try {
                CheckItem(*item, server.path);
            } catch (...) {
                if (!CaughtFailureBelongsToOneFile())
                    throw;
                LogCaughtFailure(m_window);
                m_failed = true;
                // The bar keeps where the failed download stopped until
                // the next download sets it anew.
                CloseUntakenAnswer();
            }
        }
        RemoveStaleParts();
        return m_failed ? RunOutcome::Failed : RunOutcome::Succeeded;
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
            CLocalFileFolder local;
            std::set<std::string> names;
        };
        std::map<std::pair<dev_t, ino_t>, Folder> folders;
        for (auto& [spelling, listed] : spelled) {
            try {
                CLocalFileFolder local = OpenLocalFileFolder(listed.first);
                struct stat status {};
                if (::fstat(local.folder.get(), &status) != 0)
                    continue;
                auto [at, added] = folders.try_emplace({status.st_dev, status.st_ino});
                if (added)
                    at->second.local = std::move(local);
                at->second.names.merge(listed.second);
            } catch (...) {
                // A folder that cannot be reached holds nothing to remove.
            }
        }
        for (const auto& [id, folder] : folders)
            RemoveStaleKeptParts(folder.local.folder.get(), folder.names);
    }

    void CheckItem(CUpdateItem& item, const std::string& urlPath) {
        const std::string path = item.m_strPath;
        m_window.AppendLog("Checking " + path + " for updates...");

        // A part kept from a cut download is continued when the file is
        // still the one it came from (If-Range); else the answer is whole.
        const std::optional<KeptPart> part = FindKeptPart(FileSystemPathOf(path));
        const std::string target = BuildRequestTarget(urlPath, FileNamePart(path));
        std::uint32_t status = Request(target, &item.m_strDate, part);

        // A file deleted by hand would otherwise stay missing for good: its
        // date still says it is current. It is asked for again, whole.
        bool notModifiedWithoutDate = false;
        if (status == 304 && LocalFileIsGone(path)) {
            CloseUntakenAnswer();
            status = Request(target, nullptr, part);
            // "Not modified" to a request with no date to compare is no answer.
            notModifiedWithoutDate = status == 304;
        }

        if (status == 304 && !notModifiedWithoutDate) {
            m_window.AppendLog("Infobase is up-to-date.");
            CloseUntakenAnswer();
        } else if (status == 200) {
            DownloadAndReplace(item, path, std::nullopt);
        } else if (status == 206 && part) {
            DownloadAndReplace(item, path, part);
        } else {
            if (status == 416 && part)
                RemoveKeptPartOf(FileSystemPathOf(path));
            m_window.AppendLog("Error: HTTP request returned code " + std::to_string(status) + ".");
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

    static bool LocalFileIsGone(const std::string& path) {
        struct stat status {};
        return ::lstat(FileSystemPathOf(path).c_str(), &status) != 0 && errno == ENOENT;
    }

    // Closing reads and drops a short rest of the answer, pumping while it
    // waits; an abort asked for there, which the close itself must swallow,
    // stops the run here rather than after the next item's first line.
    void CloseUntakenAnswer() {
        m_request.reset();
        if (!m_window.IsBusy())
            throw CMessageError("Aborted by user.");
    }

    // A 200 (part empty) or a 206 that continues part.
    void DownloadAndReplace(CUpdateItem& item, const std::string& path, const std::optional<KeptPart>& part) {
        const std::string localPath = FileSystemPathOf(path);
        // Two versions are never spliced: a rest that does not continue the
        // part throws the part away.
        if (part && !ContinuesPart(*m_request, *part)) {
            RemoveKeptPartOf(localPath);
            throw AnswerFailure(kRangeError, AnswerFault::rangeMismatch);
        }
        // The item keeps its old date until its file is replaced, so a failed
        // download is fetched again next time.
        std::string lastModified;
        m_request->QueryInfo("Last-Modified", lastModified);
        std::string answerDate;
        m_request->QueryInfo("Date", answerDate);
        const std::string newDate = DateTextToStore(lastModified, answerDate);

        // The HTTP client has refused a length that cannot frame the body. A
        // decoded body is longer than the coded bytes the length counts.
        const std::optional<std::int64_t> contentLength = m_request->ContentLength();
        const std::optional<std::int64_t> expectedLength =
            m_request->BodyDecoded() ? std::nullopt : contentLength;
        const std::int64_t from = part ? part->length : 0;
        m_window.SetProgressRange(part ? part->fullLength : contentLength.value_or(0));
        m_window.AppendLog("Updating " + path + "...");

        // Missing folders are made only now, by the staging file, so that a
        // 304 or a failed request leaves no empty folders.
        CStagingFile staging;
        if (!part) {
            staging.NameCreateFailuresAs(FileNamePart(path));
            staging.Create(localPath, expectedLength, &m_batch);
        } else if (!staging.Resume(localPath, *part, &m_batch)) {
            throw AnswerFailure(kRangeError, AnswerFault::rangeMismatch);
        } else {
            m_window.NoteResume(from);
        }
        // What a cut keeps: the rest is asked for next time.
        const std::optional<KeptPart> keep = part ? part : PartToKeep(*m_request, expectedLength);
        try {
            Download(staging, from);
        } catch (...) {
            if (keep && CutKeepsPart())
                staging.KeepPart(*keep);
            throw;
        }
        staging.Close();
        m_request->Close();
        // The whole run holds the folder lock, so no other copy's replace
        // and save can come between these. The file's rename is durable
        // before the save that records it; the save's is left to the batch.
        staging.ReplaceLocalFile();
        m_request.reset();
        item.m_strDate = newDate;
        m_window.SetProgressPos(0);

        if (!m_list.SaveUpdateList(item, &m_batch))
            m_failed = true;
    }

    // Pieces of at most kReadSize bytes, each followed by the progress, the
    // pump and the busy check. A piece goes straight into the staging file's
    // buffer where it fits there whole; only one that would straddle the end
    // of that buffer passes through the piece buffer.
    void Download(CStagingFile& staging, std::int64_t from) {
        std::array<char, kReadSize + 1> piece;
        std::int64_t total = from;
        for (;;) {
            const std::span<char> room = staging.WritableSpan();
            std::size_t count = 0;
            if (room.size() >= kReadSize) {
                count = m_request->Read(room.data(), kReadSize);
                staging.Commit(count);
            } else {
                count = m_request->Read(piece.data(), kReadSize);
                staging.Write(piece.data(), count);
            }
            if (count == 0)
                break;
            total += static_cast<std::int64_t>(count);
            m_window.SetProgressPos(total);
            PumpAndCheckBusy(m_window);  // on an abort the staging file goes on the way out
        }
    }

    CUpdateList& m_list;
    IUpdateWindow& m_window;
    CInternetSession& m_session;
    std::unique_ptr<CHttpConnection> m_connection;
    std::unique_ptr<CHttpFile> m_request;
    CReplaceBatch m_batch;  // each folder's listed once and synced once where the order allows
    bool m_failed = false;  // an item failed and the loop went on
};

void RestoreButtons(IUpdateWindow& window) {
    window.EnableCheckButton(true);
    window.SetExitButtonText("Exit");
}

enum class LockResult { Taken, Aborted, TimedOut };

// Waits, saying so, while another copy runs in this folder, for at most
// `limit`: a copy that hangs, or a lock held by mistake, must not hold the
// timer's run until its own time limit, which is not retried. Abort works as
// during a download; the buttons and the busy flag are given back either way.
LockResult WaitForFolderLock(CFolderLock& lock, IUpdateWindow& window, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    window.NoteWaiting(kWaitingNote);
    window.EnableCheckButton(false);
    window.SetExitButtonText("Abort");
    window.SetBusy(1);
    LockResult result = LockResult::Taken;
    for (;;) {
        window.PumpWaitingMessages();
        if (!window.IsBusy()) {
            result = LockResult::Aborted;
            break;
        }
        if (lock.TryLock())
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            result = LockResult::TimedOut;
            break;
        }
        std::this_thread::sleep_for(kLockRetry);
    }
    RestoreButtons(window);
    window.SetBusy(0);
    return result;
}

}  // namespace

RunOutcome OnCheckForUpdates(CUpdateList& list, IUpdateWindow& window, const HttpSessionOptions& options,
                             std::chrono::milliseconds lockWaitLimit) {
    // One run at a time per folder, from the list's load to the outcome line:
    // two copies never fetch the same files, and no other copy's replace can
    // come between a replace and the save that records it. Released last.
    std::optional<CFolderLock> lock;
    try {
        lock.emplace(".", CUpdateList::kFileName);
        const LockResult taken =
            lock->TryLock() ? LockResult::Taken : WaitForFolderLock(*lock, window, lockWaitLimit);
        if (taken != LockResult::Taken) {
            window.AppendLog(taken == LockResult::Aborted ? "Aborted by user." : kStillRunning);
            window.AppendLog(kUpdateFailed);
            return taken == LockResult::Aborted ? RunOutcome::Failed : RunOutcome::Postponed;
        }
    } catch (...) {
        LogCaughtFailure(window);
        return RunOutcome::NotLoaded;
    }

    // Another copy or an editor may have changed the file since this list
    // last read or wrote it; memory is reused only while it mirrors the file.
    if ((list.m_items.empty() || list.ChangedOnDisk()) && !list.LoadUpdateList())
        return RunOutcome::NotLoaded;

    window.EnableCheckButton(false);
    window.SetExitButtonText("Abort");

    // A session that cannot be opened is reported like any other failure,
    // and the window is given back its idle state.
    std::optional<CInternetSession> session;
    try {
        session.emplace(kAgent, options);
    } catch (...) {
        LogCaughtFailure(window);
        window.AppendLog(kUpdateFailed);
        RestoreButtons(window);
        return RunOutcome::Failed;
    }

    window.SetBusy(1);
    // While the server is slow to connect, answer or send the next piece, the
    // window is serviced between short waits, and Abort works there too.
    session->SetWaitCallback([&window] { PumpAndCheckBusy(window); });
    RunOutcome outcome = RunOutcome::Failed;
    UpdateRun run(list, window, *session);
    try {
        outcome = run.CheckAll();
    } catch (const CInternetException& failure) {
        LogCaughtFailure(window);
        if (failure.m_bNotReached)
            outcome = RunOutcome::NotReached;
    } catch (...) {
        LogCaughtFailure(window);
    }
    // Saves leave their rename to this one sync, however the loop ended: a
    // list whose rename is lost only asks for a file again, but the run's
    // end is where everything it did is on disk.
    try {
        run.SyncPending();
    } catch (...) {
        LogCaughtFailure(window);
        outcome = RunOutcome::Failed;
    }

    run.Finish();
    window.AppendLog(outcome == RunOutcome::Succeeded ? kUpdateSucceeded : kUpdateFailed);
    RestoreButtons(window);
    window.SetBusy(0);
    return outcome;
}
