#pragma once

#include "platform/UniqueFd.h"

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

// The file a download is written into before it replaces the local file.
// It is held under an exclusive advisory lock while open, and writes are
// gathered in a fixed buffer that is flushed on close, on abort and on every
// error, so the file always holds every piece received when the run leaves it.
class CStagingFile {
public:
    static constexpr std::size_t kBufferSize = 64 * 1024;
    // Write-back of the written part is started each time this much more has
    // been written, so the sync before the replace finds little left to do.
    static constexpr std::size_t kWritebackStep = 8 * 1024 * 1024;

    CStagingFile();
    ~CStagingFile();  // flushes what it can and closes
    CStagingFile(const CStagingFile&) = delete;
    CStagingFile& operator=(const CStagingFile&) = delete;

    // Creates or truncates the file; failures name it as passed.
    void Create(const std::string& name);
    // Failures name the full path.
    void Write(const char* data, std::size_t count);
    // Flushes and syncs, keeping the file open and locked, so it can be
    // renamed into place before another process could truncate it.
    void Sync();
    // Syncs and closes; failures of the sync and the close name no file.
    void Close();

    const std::string& FullPath() const { return m_fullPath; }

private:
    void Flush();
    void WriteAll(const char* data, std::size_t count);
    void StartWriteback();

    UniqueFd m_fd;
    std::string m_fullPath;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_used = 0;
    off_t m_written = 0;           // bytes handed to the kernel
    off_t m_writebackStarted = 0;  // of those, the ones whose write-back has been started
};
