// SPDX-License-Identifier: MIT
#pragma once

#include "platform/DirectWriteRing.h"
#include "platform/ItemSlot.h"
#include "platform/KeptPart.h"
#include "platform/LocalFileFolder.h"
#include "platform/ReplacedFile.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

// The file a download is written into before it replaces the local file, as
// every replaced file is (CReplacedFile): new and private beside the local
// file, unnamed until it is complete where the file system allows, and put
// in place by a single rename within one folder, made through a descriptor
// of that folder. Writes are gathered in a fixed buffer.
//
// Where the file system allows, whole buffers go straight to the disk
// (O_DIRECT) as asynchronous writes from a ring of buffers, so the disk writes
// one buffer while the next fills, and nothing passes through the page cache:
// the download has to be on disk before the replace anyway, and copying it
// into the cache only to write it back and wait for it costs more than the
// transfer. Elsewhere (ramfs, for one, refuses O_DIRECT) the page cache is
// used, with write-back started as it goes.
class CStagingFile {
public:
    // Gathered before a write through the page cache; a file announced as
    // shorter gets a buffer of its own size (a power of two of at least one
    // page), as a full one for each small file would go back to the system
    // and be asked for again on every file of a long list.
    static constexpr std::size_t kBufferSize = 64 * 1024;
    // Write-back of the written part is started each time this much more has
    // been written, so the sync before the replace finds little left to do.
    static constexpr std::size_t kWritebackStep = 8 * 1024 * 1024;
    // Direct writes: the size of one, how many may be in flight, and the
    // alignment of their offsets, sizes and buffers. Writes of 1 MiB beat
    // those of 512 KiB: fewer requests to the disk. Four in flight keep a
    // disk that takes them in bursts busy while the transfer stalls and
    // catches up (about a tenth faster than two for 512 MiB, at 2 MiB more
    // resident memory); six, or fewer writes of 2 or 4 MiB, gained nothing.
    static constexpr std::size_t kDirectSize = DirectWriteRing::kSlotSize;
    static constexpr std::size_t kRingSize = DirectWriteRing::kSlots;
    static constexpr std::size_t kDirectAlignment = DirectWriteRing::kAlignment;
    // Space is reserved ahead of the direct writes in steps of this size, as
    // writes that extend the file would make each one wait for the disk;
    // never past the announced length, and without one the file's size is
    // left alone, so that the file only ever holds the bytes received.
    static constexpr off_t kReserveStep = 64 * 1024 * 1024;
    // A download goes direct once this much has gone the ordinary way, so
    // small files never pay for setting it up.
    static constexpr off_t kDirectFrom = 1024 * 1024;

    using Placement = CReplacedFile::Placement;

    explicit CStagingFile(Placement placement = Placement::unnamedWhereSupported);
    ~CStagingFile();  // closes, and removes the file unless it replaced the local one
    CStagingFile(const CStagingFile&) = delete;
    CStagingFile& operator=(const CStagingFile&) = delete;

    // Checks that the slot's file can be replaced, removes what killed runs
    // left beside it (through the batch, which lists each folder once), then
    // creates the file there. The slot's walk is the only one (ItemSlot), its
    // missing folders made now: a link that may not be followed
    // (MayFollowLink), at any part, and a folder that cannot be made are
    // refused naming the local file's full path; a local path that is
    // read-only or not a regular file is refused naming no file, so no
    // download is wasted; a failure to create names the local file's full
    // path, or the name NameCreateFailuresAs gave. expectedLength, where the
    // body's length is known, must be the length of the file at Close. The
    // slot and the batch must outlive this file.
    void Create(ItemSlot& slot, CReplaceBatch& batch,
                std::optional<std::int64_t> expectedLength = std::nullopt);
    // A failure of Create to make the new file names it as name, the file
    // as the user wrote it, rather than by the local file's full path.
    void NameCreateFailuresAs(std::string name) { m_createFailureName = std::move(name); }
    // As Create, but takes up the part of the local file that an earlier
    // cut download kept beside it (KeptPart.h), which must still be the one
    // described by part: the file continues after part.length bytes and must
    // reach part.fullLength. False, the part removed, when it is not there
    // as described.
    bool Resume(ItemSlot& slot, CReplaceBatch& batch, const KeptPart& part);
    // The same for one file on its own: a slot walked now and a batch of
    // its own, which ReplaceLocalFile syncs.
    void Create(const std::string& localPath, std::optional<std::int64_t> expectedLength = std::nullopt);
    bool Resume(const std::string& localPath, const KeptPart& part);
    // After a cut: keeps what was written (whole pages of it) as the local
    // file's kept part, described by part, whose length is set here. False
    // when too little came or the part could not be kept; never throws.
    bool KeepPart(KeptPart part) noexcept;
    // The length of the part KeepPart kept, 0 before.
    std::int64_t KeptLength() const { return m_keptLength; }
    // The bytes the file holds so far, a resumed file's kept part included.
    std::int64_t Length() const {
        return static_cast<std::int64_t>(m_written) + static_cast<std::int64_t>(m_used);
    }
    // Failures name the local file's full path.
    void Write(const char* data, std::size_t count);
    // The free part of the buffer the next bytes are gathered in, never
    // empty: a reader may fill it in place and Commit what it put there,
    // which spares the copy Write makes. It stays valid until the next call
    // of Write, Commit or Close; bytes put in it past those committed stay
    // as they are, at the start of the next one, until a Write or Close.
    std::span<char> WritableSpan() { return {Gathering() + m_used, Capacity() - m_used}; }
    // Takes count bytes put at the start of WritableSpan as written.
    void Commit(std::size_t count);
    // Writes out the rest, checks that the file holds exactly the bytes
    // written (and the expected length), gives it the local file's mode and
    // owner and brings it to disk; failures after the write name no file.
    void Close();
    // Gives the complete file its name, renames it over the local file,
    // closes it and brings the folder to disk (through the batch, where the
    // renames left pending in the same folder become durable with it);
    // failures name no file (a failed folder sync is a full disk).
    void ReplaceLocalFile();
    // The local file's folder, which ReplaceLocalFile syncs.
    int Folder() const { return m_local->folder.get(); }

private:
    enum class Mode { undecided, direct, buffered };

    void Flush();
    void StartDirect();
    void SubmitDirect();
    void TakeCompletions();
    void EndDirect();
    void WriteAll(const char* data, std::size_t count);
    char* Slot(std::size_t slot) { return m_ring->Slot(slot); }
    // Where bytes are gathered now, and how many fit.
    char* Gathering() { return m_mode == Mode::direct ? Slot(m_slot) : m_buffer.get(); }
    std::size_t Capacity() const { return m_mode == Mode::direct ? kDirectSize : m_bufferSize; }
    void StartWriteback();
    void CutBackTo(off_t size);
    void CheckLength();
    void TakeOverLocalFileAttributes();
    void OpenLocal(ItemSlot& slot, CReplaceBatch& batch);
    void OwnSlot(const std::string& localPath);
    void StartWriting(off_t from, std::optional<std::int64_t> expectedLength);
    // Failures that name the local file's full path.
    [[noreturn]] void ThrowNamed(int error);
    [[noreturn]] void ThrowNamedDiskFull();

    Placement m_placement;
    // A file on its own: its slot and batch. Declared in the order they
    // are taken: released the other way round.
    std::unique_ptr<CReplaceBatch> m_ownBatch;
    std::unique_ptr<ItemSlot> m_ownSlot;
    CReplaceBatch* m_batch = nullptr;
    const FileInFolder* m_local = nullptr;  // the folder, and the local file's name in it
    std::string m_reportName;               // the local file's full path, made when a failure needs it
    std::string m_createFailureName;
    CReplacedFile m_file;
    std::optional<std::int64_t> m_expected;
    std::int64_t m_keptLength = 0;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_bufferSize = 0;
    std::size_t m_used = 0;        // bytes gathered, in the buffer or the current slot
    off_t m_written = 0;           // bytes handed to the kernel
    off_t m_writebackStarted = 0;  // of those, the ones whose write-back has been started
    // Direct writes; the ring outlives their end, as the tail of the data
    // may still be in its current slot.
    Mode m_mode = Mode::undecided;            // decided when kDirectFrom has been written
    std::unique_ptr<DirectWriteRing> m_ring;  // made at the switch, when the file system takes it
    std::size_t m_slot = 0;                   // the slot being filled
    off_t m_reserved = 0;                     // how far space is reserved ahead of the writes
    bool m_reserveTried = false;              // space may lie past the data, to be cut back
};
