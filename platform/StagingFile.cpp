// SPDX-License-Identifier: MIT
#include "platform/StagingFile.h"

#include "failure/Exceptions.h"
#include "platform/FilePaths.h"
#include "platform/ResumePolicy.h"
#include "platform/Sync.h"
#include "platform/WriteAll.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace {

// Direct writes need offsets, sizes and buffers aligned. The page-cache
// phase writes only whole buffers before the switch, so the offset is aligned
// when direct writes begin; each direct write then adds a whole slot.
static_assert(CStagingFile::kBufferSize % CStagingFile::kDirectAlignment == 0);
static_assert((CStagingFile::kBufferSize & (CStagingFile::kBufferSize - 1)) == 0 &&
              (CStagingFile::kDirectAlignment & (CStagingFile::kDirectAlignment - 1)) == 0);
static_assert(CStagingFile::kDirectSize % CStagingFile::kDirectAlignment == 0);
static_assert(static_cast<std::size_t>(CStagingFile::kDirectFrom) % CStagingFile::kBufferSize == 0);

[[noreturn]] void ThrowUnnamed(int error) {
    ThrowFileErrorFromOs(error, "");
}

// Whole pages that divide kBufferSize, so that the writes before the switch
// to direct ones keep its offset aligned.
std::size_t BufferSizeFor(std::optional<std::int64_t> expectedLength) {
    std::size_t size = CStagingFile::kDirectAlignment;
    while (size < CStagingFile::kBufferSize &&
           (!expectedLength || static_cast<std::int64_t>(size) <= *expectedLength))
        size *= 2;
    return size;
}

bool IsReplaceable(const struct stat& status) {
    return S_ISREG(status.st_mode) && !IsReadOnlyForEveryone(status.st_mode);
}

// The local file as it is now: fills status and returns true when it
// exists; refuses what may not be replaced.
bool StatReplaceable(const FileInFolder& local, struct stat& status) {
    if (::fstatat(local.folder.get(), local.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!IsReplaceable(status))
            ThrowUnnamed(EACCES);
        return true;
    }
    if (errno != ENOENT)
        ThrowUnnamed(errno);
    return false;
}

}  // namespace

CStagingFile::CStagingFile(Placement placement) : m_placement(placement) {}

CStagingFile::~CStagingFile() = default;

void CStagingFile::OpenLocal(ItemSlot& slot, CReplaceBatch& batch) {
    const std::string& localPath = slot.LocalPath();
    if (localPath.substr(FolderOf(localPath).size()).empty())
        ThrowUnnamed(ENOENT);
    m_file = CReplacedFile();
    m_batch = &batch;
    m_local = &slot.Place();
    struct stat status {};
    StatReplaceable(*m_local, status);
    m_reportName.clear();
}

void CStagingFile::OwnSlot(const std::string& localPath) {
    m_file = CReplacedFile();
    m_ownSlot = std::make_unique<ItemSlot>(localPath);
    m_ownBatch = std::make_unique<CReplaceBatch>();
}

void CStagingFile::StartWriting(off_t from, std::optional<std::int64_t> expectedLength) {
    m_expected = expectedLength;
    if (const std::size_t size = BufferSizeFor(expectedLength); size != m_bufferSize) {
        m_buffer = std::make_unique_for_overwrite<char[]>(size);
        m_bufferSize = size;
    }
    m_used = 0;
    m_written = m_writebackStarted = from;
    m_mode = Mode::undecided;
    m_slot = 0;
    m_reserved = from;
    m_reserveTried = false;
}

void CStagingFile::Create(ItemSlot& slot, CReplaceBatch& batch, std::optional<std::int64_t> expectedLength) {
    OpenLocal(slot, batch);
    const int folder = m_local->folder.get();
    // A new download starts over: a part kept from an earlier one goes.
    RemoveKeptPart(folder, m_local->name);
    if (const int error = m_file.Create(folder, m_local->name, m_placement, batch); error != 0) {
        if (m_createFailureName.empty())
            ThrowNamed(error);
        ThrowFileErrorFromOs(error, m_createFailureName);
    }
    StartWriting(0, expectedLength);
}

bool CStagingFile::Resume(ItemSlot& slot, CReplaceBatch& batch, const KeptPart& part) {
    OpenLocal(slot, batch);
    const int folder = m_local->folder.get();
    UniqueFd fd;
    const std::optional<KeptPart> found = OpenKeptPart(folder, m_local->name, &fd);
    if (!found)
        return false;
    const std::string entry = KeptPartNameFor(m_local->name);
    if (found->length != part.length || found->fullLength != part.fullLength || found->etag != part.etag ||
        found->lastModified != part.lastModified || found->byEtag != part.byEtag) {
        fd.reset();
        RemoveKeptPart(folder, m_local->name);
        return false;
    }
    if (const int error = m_file.Adopt(folder, m_local->name, entry, std::move(fd)); error != 0)
        ThrowNamed(error);
    // The trailer goes; the rest is written after the kept bytes.
    const off_t from = static_cast<off_t>(part.length);
    if (::ftruncate(m_file.Fd(), from) != 0 || ::lseek(m_file.Fd(), from, SEEK_SET) != from)
        ThrowNamed(errno);
    StartWriting(from, part.fullLength);
    return true;
}

void CStagingFile::Create(const std::string& localPath, std::optional<std::int64_t> expectedLength) {
    OwnSlot(localPath);
    Create(*m_ownSlot, *m_ownBatch, expectedLength);
}

bool CStagingFile::Resume(const std::string& localPath, const KeptPart& part) {
    OwnSlot(localPath);
    return Resume(*m_ownSlot, *m_ownBatch, part);
}

bool CStagingFile::KeepPart(KeptPart part) noexcept {
    try {
        if (!m_file)
            return false;
        const char* tail = Gathering();
        if (m_mode == Mode::direct)
            EndDirect();
        WriteAll(tail, std::exchange(m_used, 0));
        // Whole pages only, so that the direct writes of the run that takes
        // it up start at an aligned offset.
        const std::optional<std::int64_t> kept =
            ::KeptLength(m_written, part.fullLength, static_cast<std::int64_t>(kDirectAlignment));
        if (!kept)
            return false;
        part.length = *kept;
        const std::string trailer = KeptPartTrailer(part, m_local->name);
        if (::ftruncate(m_file.Fd(), part.length) != 0 ||
            ::pwrite(m_file.Fd(), trailer.data(), trailer.size(), part.length) !=
                static_cast<ssize_t>(trailer.size()) ||
            m_file.Sync() != 0)
            return false;
        const int folder = m_local->folder.get();
        const std::string entry = KeptPartNameFor(m_local->name);
        int error = m_file.Keep(entry);
        if (error == EEXIST) {
            // One kept by an earlier cut, not taken up.
            RemoveKeptPart(folder, m_local->name);
            error = m_file.Keep(entry);
        }
        // A part whose name may not last is no part to announce.
        if (error != 0 || SyncToDisk(folder) != 0)
            return false;
        m_keptLength = part.length;
        return true;
    } catch (...) {
        return false;
    }
}

void CStagingFile::ThrowNamed(int error) {
    // The full path is made only here: the working directory never changes.
    if (m_reportName.empty())
        m_reportName = FullPathOf(m_local->path);
    ThrowFileErrorFromOs(error, m_reportName);
}

void CStagingFile::ThrowNamedDiskFull() {
    if (m_reportName.empty())
        m_reportName = FullPathOf(m_local->path);
    ThrowFileError(CFileException::diskFull, -1, m_reportName);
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

void CStagingFile::Commit(std::size_t count) {
    assert(count <= Capacity() - m_used && "a piece is committed only into the room WritableSpan gave");
    m_used += count;
    if (m_used == Capacity())
        Flush();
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
    assert(m_used == 0 && m_written % static_cast<off_t>(kDirectAlignment) == 0 &&
           "direct writes start after whole buffers only");
    m_mode = Mode::buffered;
    m_ring = DirectWriteRing::Start(m_file.Fd());
    if (m_ring)
        m_mode = Mode::direct;
}

void CStagingFile::SubmitDirect() {
    assert(m_used == kDirectSize && "only a full slot goes direct");
    assert(m_written % static_cast<off_t>(kDirectAlignment) == 0 && "direct offsets stay aligned");
    assert(!m_ring->InFlight(m_slot) && "the slot being filled is never one the kernel still reads");
    // Space comes first: a refusal (a full disk, or no way to reserve it)
    // leaves the rest to the page cache, which reports failures as always.
    if (m_written + static_cast<off_t>(kDirectSize) > m_reserved) {
        // Reserved space that moves the file's size (only up to the announced
        // length) lets the direct writes skip the size update; without a
        // length the size stays with the data.
        off_t end = m_reserved + kReserveStep;
        int mode = FALLOC_FL_KEEP_SIZE;
        if (m_expected) {
            end = std::min<off_t>(end, static_cast<off_t>(*m_expected));
            mode = 0;
        }
        m_reserveTried = true;
        if (end < m_written + static_cast<off_t>(kDirectSize) ||
            ::fallocate(m_file.Fd(), mode, m_reserved, end - m_reserved) != 0) {
            // A refused reservation may have moved the size past the data
            // all the same (ext4 on a nearly full disk).
            EndDirect();
            CutBackTo(m_written);
            WriteAll(Slot(m_slot), std::exchange(m_used, 0));
            return;
        }
        m_reserved = end;
    }
    if (!m_ring->Submit(m_slot, m_written)) {
        EndDirect();
        WriteAll(Slot(m_slot), std::exchange(m_used, 0));
        return;
    }
    m_written += static_cast<off_t>(kDirectSize);
    m_used = 0;
    m_slot = (m_slot + 1) % kRingSize;
    while (m_ring->InFlight(m_slot))
        TakeCompletions();
}

void CStagingFile::TakeCompletions() {
    if (const int error = m_ring->TakeCompletions(); error < 0)
        ThrowNamedDiskFull();
    else if (error > 0)
        ThrowNamed(error);
}

void CStagingFile::EndDirect() {
    m_mode = Mode::buffered;
    if (const int error = m_ring->Finish(); error < 0)
        ThrowNamedDiskFull();
    else if (error > 0)
        ThrowNamed(error);
    // Direct writes leave the file offset alone; buffered ones follow them.
    if (::lseek(m_file.Fd(), m_written, SEEK_SET) != m_written)
        ThrowNamed(errno);
    m_writebackStarted = m_written;
}

void CStagingFile::StartWriteback() {
    // Only starts the disk writes, never waits for them, so the download and
    // the disk overlap; the sync in Close stays the guarantee and reports
    // any write error, so a failure here is left to it.
    ::sync_file_range(m_file.Fd(), m_writebackStarted, m_written - m_writebackStarted, SYNC_FILE_RANGE_WRITE);
    m_writebackStarted = m_written;
}

void CStagingFile::WriteAll(const char* data, std::size_t count) {
    if (const int error = ::WriteAll(m_file.Fd(), data, count); error != 0) {
        if (error < 0)
            ThrowNamedDiskFull();
        ThrowNamed(error);
    }
    m_written += static_cast<off_t>(count);
    if (m_written - m_writebackStarted >= static_cast<off_t>(kWritebackStep))
        StartWriteback();
}

void CStagingFile::CutBackTo(off_t size) {
    if (::ftruncate(m_file.Fd(), size) != 0)
        ThrowNamed(errno);
    m_reserved = std::min(m_reserved, size);
}

void CStagingFile::CheckLength() {
    struct stat status {};
    if (::fstat(m_file.Fd(), &status) != 0)
        ThrowNamed(errno);
    if (status.st_size != m_written || (m_expected && status.st_size != *m_expected))
        ThrowFileError(CFileException::genericException, -1, FullPathOf(m_local->path));
}

void CStagingFile::TakeOverLocalFileAttributes() {
    struct stat local {};
    const bool exists = StatReplaceable(*m_local, local);
    if (const int error = m_file.TakeOverModeAndOwner(exists ? &local : nullptr, *m_batch); error != 0)
        ThrowUnnamed(error);
}

void CStagingFile::Close() {
    // The tail, less than a direct write, goes through the page cache.
    const char* tail = Gathering();
    if (m_mode == Mode::direct)
        EndDirect();
    WriteAll(tail, std::exchange(m_used, 0));
    if (m_reserveTried)
        CutBackTo(m_written);
    // Only the bytes received may replace the local file.
    CheckLength();
    TakeOverLocalFileAttributes();
    // The download and its mode must be on disk before it replaces the local file.
    if (const int error = m_file.Sync(); error != 0)
        ThrowUnnamed(error);
}

void CStagingFile::ReplaceLocalFile() {
    if (const int error = m_file.Replace(); error != 0)
        ThrowUnnamed(error);
    if (const int error = m_batch->SyncNow(m_file); error != 0)
        ThrowFileError(CFileException::diskFull, error, "");
}
