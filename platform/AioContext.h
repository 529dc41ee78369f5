#pragma once

#include <linux/aio_abi.h>

// A kernel asynchronous I/O context: writes submitted to it proceed on the
// disk while the caller goes on. Going away waits for what is still in flight,
// so the buffers those writes read from must outlive it.
class CAioContext {
public:
    CAioContext() = default;
    ~CAioContext();
    CAioContext(const CAioContext&) = delete;
    CAioContext& operator=(const CAioContext&) = delete;

    // Room for maxEvents writes in flight; false (errno set) when refused.
    bool Open(unsigned maxEvents);
    explicit operator bool() const { return m_context != 0; }

    // Returns false with errno set when the write was not taken.
    bool Submit(iocb& request);
    // Waits for at least one completion and stores at most maxEvents of them;
    // returns their count, or -1 with errno set.
    int Wait(io_event* events, long maxEvents);

private:
    aio_context_t m_context = 0;
};
