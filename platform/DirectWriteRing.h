// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>

// Whole buffers of a file written straight to the disk (O_DIRECT) as
// asynchronous writes from a ring of them, so the disk writes one while the
// next fills and nothing passes through the page cache. The kernel's
// asynchronous interface stays inside this unit: going without direct
// writes is a change to its .cpp alone (Start gives nothing, and every file
// goes through the page cache).
class DirectWriteRing {
public:
    // The size of one write, how many may be in flight, and the alignment
    // of their offsets, sizes and buffers.
    static constexpr std::size_t kSlotSize = 1024 * 1024;
    static constexpr std::size_t kSlots = 4;
    static constexpr std::size_t kAlignment = 4096;

    // A ring for writes to fd, which is switched to direct writes; nothing
    // when that is refused (no memory, a file system without direct I/O):
    // the page cache will do.
    static std::unique_ptr<DirectWriteRing> Start(int fd);
    ~DirectWriteRing();  // waits for the writes in flight before their buffers go
    DirectWriteRing(const DirectWriteRing&) = delete;
    DirectWriteRing& operator=(const DirectWriteRing&) = delete;

    // The kSlotSize bytes of slot, which the kernel no longer reads once
    // InFlight says so.
    char* Slot(std::size_t slot) const;
    bool InFlight(std::size_t slot) const;
    // Writes the full slot at offset; false (errno set) when not taken, the
    // slot's bytes then the caller's to write another way.
    bool Submit(std::size_t slot, off_t offset);
    // Waits for at least one write in flight to end: 0 when every one that
    // ended wrote its whole slot, the errno of a failed wait or write, -1
    // for a short write (a full disk).
    int TakeCompletions();
    // Waits for every write in flight (as TakeCompletions), then lets the
    // kernel's context go without waiting for it and switches the file back
    // to the page cache. The slots stay readable.
    int Finish();

private:
    struct State;
    explicit DirectWriteRing(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};
