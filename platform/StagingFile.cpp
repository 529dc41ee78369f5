// SPDX-License-Identifier: MIT
#include "platform/StagingFile.h"

#include "failure/Exceptions.h"
#include "platform/FilePaths.h"
#include "platform/HiddenFile.h"
#include "platform/WriteAll.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

[[noreturn]] void ThrowUnnamed(int error) {
    ThrowFileErrorFromOs(error, "");
}

bool IsReplaceable(const struct stat& status) {
    return S_ISREG(status.st_mode) && !IsReadOnlyForEveryone(status.st_mode);
}

// The local file as it is now: fills status and returns true when it
// exists; refuses what may not be replaced.
bool StatReplaceable(const std::string& target, struct stat& status) {
    if (::stat(target.c_str(), &status) == 0) {
        if (!IsReplaceable(status))
            ThrowUnnamed(EACCES);
        return true;
    }
    const int error = errno;
    if (error != ENOENT && error != ENOTDIR)
        ThrowUnnamed(error);
    const std::string folder = FolderOf(target);
    struct stat folderStatus {};
    if (::stat(folder.empty() ? "." : folder.c_str(), &folderStatus) != 0 || !S_ISDIR(folderStatus.st_mode))
        ThrowFileError(CFileException::badPath, error, "");
    if (error == ENOTDIR)
        ThrowFileError(CFileException::badPath, error, "");
    return false;
}

}  // namespace

CStagingFile::CStagingFile() : m_buffer(std::make_unique<char[]>(kBufferSize)) {}

CStagingFile::~CStagingFile() = default;

void CStagingFile::Create(const std::string& localPath) {
    const std::string base = localPath.substr(FolderOf(localPath).size());
    if (base.empty())
        ThrowUnnamed(ENOENT);
    m_target = FollowLinks(localPath, "");
    struct stat status {};
    StatReplaceable(m_target, status);
    m_reportName = FullPathOf(m_target);

    int error = 0;
    auto staging = CreateHiddenFileBeside(m_target, error);
    if (!staging)
        ThrowFileErrorFromOs(error, m_reportName);
    m_staging = std::move(*staging);
    m_used = 0;
    m_written = m_writebackStarted = 0;
    m_mode = Mode::undecided;
    m_slot = 0;
    m_reserved = 0;
}

void CStagingFile::Write(const char* data, std::size_t count) {
    while (count > 0) {
        const std::size_t capacity = Capacity();
        const std::size_t part = std::min(count, capacity - m_used);
        std::memcpy(Gathering() + m_used, data, part);
        m_used += part;
        data += part;
        count -= part;
        if (m_used == capacity)
            Flush();
    }
}

void CStagingFile::Flush() {
    if (m_mode == Mode::direct) {
        SubmitDirect();
        return;
    }
    WriteAll(m_buffer.get(), std::exchange(m_used, 0));
    // Only whole buffers have been written, so the offset suits direct writes.
    if (m_mode == Mode::undecided && m_written >= kDirectFrom)
        StartDirect();
}

void CStagingFile::StartDirect() {
    m_mode = Mode::buffered;
    if (!m_ring) {
        m_ring.reset(static_cast<char*>(std::aligned_alloc(kDirectAlignment, kRingSize * kDirectSize)));
        if (!m_ring)
            return;  // the page cache will do
    }
    // A file system without direct I/O refuses the flag.
    const int flags = ::fcntl(m_staging.fd.get(), F_GETFL);
    if (flags == -1 || ::fcntl(m_staging.fd.get(), F_SETFL, flags | O_DIRECT) != 0)
        return;
    if (!m_aio && !m_aio.Open(kRingSize)) {
        if (::fcntl(m_staging.fd.get(), F_SETFL, flags) != 0)
            ThrowFileErrorFromOs(errno, m_reportName);
        return;
    }
    m_mode = Mode::direct;
}

void CStagingFile::SubmitDirect() {
    // Space comes first: a refusal (a full disk, or no way to reserve it)
    // leaves the rest to the page cache, which reports failures as always.
    if (m_written + static_cast<off_t>(kDirectSize) > m_reserved) {
        if (::fallocate(m_staging.fd.get(), 0, m_reserved, kReserveStep) != 0) {
            EndDirect();
            WriteAll(Slot(m_slot), std::exchange(m_used, 0));
            return;
        }
        m_reserved += kReserveStep;
    }
    iocb& request = m_requests[m_slot];
    request = iocb{};
    request.aio_data = m_slot;
    request.aio_lio_opcode = IOCB_CMD_PWRITE;
    request.aio_fildes = static_cast<std::uint32_t>(m_staging.fd.get());
    request.aio_buf = reinterpret_cast<std::uintptr_t>(Slot(m_slot));
    request.aio_nbytes = kDirectSize;
    request.aio_offset = m_written;
    if (!m_aio.Submit(request)) {
        EndDirect();
        WriteAll(Slot(m_slot), std::exchange(m_used, 0));
        return;
    }
    m_inFlight[m_slot] = true;
    m_written += static_cast<off_t>(kDirectSize);
    m_used = 0;
    m_slot = (m_slot + 1) % kRingSize;
    while (m_inFlight[m_slot])
        TakeCompletion();
}

void CStagingFile::TakeCompletion() {
    std::array<io_event, kRingSize> events{};
    const int count = m_aio.Wait(events.data(), static_cast<long>(events.size()));
    if (count < 0)
        ThrowFileErrorFromOs(errno, m_reportName);
    for (int i = 0; i < count; ++i) {
        const io_event& event = events[static_cast<std::size_t>(i)];
        m_inFlight[event.data % kRingSize] = false;
        if (event.res < 0)
            ThrowFileErrorFromOs(static_cast<int>(-event.res), m_reportName);
        if (event.res != static_cast<std::int64_t>(kDirectSize))
            ThrowFileError(CFileException::diskFull, -1, m_reportName);
    }
}

void CStagingFile::EndDirect() {
    while (std::find(m_inFlight.begin(), m_inFlight.end(), true) != m_inFlight.end())
        TakeCompletion();
    m_mode = Mode::buffered;
    // Direct writes leave the file offset alone; buffered ones follow them.
    const int flags = ::fcntl(m_staging.fd.get(), F_GETFL);
    if (flags == -1 || ::fcntl(m_staging.fd.get(), F_SETFL, flags & ~O_DIRECT) != 0 ||
        ::lseek(m_staging.fd.get(), m_written, SEEK_SET) != m_written)
        ThrowFileErrorFromOs(errno, m_reportName);
    m_writebackStarted = m_written;
}

void CStagingFile::StartWriteback() {
    // Only starts the disk writes, never waits for them, so the download and
    // the disk overlap; the sync in Close stays the guarantee and reports
    // any write error, so a failure here is left to it.
    ::sync_file_range(m_staging.fd.get(), m_writebackStarted, m_written - m_writebackStarted,
                      SYNC_FILE_RANGE_WRITE);
    m_writebackStarted = m_written;
}

void CStagingFile::WriteAll(const char* data, std::size_t count) {
    if (const int error = ::WriteAll(m_staging.fd.get(), data, count); error != 0) {
        if (error < 0)
            ThrowFileError(CFileException::diskFull, -1, m_reportName);
        ThrowFileErrorFromOs(error, m_reportName);
    }
    m_written += static_cast<off_t>(count);
    if (m_written - m_writebackStarted >= static_cast<off_t>(kWritebackStep))
        StartWriteback();
}

void CStagingFile::TakeOverLocalFileAttributes() {
    struct stat local {};
    if (!StatReplaceable(m_target, local)) {
        if (::fchmod(m_staging.fd.get(), NewFileMode()) != 0)
            ThrowUnnamed(errno);
        return;
    }
    if (const int error = TakeOverModeAndOwner(m_staging, local); error != 0)
        ThrowUnnamed(error);
}

void CStagingFile::Close() {
    // The tail, less than a direct write, goes through the page cache.
    const char* tail = Gathering();
    if (m_mode == Mode::direct)
        EndDirect();
    WriteAll(tail, std::exchange(m_used, 0));
    if (m_reserved > m_written && ::ftruncate(m_staging.fd.get(), m_written) != 0)
        ThrowFileErrorFromOs(errno, m_reportName);
    TakeOverLocalFileAttributes();
    // The download and its mode must be on disk before it replaces the local file.
    if (::fsync(m_staging.fd.get()) != 0)
        ThrowUnnamed(errno);
    if (::close(m_staging.fd.release()) != 0)
        ThrowUnnamed(errno);
}

void CStagingFile::ReplaceLocalFile() {
    // Whoever may write the folder could have put something else under our
    // name since it was closed; only our own file is moved into place.
    struct stat now {};
    if (::lstat(m_staging.file.path().c_str(), &now) != 0)
        ThrowUnnamed(errno);
    if (now.st_dev != m_staging.created.st_dev || now.st_ino != m_staging.created.st_ino) {
        m_staging.file.Keep();  // not ours to remove
        ThrowUnnamed(EACCES);
    }
    if (::rename(m_staging.file.path().c_str(), m_target.c_str()) != 0)
        ThrowUnnamed(errno);
    m_staging.file.Keep();
    if (const int error = SyncFolder(FolderOf(m_target)); error != 0)
        ThrowFileError(CFileException::diskFull, error, "");
}
