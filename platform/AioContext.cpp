/*
 * Makes the raw Linux aio system calls for one context: Open creates it, Submit hands over one
 * request at a time and Wait collects completions, both retrying when a signal interrupts.
 */
#include "platform/AioContext.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

CAioContext::~CAioContext() {
    if (m_context != 0)
        ::syscall(SYS_io_destroy, m_context);  // waits for writes in flight
}

bool CAioContext::Open(unsigned maxEvents) {
    return ::syscall(SYS_io_setup, maxEvents, &m_context) == 0;
}

bool CAioContext::Submit(iocb& request) {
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

int CAioContext::Wait(io_event* events, long maxEvents) {
    for (;;) {
        // The null timeout means no limit: with nothing in flight this would block for good.
        const long got = ::syscall(SYS_io_getevents, m_context, 1L, maxEvents, events, nullptr);
        if (got >= 0 || errno != EINTR)
            return static_cast<int>(got);
    }
}
