// SPDX-License-Identifier: MIT
#include "failure/Exceptions.h"

#include "failure/FailureText.h"

#include <array>
#include <cerrno>
#include <string>
#include <string_view>

namespace {

// Holds the failure classes' texts and the mapping from errno to a file cause. A file error starts
// in one of the two throwing helpers at the end, carries its cause, errno and name, and becomes
// text only when GetFailureText is called. The table is indexed by CFileException::Cause, so its
// entries must keep the order of that enum. Internet failures build their text on construction
// instead.
constexpr std::array<std::string_view, 15> kCauseTexts = {
    "No error occurred.",
    "An unknown error occurred while accessing %1.",
    "%1 was not found.",
    "%1 contains an invalid path.",
    "%1 could not be opened because there are too many open files.",
    "Access to %1 was denied.",
    "An invalid file handle was associated with %1.",
    "%1 could not be removed because it is the current directory.",
    "%1 could not be created because the directory is full.",
    "Seek failed on %1",
    "A hardware I/O error was reported while accessing %1.",
    "A sharing violation occurred while accessing %1.",
    "A locking violation occurred while accessing %1.",
    "Disk full while accessing %1.",
    "An attempt was made to access %1 past its end.",
};

constexpr std::string_view kUnnamedFile = "an unnamed file";

}  // namespace

CFileException::CFileException(int cause, int osError, std::string fileName)
    : m_cause(cause), m_lOsError(osError), m_strFileName(std::move(fileName)) {}

// Several errno values share a cause, so the mapping cannot be reversed; m_lOsError keeps the
// exact number. The causes directoryFull, badSeek, lockViolation and endOfFile never come from
// here and must be given explicitly, as through ThrowFileError.
int CFileException::OsErrorToCause(int osError) {
    switch (osError) {
    case 0:
        return none;
    case ENOENT:
        return fileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EXDEV:
        return badPath;
    case EMFILE:
    case ENFILE:
        return tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EEXIST:
    case EISDIR:
        return accessDenied;
    case EBADF:
        return invalidFile;
    case ENOTEMPTY:
        return removeCurrentDir;
    case EIO:
        return hardIO;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return diskFull;
    // On Linux this is the same number as EAGAIN, so a second case label for that would not
    // compile.
    case EWOULDBLOCK:  // a lock held by another process
        return sharingViolation;
    default:
        return genericException;
    }
}

bool CFileException::GetFailureText(char* buffer, std::size_t capacity) const {
    // m_cause is a plain int and may hold anything. A value such as -1 or 15 gets the text of
    // genericException rather than an index outside the table; m_cause itself stays as it was.
    const bool known = m_cause >= 0 && m_cause < static_cast<int>(kCauseTexts.size());
    const std::string_view pattern = kCauseTexts[known ? m_cause : genericException];
    const std::string_view name = m_strFileName.empty() ? kUnnamedFile : std::string_view(m_strFileName);

    // The name is inserted, not searched, so a file called "a%1" appears literally and cannot
    // expand again.
    std::string text;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern.compare(i, 2, "%1") == 0) {
            text += name;
            ++i;
        } else {
            text += pattern[i];
        }
    }
    CopyFailureText(text, buffer, capacity);
    return true;
}

CFileRefusedException::CFileRefusedException(Reason reason, std::string fileName, std::uint64_t limit)
    : m_reason(reason), m_strFileName(std::move(fileName)), m_limit(limit) {}

bool CFileRefusedException::GetFailureText(char* buffer, std::size_t capacity) const {
    const std::string name = m_strFileName.empty() ? std::string(kUnnamedFile) : m_strFileName;
    std::string text;
    switch (m_reason) {
    case notRegularFile:
        text = name + " is not a regular file.";
        break;
    case tooLarge:
        // The division rounds down: a limit of 1572864 bytes reads "1 MiB", and one below 1048576
        // reads "0 MiB".
        text = name + " is larger than " + std::to_string(m_limit / (1024 * 1024)) + " MiB.";
        break;
    }
    CopyFailureText(text, buffer, capacity);
    return true;
}

// The factories below construct through here as well, so their texts, proxy included, pass through
// WithoutUrlUserParts. Text assigned to m_strText later does not.
CInternetException::CInternetException(unsigned errorCode, std::string text)
    : m_dwError(errorCode), m_strText(WithoutUrlUserParts(std::move(text))) {}

CInternetException CInternetException::ProxyNotReached(unsigned errorCode, const std::string& proxy,
                                                       const std::string& variable,
                                                       const std::string& clientText) {
    // The proxy comes first: a long client text is what the 254-byte cut takes.
    CInternetException failure(
        errorCode, "The proxy " + proxy + " (" + variable + ") could not be reached: " + clientText);
    // Set after construction because the constructor leaves both flags false.
    failure.m_bNotReached = true;
    return failure;
}

CInternetException CInternetException::ProxyUnusable(unsigned errorCode, const std::string& proxy,
                                                     const std::string& variable) {
    // Both flags stay false here: the failure counts neither as an unreached network nor as a
    // refused answer. The percent codes are literal text, as nothing expands placeholders in this
    // class.
    return {errorCode, "The proxy " + proxy + " (" + variable +
                           ") was not used: write @, /, ? and # in its user name and password as "
                           "%40, %2F, %3F and %23."};
}

CInternetException CInternetException::RedirectToHttpRefused(unsigned errorCode) {
    CInternetException failure(errorCode,
                               "The server sent the run from https to http; that redirect was refused.");
    failure.m_bAnswerRefused = true;
    return failure;
}

// Unlike the other classes, this one can return false: an empty client text means there is nothing
// to report, though CopyFailureText is still called.
bool CInternetException::GetFailureText(char* buffer, std::size_t capacity) const {
    CopyFailureText(m_strText, buffer, capacity);
    return !m_strText.empty();
}

bool CSimpleException::GetFailureText(char* buffer, std::size_t capacity) const {
    CopyFailureText(m_text, buffer, capacity);
    return true;
}

// Derives the cause from osError, so errno must be saved before any call that could change it.
void ThrowFileErrorFromOs(int osError, const std::string& fileName) {
    throw CFileException(CFileException::OsErrorToCause(osError), osError, fileName);
}

// Takes the cause as given, for failures that errno does not describe, such as a short write with
// osError -1.
void ThrowFileError(int cause, int osError, const std::string& fileName) {
    throw CFileException(cause, osError, fileName);
}
