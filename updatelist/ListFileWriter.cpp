// SPDX-License-Identifier: MIT
#include "updatelist/ListFileWriter.h"

#include "failure/Exceptions.h"
#include "platform/FilePaths.h"
#include "platform/WriteAll.h"

#include <fcntl.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>

CListFileWriter::CListFileWriter(const std::string& name, FileInFolder place, const struct stat& replaced,
                                 CReplaceBatch& batch)
    : m_name(name), m_place(std::move(place)), m_batch(batch), m_replaced(replaced) {
    // Root may write any file; no write-permission bit still means read-only.
    if (IsReadOnlyForEveryone(replaced.st_mode))
        ThrowFileErrorFromOs(EACCES, name);
    const int folder = m_place.folder.get();
    if (::faccessat(folder, m_place.name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
        ThrowFileErrorFromOs(errno, name);
    // What killed saves left beside the list goes before a new one is made.
    // A folder that takes no new file refuses the save: rewriting the old
    // file in place would leave it cut short by a full disk or a kill.
    int error = m_newFile.Create(folder, m_place.name, CReplacedFile::Placement::named, batch);
    if (error == 0)
        error = m_newFile.TakeOverModeAndOwner(&replaced, batch);
    if (error != 0)
        ThrowFileErrorFromOs(error, name);
}

void CListFileWriter::Write(std::string_view bytes, std::size_t textLength) {
    assert(m_held.empty());
    if (textLength <= kBufferSize)
        m_held.assign(bytes);
    else
        WriteOut(bytes);
}

void CListFileWriter::WriteOut(std::string_view bytes) {
    if (const int osError = WriteAll(m_newFile.Fd(), bytes.data(), bytes.size()); osError != 0)
        ThrowDiskFull(osError);
}

void CListFileWriter::Flush() {
    WriteOut(m_held);
    m_held.clear();
    if (const int error = m_newFile.Sync(); error != 0)
        ThrowDiskFull(error);
}

bool CListFileWriter::StillReplaces() const {
    struct stat now {};
    return ::fstatat(m_place.folder.get(), m_place.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           SameFile(now, m_replaced);
}

bool CListFileWriter::PutInPlace(const std::function<bool()>& unchanged) {
    if (!Place(unchanged))
        return false;
    // The rename is only durable once the folder is.
    m_batch.SyncLater(m_newFile, m_name);
    return true;
}

bool CListFileWriter::Place(const std::function<bool()>& unchanged) {
    int error = m_newFile.Exchange();
    if (error == EINVAL || error == ENOSYS) {
        // No exchange here: checked just before the rename, which leaves a
        // change made between the two to be lost.
        if (!StillReplaces() || !unchanged())
            return false;
        error = m_newFile.Replace();
    } else if (error == 0) {
        // What came out must be the list read, and still as read, with no
        // writer waiting for it: anything else goes back where it was.
        bool keep = false;
        try {
            keep = m_newFile.CameOut(m_replaced) && unchanged();
        } catch (...) {
            (void)m_newFile.ExchangeBack();
            throw;
        }
        if (!keep) {
            if (const int backError = m_newFile.ExchangeBack(); backError != 0)
                ThrowDiskFull(backError);
            return false;
        }
        error = m_newFile.FinishExchange(m_replaced);
    }
    if (error != 0)
        ThrowDiskFull(error);
    return true;
}

void CListFileWriter::ThrowDiskFull(int osError) const {
    // The full path is only needed here; the working directory never changes.
    ThrowFileError(CFileException::diskFull, osError, FullPathOf(m_name));
}
