// SPDX-License-Identifier: MIT
#include "delta/DeltaAssembler.h"

#include "delta/DeltaRefused.h"
#include "delta/ReadAt.h"

#include <algorithm>
#include <string>
#include <utility>

DeltaAssembler::DeltaAssembler(const ControlFile& control, const BlockMatches& matches, int localFd,
                               Output output)
    : m_control(control), m_matches(matches), m_localFd(localFd), m_output(std::move(output)) {
    if (matches.BlockCount() != control.table.BlockCount())
        throw DeltaRefused("the matches are not of this control file");
}

void DeltaAssembler::Write(std::span<const char> bytes) {
    m_sha1.Add({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    m_output(bytes);
    m_written += static_cast<std::int64_t>(bytes.size());
}

// Local bytes are copied a stretch at a time: a run of blocks that lie one
// after the other in the local file as in the new one is read in one go.
void DeltaAssembler::CopyLocalUpTo(std::int64_t end) {
    const BlockTable& table = m_control.table;
    const std::vector<MatchRun>& runs = m_matches.Runs();
    if (m_buffer.empty() && m_written < end)
        m_buffer.resize(std::max<std::size_t>(kCopySize, table.BlockSize()));
    while (m_written < end) {
        const auto block = static_cast<std::uint32_t>(m_written / table.BlockSize());
        // Runs are in block order and the file is written in it: the run
        // that holds the block is this one or a later one.
        while (m_run < runs.size() && runs[m_run].firstBlock + runs[m_run].count <= block)
            ++m_run;
        if (m_run == runs.size() || runs[m_run].firstBlock > block)
            throw DeltaRefused("the bytes from " + std::to_string(m_written) +
                               " are neither in the local file nor fetched");
        const MatchRun& run = runs[m_run];
        const std::int64_t runStart = table.BlockOffset(run.firstBlock);
        const std::int64_t from = run.localOffset + (m_written - runStart);
        const std::int64_t runEnd = std::min(
            table.FileLength(), table.BlockOffset(run.firstBlock + run.count - 1) + table.BlockSize());
        const auto count = static_cast<std::size_t>(
            std::min({runEnd, end, m_written + static_cast<std::int64_t>(m_buffer.size())}) - m_written);
        // Past the local file's end it reads as zeros, as the block was
        // matched against it.
        const std::size_t got = ReadAt(m_localFd, m_buffer.data(), count, from, "the local file");
        std::fill(m_buffer.begin() + static_cast<std::ptrdiff_t>(got),
                  m_buffer.begin() + static_cast<std::ptrdiff_t>(count), 0);
        Write({m_buffer.data(), count});
        m_reused += static_cast<std::int64_t>(count);
    }
}

void DeltaAssembler::Accept(std::int64_t offset, std::span<const char> bytes) {
    if (m_finished)
        throw DeltaRefused("bytes after the end");
    if (offset < m_written)
        throw DeltaRefused("fetched bytes at " + std::to_string(offset) + " come after " +
                           std::to_string(m_written) + " were written");
    if (offset + static_cast<std::int64_t>(bytes.size()) > m_control.Length())
        throw DeltaRefused("fetched bytes reach past the file's " + std::to_string(m_control.Length()) +
                           " bytes");
    CopyLocalUpTo(offset);
    Write(bytes);
    m_received += static_cast<std::int64_t>(bytes.size());
}

void DeltaAssembler::Finish() {
    if (m_finished)
        throw DeltaRefused("finished twice");
    CopyLocalUpTo(m_control.Length());
    m_finished = true;
    if (m_written != m_control.Length())
        throw DeltaRefused("the new file is " + std::to_string(m_written) + " bytes, the control file says " +
                           std::to_string(m_control.Length()));
    if (m_sha1.Digest() != m_control.sha1)
        throw DeltaRefused("the new file's SHA-1 is not the control file's");
}
