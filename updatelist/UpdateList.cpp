// SPDX-License-Identifier: MIT
#include "updatelist/UpdateList.h"

#include "failure/FailureReport.h"
#include "updatelist/FileDateText.h"
#include "updatelist/ListFileReader.h"
#include "updatelist/ListFileWriter.h"
#include "updatelist/ListText.h"

#include "failure/Exceptions.h"
#include "platform/FilePaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <optional>

namespace {

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool CUpdateList::FileStamp::operator==(const FileStamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           SameTime(modified, other.modified) && SameTime(changed, other.changed);
}

std::optional<CUpdateList::FileStamp> CUpdateList::StampOnDisk() {
    struct stat status {};
    if (::stat(kFileName, &status) != 0)
        return std::nullopt;
    return FileStamp{status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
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
        const bool byteOrderMark = ReadListLines(
            lines, baseUrl, items, [](const std::string& path) { return GetFileDateText(path); });
        m_byteOrderMark = byteOrderMark;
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

bool CUpdateList::SaveUpdateList() {
    std::optional<CListFileWriter> file;
    try {
        file.emplace(kFileName, &m_listLeftovers);
        // Built whole and handed over at once: a save comes after every
        // replaced file, so its cost must not be paid per line.
        BuildListFileText(m_strBaseURL, m_items, m_savedText);
        if (m_byteOrderMark)
            file->Write(kByteOrderMark);
        file->Write(m_savedText);
    } catch (...) {
        LogCaughtFailure(m_log);
        return false;
    }
    // A failure here is the caller's to report.
    file->Close();
    m_unsavedDates.clear();
    m_mirrored = StampOnDisk();
    m_stale = false;
    return true;
}

bool CUpdateList::SaveUpdateList(const CUpdateItem& replaced) {
    const auto before = StampOnDisk();
    if (m_mirrored && before != m_mirrored)
        m_stale = true;
    std::optional<CListFileWriter> file;
    try {
        {
            // Closed before the writer locks the file for itself.
            CListFileReader reader(kFileName);
            ReadAllBytes(reader, m_onDisk);
        }
        // While the file still holds what the last save wrote, its lines are
        // the ones kept from that save: splitting the whole list again for
        // every replaced file would cost a long list's run most of its time.
        // Only the bytes themselves tell: an edit in place can keep the size
        // and, within a clock tick, the times.
        if (m_onDisk != m_savedBytes) {
            std::vector<std::string> lines;
            std::size_t taken = 0;
            CListLineReader lineReader(
                [this, &taken](char* buffer, std::size_t size) {
                    const std::size_t count = m_onDisk.copy(buffer, size, taken);
                    taken += count;
                    return count;
                },
                true);
            ReadAllLines(lineReader, lines);
            m_savedLines = std::move(lines);
            m_savedBytes.swap(m_onDisk);
        }
        // A date whose save failed is still owed to the file: it goes with
        // this one, or the file would be fetched again next time.
        std::erase_if(m_unsavedDates,
                      [&](const auto& unsaved) { return unsaved.first == replaced.m_strPath; });
        m_unsavedDates.emplace_back(replaced.m_strPath, replaced.m_strDate);
        bool named = false;
        for (const auto& [path, date] : m_unsavedDates)
            named = SetDateInLines(m_savedLines, path, date) || named;
        if (!named) {
            m_unsavedDates.clear();
            return true;
        }
        // Lines read back from the bytes built of them are those lines.
        BuildLinesBytes(m_savedLines, m_savedBytes);
        file.emplace(kFileName, &m_listLeftovers);
        // Counted with LF line ends, as Write counts text.
        file->WriteConverted(m_savedBytes, m_savedBytes.size() - m_savedLines.size());
    } catch (...) {
        LogCaughtFailure(m_log);
        return false;
    }
    // A failure here is the caller's to report.
    UniqueFd folder = file->CloseWithoutFolderSync();
    m_unsavedDates.clear();
    if (folder)
        m_unsyncedFolder = std::move(folder);
    if (m_mirrored && !m_stale)
        m_mirrored = StampOnDisk();
    return true;
}

void CUpdateList::SyncSavedFolder() {
    if (!m_unsyncedFolder)
        return;
    const UniqueFd folder = std::move(m_unsyncedFolder);
    if (::fsync(folder.get()) != 0)
        ThrowFileError(CFileException::diskFull, errno, FullPathOf(kFileName));
}

void CUpdateList::FolderSynced(int folder) {
    struct stat synced {};
    struct stat unsynced {};
    if (m_unsyncedFolder && ::fstat(folder, &synced) == 0 &&
        ::fstat(m_unsyncedFolder.get(), &unsynced) == 0 && synced.st_dev == unsynced.st_dev &&
        synced.st_ino == unsynced.st_ino)
        m_unsyncedFolder.reset();
}
