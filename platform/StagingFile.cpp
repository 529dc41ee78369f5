#include "platform/StagingFile.h"

#include "update/failure/Exceptions.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string AbsolutePath(const std::string& name) {
    std::error_code error;
    fs::path absolute = fs::absolute(name, error);
    return error ? name : absolute.string();
}

}  // namespace

CStagingFile::CStagingFile() : m_buffer(std::make_unique<char[]>(kBufferSize)) {}

CStagingFile::~CStagingFile() {
    if (!m_fd)
        return;
    try {
        Flush();
    } catch (const CFileException&) {
        // Already on its way out through another failure; keep what reached the disk.
    }
}

void CStagingFile::Create(const std::string& name) {
    // Truncate only once the lock is ours, so a download in progress in
    // another process is never cut short.
    UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (!fd)
        ThrowFileErrorFromOs(errno, name);
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        ThrowFileErrorFromOs(errno, name);
    if (::ftruncate(fd.get(), 0) != 0)
        ThrowFileErrorFromOs(errno, name);
    m_fullPath = AbsolutePath(name);
    m_fd = std::move(fd);
    m_used = 0;
    m_written = m_writebackStarted = 0;
}

void CStagingFile::Write(const char* data, std::size_t count) {
    if (m_used + count > kBufferSize)
        Flush();
    if (count >= kBufferSize) {
        WriteAll(data, count);
        return;
    }
    std::memcpy(m_buffer.get() + m_used, data, count);
    m_used += count;
}

void CStagingFile::Flush() { WriteAll(m_buffer.get(), std::exchange(m_used, 0)); }

void CStagingFile::StartWriteback() {
    // Only starts the disk writes, never waits for them, so the download and
    // the disk overlap; fdatasync in Close stays the guarantee and reports
    // any write error, so a failure here is left to it.
    ::sync_file_range(m_fd.get(), m_writebackStarted, m_written - m_writebackStarted, SYNC_FILE_RANGE_WRITE);
    m_writebackStarted = m_written;
}

void CStagingFile::WriteAll(const char* data, std::size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(m_fd.get(), data, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            ThrowFileErrorFromOs(errno, m_fullPath);
        if (written == 0)
            ThrowFileError(CFileException::diskFull, -1, m_fullPath);
        data += written;
        count -= static_cast<std::size_t>(written);
        m_written += written;
    }
    if (m_written - m_writebackStarted >= static_cast<off_t>(kWritebackStep))
        StartWriteback();
}

void CStagingFile::Sync() {
    Flush();
    // The download must be on disk before it replaces the local file.
    if (::fdatasync(m_fd.get()) != 0)
        ThrowFileErrorFromOs(errno, "");
}

void CStagingFile::Close() {
    Sync();
    if (::close(m_fd.release()) != 0)
        ThrowFileErrorFromOs(errno, "");
}
