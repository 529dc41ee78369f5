#include "failure/FailureReport.h"

#include "failure/UpdateLog.h"
#include "failure/Exceptions.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace {

bool IsUtf8Continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

void CopyFailureText(const std::string& text, char* buffer, std::size_t capacity) {
    if (capacity == 0)
        return;
    std::size_t length = std::min(text.size(), capacity - 1);
    if (length < text.size()) {
        // Back up to the start of the sequence that the cut would split.
        while (length > 0 && IsUtf8Continuation(static_cast<unsigned char>(text[length])))
            --length;
    }
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}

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
