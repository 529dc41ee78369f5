// SPDX-License-Identifier: MIT
#include "updatelist/ListFileWriter.h"

#include "failure/Exceptions.h"
#include "platform/FilePaths.h"
#include "platform/HiddenFile.h"
#include "platform/StagingLeftovers.h"
#include "platform/WriteAll.h"
#include "updatelist/ListFilePlace.h"
#include "updatelist/ListText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>

CListFileWriter::CListFileWriter(const std::string& name, CStagingLeftovers* leftovers)
    : m_name(name), m_place(FindListFile(name)) {
    struct stat status {};
    const bool exists =
        ::fstatat(m_place.folder.get(), m_place.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && errno != ENOENT)
        ThrowFileErrorFromOs(errno, name);
    if (exists) {
        if (IsReadOnlyForEveryone(status.st_mode))
            ThrowFileErrorFromOs(EACCES, name);
        m_existing = OpenListFile(m_place, O_WRONLY, false, status, name);
        if (!S_ISREG(status.st_mode)) {
            // Never put a file in a device's place: write into it.
            m_syncOutput = false;
            return;
        }
    }
    // What killed saves left beside the list goes before a new one is made.
    if (leftovers) {
        leftovers->RemoveBeside(m_place.folder.get(), m_place.name);
    } else {
        CStagingLeftovers once;
        once.RemoveBeside(m_place.folder.get(), m_place.name);
    }
    CreateNewFile(name, exists ? &status : nullptr);
}

void CListFileWriter::CreateNewFile(const std::string& name, const struct stat* replaced) {
    int error = 0;
    auto file = CreateHiddenFileIn(m_place.folder.get(), m_place.name, error);
    // A folder that takes no new file refuses the save: rewriting the old
    // file in place would leave it cut short by a full disk or a kill.
    if (!file)
        ThrowFileErrorFromOs(error, name);
    // A replacement gets the old file's mode and owner, a new list the usual
    // mode under the umask.
    error = replaced ? TakeOverModeAndOwner(*file, *replaced)
                     : (::fchmod(file->fd.get(), NewFileMode()) == 0 ? 0 : errno);
    if (error != 0)
        ThrowFileErrorFromOs(error, name);
    m_newFile = std::move(*file);
}

void CListFileWriter::Write(std::string_view text) {
    const std::size_t total = m_buffer.size() + text.size();
    if (total <= kBufferSize) {
        m_buffer.append(text);
        return;
    }
    // Every full buffer that more text follows goes out now, as a buffer of
    // kBufferSize would send it, but in one write; the rest stays for Close.
    const std::size_t fromText = (total - 1) / kBufferSize * kBufferSize - m_buffer.size();
    assert(m_buffer.size() <= kBufferSize && fromText <= text.size());
    std::string bytes;
    bytes.reserve(total + total / 8);
    AppendCrLfText(bytes, m_buffer);
    AppendCrLfText(bytes, text.substr(0, fromText));
    WriteOut(bytes);
    m_buffer.assign(text.substr(fromText));
    // A buffer goes out only when more text follows it, so what stays is at
    // least one byte and at most one buffer.
    assert(!m_buffer.empty() && m_buffer.size() <= kBufferSize);
}

void CListFileWriter::WriteConverted(std::string_view bytes, std::size_t textLength) {
    assert(m_buffer.empty() && m_converted.empty());
    if (textLength <= kBufferSize)
        m_converted.assign(bytes);
    else
        WriteOut(bytes);
}

void CListFileWriter::FlushBuffer() {
    std::string bytes;
    AppendCrLfText(bytes, m_buffer);
    bytes += m_converted;
    WriteOut(bytes);
    m_buffer.clear();
    m_converted.clear();
}

void CListFileWriter::WriteOut(std::string_view bytes) {
    // Only a device is written in place; a list cut short by a full disk or a
    // kill must never be the file the next run reads.
    assert(m_newFile.fd || !m_syncOutput);
    if (const int osError = WriteAll(Output().get(), bytes.data(), bytes.size()); osError != 0)
        ThrowDiskFull(osError);
}

void CListFileWriter::Close() {
    // The rename is only durable once the folder is.
    if (const UniqueFd folder = CloseWithoutFolderSync(); folder && ::fsync(folder.get()) != 0)
        ThrowDiskFull(errno);
}

UniqueFd CListFileWriter::CloseWithoutFolderSync() {
    FlushBuffer();
    UniqueFd& output = Output();
    if (m_syncOutput && ::fsync(output.get()) != 0)
        ThrowDiskFull(errno);
    // The new file's lock must outlast its close, up to the rename, or a
    // later run could take it for a leftover: a second descriptor holds it.
    UniqueFd lockHolder;
    if (m_newFile.file) {
        lockHolder.reset(::fcntl(output.get(), F_DUPFD_CLOEXEC, 0));
        if (!lockHolder)
            ThrowDiskFull(errno);
    }
    if (::close(output.release()) != 0)
        ThrowDiskFull(errno);
    if (!m_newFile.file)
        return UniqueFd();
    const int folder = m_place.folder.get();
    // Only our own file is moved into place, whatever else the name holds now.
    struct stat now {};
    if (::fstatat(folder, m_newFile.file.name().c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
        ThrowDiskFull(errno);
    if (now.st_dev != m_newFile.created.st_dev || now.st_ino != m_newFile.created.st_ino) {
        m_newFile.file.Keep();  // not ours to remove
        ThrowDiskFull(EACCES);
    }
    if (::renameat(folder, m_newFile.file.name().c_str(), folder, m_place.name.c_str()) != 0)
        ThrowDiskFull(errno);
    m_newFile.file.Keep();
    UniqueFd folderFd(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!folderFd)
        ThrowDiskFull(errno);
    return folderFd;
}

void CListFileWriter::ThrowDiskFull(int osError) const {
    // The full path is only needed here; the working directory never changes.
    ThrowFileError(CFileException::diskFull, osError, FullPathOf(m_name));
}
