// SPDX-License-Identifier: MIT
#include "failure/FailureReport.h"

#include "failure/Exceptions.h"
#include "failure/UpdateLog.h"

#include <array>
#include <new>

std::string FailureLogLine(const CException& failure) {
    std::array<char, kMessageBufferCapacity + 1> buffer{};
    failure.GetFailureText(buffer.data(), kMessageBufferCapacity);
    return buffer.data();
}

void LogCaughtFailure(IUpdateLog& log) {
    try {
        throw;
    } catch (const CException& failure) {
        log.AppendLog(FailureLogLine(failure));
    } catch (const std::bad_alloc&) {
        log.AppendLog(FailureLogLine(CMemoryException()));
    } catch (const CMessageError& message) {
        std::array<char, kMessageBufferCapacity + 1> buffer{};
        CopyFailureText(message.Text(), buffer.data(), kMessageBufferCapacity);
        log.AppendLog(buffer.data());
    }
}
