// SPDX-License-Identifier: MIT
#include "updatelist/UpdateList.h"

#include "failure/Exceptions.h"
#include "failure/FailureReport.h"
#include "failure/UpdateLog.h"
#include "updatelist/FileDateText.h"
#include "updatelist/ListFileReader.h"
#include "updatelist/ListFileWriter.h"
#include "updatelist/ListText.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <thread>

namespace {

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool CUpdateList::FileStamp::operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           SameTime(modified, other.modified) && SameTime(changed, other.changed);
}

CUpdateList::FileStamp CUpdateList::StampOf(const struct stat& status) {
    return FileStamp{status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

std::optional<CUpdateList::FileStamp> CUpdateList::StampOnDisk() {
    struct stat status {};
    if (::stat(kFileName, &status) != 0)
        return std::nullopt;
    return StampOf(status);
}

bool CUpdateList::ChangedOnDisk() const {
    return m_stale || (m_mirrored && StampOnDisk() != m_mirrored);
}

bool CUpdateList::LoadUpdateList() {
    m_items.clear();
    try {
        // Taken before the read: a change that comes during it shows as one later.
        const auto stamp = StampOnDisk();
        CListFileReader file(kFileName);
        std::string bytes;
        ReadAllBytes(file, bytes);
        CListLineReader lines(SourceOfBytes(bytes));
        // Taken over only when the whole file was read: a list missing lines
        // that were never read must not be saved later.
        std::string baseUrl;
        UpdateItems items;
        std::unordered_map<std::string, std::string> computed;
        const bool byteOrderMark = ReadListLines(lines, baseUrl, items, [&computed](const std::string& path) {
            std::string date = GetFileDateText(path);
            if (!date.empty())
                computed.insert_or_assign(path, date);
            return date;
        });
        // A date a failed save owes is sent with the next request, or the
        // file would be fetched again.
        if (!m_unsavedDates.empty()) {
            for (const auto& item : items) {
                if (const auto owed = m_unsavedDates.find(item->m_strPath); owed != m_unsavedDates.end()) {
                    item->m_strDate = owed->second;
                    computed.erase(owed->first);
                }
            }
        }
        // Memory cuts a line at a NUL, and so cannot give its bytes back.
        const std::string_view data = std::string_view(bytes).substr(0, bytes.find('\x1A'));
        if (data.find('\0') == std::string_view::npos)
            m_mirrorBytes = std::move(bytes);
        else
            m_mirrorBytes.reset();
        m_strBaseURL = std::move(baseUrl);
        m_items = std::move(items);
        m_byteOrderMark = byteOrderMark;
        m_computedDates = std::move(computed);
        m_linesFromMemory = false;
        m_mirrored = stamp;
        m_stale = false;
    } catch (...) {
        LogCaughtFailure(*m_log);
        return false;
    }
    return true;
}

bool CUpdateList::SaveUpdateList(const CUpdateItem& replaced) {
    CReplaceBatch batch;
    const bool saved = SaveUpdateList(replaced, batch);
    batch.SyncPending();
    return saved;
}

bool CUpdateList::SaveUpdateList(const CUpdateItem& replaced, CReplaceBatch& batch) {
    // An editor or another program that writes the list while a save is made
    // would lose its change to the rename, or leave a half-written file to be
    // read: the save is then made again from what the file holds.
    for (int attempt = 0; attempt < kSaveAttempts; ++attempt) {
        if (attempt > 0)
            WaitBeforeNextAttempt();
        if (const std::optional<bool> saved = SaveOnce(replaced, batch))
            return *saved;
    }
    m_log->AppendLog(
        FailureLogLine(CFileException(CFileException::sharingViolation, EWOULDBLOCK, kFileName)));
    return false;
}

void CUpdateList::WaitBeforeNextAttempt() {
    std::this_thread::sleep_for(kSaveRetryPause);
}

std::optional<bool> CUpdateList::SaveOnce(const CUpdateItem& replaced, CReplaceBatch& batch) {
    std::optional<CListFileReader> reader;
    try {
        reader.emplace(kFileName);
    } catch (...) {
        if (m_mirrored && StampOnDisk() != m_mirrored)
            m_stale = true;
        LogCaughtFailure(*m_log);
        return false;
    }
    if (!reader->TakeReadLease())
        return std::nullopt;
    // The file as opened: the one read, and the one the new file replaces.
    const struct stat before = reader->Status();
    std::optional<CListFileWriter> file;
    bool fromMemory = false;
    try {
        ReadAllBytes(*reader, m_onDisk);
        // A date whose save failed is still owed to the file: it goes with
        // this one, or the file would be fetched again next time.
        m_unsavedDates.insert_or_assign(replaced.m_strPath, replaced.m_strDate);
        fromMemory = MirroredBy(replaced);
        if (fromMemory) {
            TakeLinesFromMemory();
        } else {
            StopMirroring();
            if (!MergeIntoFile()) {
                m_unsavedDates.clear();
                return true;
            }
        }
        file.emplace(kFileName, reader->TakePlace(), before, batch);
        // Counted with LF line ends, as Write counts text.
        file->Write(m_saved.bytes(), m_saved.bytes().size() - m_saved.lines().size());
    } catch (...) {
        LogCaughtFailure(*m_log);
        return false;
    }
    // A failure to flush or rename is the caller's to report.
    file->Flush();
    WhileSaving();
    // Judged after the swap, on what came out: a change made up to then is
    // kept, one made later lands on the new list.
    bool readFailed = false;
    const bool placed = file->PutInPlace([&] {
        try {
            return !reader->WriterWaiting() && reader->StillHolds(m_onDisk);
        } catch (...) {
            LogCaughtFailure(*m_log);
            readFailed = true;
            return false;
        }
    });
    if (readFailed)
        return false;
    if (!placed)
        return std::nullopt;
    m_unsavedDates.clear();
    if (fromMemory) {
        m_mirrorBytes = m_saved.bytes();
        m_mirrored = StampOnDisk();
        m_stale = false;
    }
    return true;
}

bool CUpdateList::MirroredBy(const CUpdateItem& replaced) const {
    return m_mirrorBytes && m_onDisk == *m_mirrorBytes &&
           std::any_of(m_items.begin(), m_items.end(),
                       [&](const auto& item) { return item.get() == &replaced; });
}

void CUpdateList::TakeLinesFromMemory() {
    if (!m_linesFromMemory || m_saved.lines().size() != m_items.size() + 1) {
        std::vector<std::string> lines;
        ListLinesOf(m_byteOrderMark, m_strBaseURL, m_items, lines);
        m_saved.Assign(std::move(lines));
        m_linesFromMemory = true;
        return;
    }
    // Only the replaced item's date, and those of items whose save failed,
    // changed since these lines were built; line n is item n - 1.
    const auto dateOf = [this](std::size_t line) -> const std::string& {
        return m_items[line - 1]->m_strDate;
    };
    for (const auto& owed : m_unsavedDates)
        m_saved.SetDates(owed.first, dateOf);
}

bool CUpdateList::MergeIntoFile() {
    bool changed = false;
    // While the file still holds what the last save wrote, its lines are
    // the ones kept from that save, with the computed dates already in:
    // splitting the whole list again for every replaced file would cost a
    // long list's run most of its time. Only the bytes themselves tell: an
    // edit in place can keep the size and, within a clock tick, the times.
    if (m_linesFromMemory || m_onDisk != m_saved.bytes()) {
        m_saved.Split(m_onDisk);
        m_linesFromMemory = false;
        changed = m_saved.DateUndatedLines(m_computedDates);
    }
    for (const auto& [path, date] : m_unsavedDates)
        changed = m_saved.SetDate(path, date) || changed;
    return changed;
}

void CUpdateList::StopMirroring() {
    // Someone else's change stays in the file, so memory no longer mirrors
    // it: the next run reads it again.
    m_mirrorBytes.reset();
    if (m_mirrored)
        m_stale = true;
}
