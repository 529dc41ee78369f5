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

#include <cerrno>
#include <optional>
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
        CListLineReader lines([&file](char* buffer, std::size_t size) { return file.Read(buffer, size); });
        // Taken over only when the whole file was read: a list missing lines
        // that were never read must not be saved later.
        std::string baseUrl;
        UpdateItems items;
        ReadListLines(lines, baseUrl, items, [](const std::string& path) { return GetFileDateText(path); });
        m_unsavedDates.clear();
        m_strBaseURL = std::move(baseUrl);
        m_items = std::move(items);
        m_mirrored = stamp;
        m_stale = false;
    } catch (...) {
        LogCaughtFailure(m_log);
        return false;
    }
    return true;
}

bool CUpdateList::SaveUpdateList(const CUpdateItem& replaced, CReplaceBatch* batch) {
    // An editor or another program that writes the list while a save is made
    // would lose its change to the rename, or leave a half-written file to be
    // read: the save is then made again from what the file holds.
    for (int attempt = 0; attempt < kSaveAttempts; ++attempt) {
        if (attempt > 0)
            WaitBeforeNextAttempt();
        if (const std::optional<bool> saved = SaveOnce(replaced, batch))
            return *saved;
    }
    m_log.AppendLog(FailureLogLine(CFileException(CFileException::sharingViolation, EWOULDBLOCK, kFileName)));
    return false;
}

void CUpdateList::WaitBeforeNextAttempt() {
    std::this_thread::sleep_for(kSaveRetryPause);
}

std::optional<bool> CUpdateList::SaveOnce(const CUpdateItem& replaced, CReplaceBatch* batch) {
    std::optional<CListFileReader> reader;
    try {
        reader.emplace(kFileName);
    } catch (...) {
        if (m_mirrored && StampOnDisk() != m_mirrored)
            m_stale = true;
        LogCaughtFailure(m_log);
        return false;
    }
    if (!reader->TakeReadLease())
        return std::nullopt;
    // The file as opened: the one read, and the one the new file replaces.
    const struct stat before = reader->Status();
    if (m_mirrored && StampOf(before) != m_mirrored)
        m_stale = true;
    std::optional<CListFileWriter> file;
    try {
        ReadAllBytes(*reader, m_onDisk);
        // While the file still holds what the last save wrote, its lines are
        // the ones kept from that save: splitting the whole list again for
        // every replaced file would cost a long list's run most of its time.
        // Only the bytes themselves tell: an edit in place can keep the size
        // and, within a clock tick, the times.
        if (m_onDisk != m_saved.bytes())
            m_saved.Split(m_onDisk);
        // A date whose save failed is still owed to the file: it goes with
        // this one, or the file would be fetched again next time.
        std::erase_if(m_unsavedDates,
                      [&](const auto& unsaved) { return unsaved.first == replaced.m_strPath; });
        m_unsavedDates.emplace_back(replaced.m_strPath, replaced.m_strDate);
        bool named = false;
        for (const auto& [path, date] : m_unsavedDates)
            named = m_saved.SetDate(path, date) || named;
        if (!named) {
            m_unsavedDates.clear();
            return true;
        }
        file.emplace(kFileName, reader->TakePlace(), before, batch);
        // Counted with LF line ends, as Write counts text.
        file->Write(m_saved.bytes(), m_saved.bytes().size() - m_saved.lines().size());
    } catch (...) {
        LogCaughtFailure(m_log);
        return false;
    }
    // A failure to flush or rename is the caller's to report.
    file->Flush();
    WhileSaving();
    try {
        if (reader->WriterWaiting() || !reader->StillHolds(m_onDisk) || !file->StillReplaces())
            return std::nullopt;
    } catch (...) {
        LogCaughtFailure(m_log);
        return false;
    }
    file->PutInPlace();
    m_unsavedDates.clear();
    if (m_mirrored && !m_stale)
        m_mirrored = StampOnDisk();
    return true;
}
