// SPDX-License-Identifier: MIT
#include "updatelist/ListFileWriter.h"

#include "failure/Exceptions.h"
#include "platform/FilePaths.h"
#include "platform/HiddenFile.h"
#include "platform/LockedOpen.h"
#include "platform/WriteAll.h"
#include "updatelist/ListText.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>

CListFileWriter::CListFileWriter(const std::string& name)
    : m_name(name), m_targetPath(FollowLinks(name, name)) {
    struct stat status {};
    const bool exists = ::stat(m_targetPath.c_str(), &status) == 0;
    if (!exists && errno != ENOENT)
        ThrowFileErrorFromOs(errno, name);
    if (exists) {
        if (IsReadOnlyForEveryone(status.st_mode))
            ThrowFileErrorFromOs(EACCES, name);
        m_existing = OpenLocked(m_targetPath, O_WRONLY, name);
        if (!S_ISREG(status.st_mode)) {
            // Never put a file in a device's place: write into it.
            m_syncOutput = false;
            return;
        }
    }
    CreateNewFile(name, exists ? &status : nullptr);
}

void CListFileWriter::CreateNewFile(const std::string& name, const struct stat* replaced) {
    int error = 0;
    auto file = CreateHiddenFileBeside(m_targetPath, error);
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
    if (::close(output.release()) != 0)
        ThrowDiskFull(errno);
    if (!m_newFile.file)
        return UniqueFd();
    if (::rename(m_newFile.file.path().c_str(), m_targetPath.c_str()) != 0)
        ThrowDiskFull(errno);
    m_newFile.file.Keep();
    const std::string folder = FolderOf(m_targetPath);
    UniqueFd folderFd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folderFd)
        ThrowDiskFull(errno);
    return folderFd;
}

void CListFileWriter::ThrowDiskFull(int osError) const {
    // The full path is only needed here; the working directory never changes.
    ThrowFileError(CFileException::diskFull, osError, FullPathOf(m_name));
}
