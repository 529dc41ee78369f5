// SPDX-License-Identifier: MIT
#pragma once

#include "platform/PendingFile.h"
#include "platform/UniqueFd.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

// The file a download is written into before it replaces the local file: a
// new, private, hidden file beside the local file, so that nothing that
// exists is ever opened, truncated or followed, and the replace is a single
// rename within one folder. It is removed again on every path that does not
// end in the replace. Writes are gathered in a fixed buffer.
class CStagingFile {
public:
    static constexpr std::size_t kBufferSize = 64 * 1024;
    // Write-back of the written part is started each time this much more has
    // been written, so the sync before the replace finds little left to do.
    static constexpr std::size_t kWritebackStep = 8 * 1024 * 1024;

    CStagingFile();
    ~CStagingFile();  // closes, and removes the file unless it replaced the local one
    CStagingFile(const CStagingFile&) = delete;
    CStagingFile& operator=(const CStagingFile&) = delete;

    // Checks that localPath can be replaced, then creates the file beside
    // it. A missing folder is a bad path and a local path that is read-only
    // or not a regular file is refused, both naming no file, so no download
    // is wasted; a failure to create names the local file's full path.
    void Create(const std::string& localPath);
    // Failures name the local file's full path.
    void Write(const char* data, std::size_t count);
    // Writes out the rest, gives the file the local file's mode and owner,
    // brings it to disk and closes it; failures after the write name no file.
    void Close();
    // Renames the closed file over the local file and brings the folder to
    // disk; failures name no file (a failed folder sync is a full disk).
    void ReplaceLocalFile();

    const std::string& LocalFullPath() const { return m_reportName; }

private:
    void Flush();
    void WriteAll(const char* data, std::size_t count);
    void StartWriteback();
    void TakeOverLocalFileAttributes();

    std::string m_target;      // the local path with links followed
    std::string m_reportName;  // its full path, as write failures name it
    CPendingFile m_file;       // declared before the descriptor: closed first, then removed
    UniqueFd m_fd;
    struct stat m_created {};  // to know the file again at the rename
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_used = 0;
    off_t m_written = 0;           // bytes handed to the kernel
    off_t m_writebackStarted = 0;  // of those, the ones whose write-back has been started
};
