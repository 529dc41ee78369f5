// SPDX-License-Identifier: MIT
#pragma once

#include "delta/BlockMatcher.h"
#include "delta/ControlFile.h"
#include "delta/StrongChecksum.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

// Writes the new file from start to end, as a staging file takes it: the
// blocks the local file holds are copied from it, the rest comes as fetched
// bytes, in the file's order. What is written is hashed on the way, so the
// check at the end reads nothing back. Failures of the output (a full disk)
// pass through as it throws them.
class DeltaAssembler {
public:
    using Output = std::function<void(std::span<const char> bytes)>;

    static constexpr std::size_t kCopySize = 1024 * 1024;

    // The control file and the matches must outlive the assembler; localFd
    // is read with pread, from anywhere, and left open.
    DeltaAssembler(const ControlFile& control, const BlockMatches& matches, int localFd, Output output);

    // Fetched bytes of the file at offset: not before what was written so
    // far; what lies between is copied from the local file, which must hold
    // all of it. Throws DeltaRefused.
    void Accept(std::int64_t offset, std::span<const char> bytes);
    // Copies the local blocks after the last fetched bytes, then checks the
    // file's length and SHA-1 against the control file's: DeltaRefused when
    // they differ, and nothing written may then be installed.
    void Finish();

    std::int64_t Written() const { return m_written; }
    std::int64_t BytesReused() const { return m_reused; }
    std::int64_t BytesReceived() const { return m_received; }

private:
    void CopyLocalUpTo(std::int64_t end);
    void Write(std::span<const char> bytes);

    const ControlFile& m_control;
    const BlockMatches& m_matches;
    int m_localFd;
    Output m_output;
    Sha1Stream m_sha1;
    std::vector<char> m_buffer;
    std::size_t m_run = 0;  // the first of the matches' runs that may hold what comes next
    std::int64_t m_written = 0;
    std::int64_t m_reused = 0;
    std::int64_t m_received = 0;
    bool m_finished = false;
};
