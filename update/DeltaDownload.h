// SPDX-License-Identifier: MIT
#pragma once

#include "http/HttpOptions.h"
#include "http/UrlSplit.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CStagingFile;

// A file brought current from the blocks the local file already holds: the
// control file the publisher made beside it on the server ("NAME.zsync"),
// the local file matched against it, and only the missing ranges fetched.
// Its requests go through a session of their own, made with the run's
// options (credentials, proxy, CA): the run's answer stays open, unread, on
// its connection while the control file is asked for, and is read on when
// none can be used, so a file without one costs a single request more.
class DeltaDownload {
public:
    // Smaller files come whole: a control file and a second round trip cost
    // more than they could save.
    static constexpr std::int64_t kMinLength = 4 * 1024 * 1024;
    // Ranges per request: nginx takes any number, Apache at most 200 by
    // default (MaxRanges), past which it sends the whole file.
    static constexpr std::size_t kMaxRangesPerRequest = 100;

    // target: the file's request target; validator: the answer's strong
    // ETag or its Last-Modified, which the range requests name in If-Range
    // and their answers must carry in validatorHeader. pump runs between
    // pieces and during every wait, and may throw to stop.
    DeltaDownload(const std::string& agent, const HttpSessionOptions& options, const CrackedUrl& server,
                  std::string target, std::string validatorHeader, std::string validator,
                  std::function<void()> pump);
    ~DeltaDownload();
    DeltaDownload(const DeltaDownload&) = delete;
    DeltaDownload& operator=(const DeltaDownload&) = delete;

    enum class ControlResult { usable, missing, unusable };
    // Asks for the control file of a file of length bytes, last modified
    // at lastModified (the answer's header). why says what was wrong when
    // it is not usable: the status, the client's failure, or the control
    // file's fault. One made for an earlier version is not usable: its
    // blocks and SHA-1 describe the file already here. A large block table
    // is kept in an unnamed file in spillFolder (a descriptor of the folder
    // the new file goes to, which takes its bytes anyway), not in memory.
    ControlResult FetchControlFile(std::int64_t length, const std::string& lastModified, int spillFolder,
                                   std::string& why);

    // Matches the local file (read with pread, left open) against the
    // control file and plans the ranges. Returns the bytes to fetch.
    // Throws DeltaRefused.
    std::int64_t ScanLocalFile(int localFd);

    // Writes the new file into staging: the local blocks copied, the
    // ranges fetched; progress is told the bytes received so far. Throws
    // DeltaRefused when anything says the file is not the one the control
    // file describes, or changed on the server; the client's failures
    // (CInternetException) pass through as for any download.
    void Fetch(CStagingFile& staging, const std::function<void(std::int64_t)>& progress);

    std::int64_t BytesReceived() const;
    std::int64_t BytesReused() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};
