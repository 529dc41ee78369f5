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

namespace {

bool CauseBelongsToOneFile(int cause) {
    switch (cause) {
    case CFileException::fileNotFound:
    case CFileException::badPath:
    case CFileException::accessDenied:
    case CFileException::removeCurrentDir:
    case CFileException::directoryFull:
    case CFileException::sharingViolation:
    case CFileException::lockViolation:
        return true;
    default:
        // The disk, the system's limits or a failure the run cannot place.
        return false;
    }
}

}  // namespace

bool CaughtFailureBelongsToOneFile() {
    try {
        throw;
    } catch (const CFileException& failure) {
        return CauseBelongsToOneFile(failure.m_cause);
    } catch (const CFileRefusedException&) {
        return true;
    } catch (const CInternetException& failure) {
        return failure.m_bAnswerRefused;
    } catch (...) {
        return false;
    }
}

std::string CaughtFailureLine() {
    try {
        throw;
    } catch (const CException& failure) {
        return FailureLogLine(failure);
    } catch (const std::bad_alloc&) {
        return FailureLogLine(CMemoryException());
    } catch (const CMessageError& message) {
        std::array<char, kMessageBufferCapacity + 1> buffer{};
        CopyFailureText(message.Text(), buffer.data(), kMessageBufferCapacity);
        return buffer.data();
    }
}

void LogCaughtFailure(IUpdateLog& log) {
    log.AppendLog(CaughtFailureLine());
}
