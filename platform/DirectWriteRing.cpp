// SPDX-License-Identifier: MIT
#include "platform/DirectWriteRing.h"

#include <fcntl.h>
#include <linux/aio_abi.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

namespace {

static_assert(DirectWriteRing::kSlotSize % DirectWriteRing::kAlignment == 0);

struct FreeBuffer {
    void operator()(char* buffer) const { std::free(buffer); }
};

// A kernel asynchronous I/O context. Going away waits for what is still in
// flight, so the buffers those writes read from must outlive it.
class AioContext {
public:
    AioContext() = default;
    ~AioContext() {
        if (m_context != 0)
            ::syscall(SYS_io_destroy, m_context);
    }
    AioContext(const AioContext&) = delete;
    AioContext& operator=(const AioContext&) = delete;

    bool Open(unsigned maxEvents) { return ::syscall(SYS_io_setup, maxEvents, &m_context) == 0; }

    // Ends the context on a thread of its own once nothing is in flight:
    // the kernel holds the call for a grace period of its own (some 30 ms
    // here), which the file's sync and rename then overlap. Inline when no
    // thread can be had.
    void CloseIdleInBackground() {
        if (m_context == 0)
            return;
        const aio_context_t context = std::exchange(m_context, 0);
        try {
            std::thread([context] { ::syscall(SYS_io_destroy, context); }).detach();
        } catch (const std::system_error&) {
            ::syscall(SYS_io_destroy, context);
        }
    }
    explicit operator bool() const { return m_context != 0; }

    bool Submit(iocb& request) {
        iocb* requests[] = {&request};
        for (;;) {
            const long taken = ::syscall(SYS_io_submit, m_context, 1L, requests);
            if (taken == 1)
                return true;
            if (taken < 0 && errno == EINTR)
                continue;
            if (taken == 0)
                errno = EAGAIN;
            return false;
        }
    }

    int Wait(io_event* events, long maxEvents) {
        for (;;) {
            const long got = ::syscall(SYS_io_getevents, m_context, 1L, maxEvents, events, nullptr);
            if (got >= 0 || errno != EINTR)
                return static_cast<int>(got);
        }
    }

private:
    aio_context_t m_context = 0;
};

}  // namespace

struct DirectWriteRing::State {
    int fd = -1;
    // Declared before the context: going away, the context waits for the
    // writes in flight before their buffers are freed.
    std::unique_ptr<char, FreeBuffer> buffers;
    std::array<iocb, kSlots> requests{};
    std::array<bool, kSlots> inFlight{};
    AioContext aio;  // made at the first write: a file that ends before one never pays for it
};

std::unique_ptr<DirectWriteRing> DirectWriteRing::Start(int fd) {
    auto state = std::make_unique<State>();
    state->fd = fd;
    state->buffers.reset(static_cast<char*>(std::aligned_alloc(kAlignment, kSlots * kSlotSize)));
    if (!state->buffers)
        return nullptr;
    // A file system without direct I/O refuses the flag.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags | O_DIRECT) != 0)
        return nullptr;
    return std::unique_ptr<DirectWriteRing>(new DirectWriteRing(std::move(state)));
}

DirectWriteRing::DirectWriteRing(std::unique_ptr<State> state) : m_state(std::move(state)) {}

DirectWriteRing::~DirectWriteRing() = default;

char* DirectWriteRing::Slot(std::size_t slot) const {
    return m_state->buffers.get() + slot * kSlotSize;
}

bool DirectWriteRing::InFlight(std::size_t slot) const {
    return m_state->inFlight[slot];
}

bool DirectWriteRing::Submit(std::size_t slot, off_t offset) {
    assert(!m_state->inFlight[slot] && "a slot in flight is never written again");
    if (!m_state->aio && !m_state->aio.Open(kSlots))
        return false;
    iocb& request = m_state->requests[slot];
    request = iocb{};
    request.aio_data = slot;
    request.aio_lio_opcode = IOCB_CMD_PWRITE;
    request.aio_fildes = static_cast<std::uint32_t>(m_state->fd);
    request.aio_buf = reinterpret_cast<std::uintptr_t>(Slot(slot));
    request.aio_nbytes = kSlotSize;
    request.aio_offset = offset;
    if (!m_state->aio.Submit(request))
        return false;
    m_state->inFlight[slot] = true;
    return true;
}

int DirectWriteRing::TakeCompletions() {
    std::array<io_event, kSlots> events{};
    const int count = m_state->aio.Wait(events.data(), static_cast<long>(events.size()));
    if (count < 0)
        return errno;
    int result = 0;
    for (int i = 0; i < count; ++i) {
        const io_event& event = events[static_cast<std::size_t>(i)];
        assert(event.data < kSlots && m_state->inFlight[event.data] &&
               "a completion is for a write in flight");
        m_state->inFlight[event.data % kSlots] = false;
        if (result != 0)
            continue;
        if (event.res < 0)
            result = static_cast<int>(-event.res);
        else if (event.res != static_cast<std::int64_t>(kSlotSize))
            result = -1;
    }
    return result;
}

int DirectWriteRing::Finish() {
    while (std::find(m_state->inFlight.begin(), m_state->inFlight.end(), true) != m_state->inFlight.end())
        if (const int error = TakeCompletions(); error != 0)
            return error;
    m_state->aio.CloseIdleInBackground();
    const int flags = ::fcntl(m_state->fd, F_GETFL);
    if (flags == -1 || ::fcntl(m_state->fd, F_SETFL, flags & ~O_DIRECT) != 0)
        return errno;
    return 0;
}
