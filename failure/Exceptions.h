// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Failures travel as these classes, thrown by value and caught by reference.
// Each yields one text through GetFailureText; FailureReport.h turns a caught
// failure into exactly one log line.
class CException {
public:
    CException() = default;
    CException(const CException&) = default;
    CException& operator=(const CException&) = default;
    virtual ~CException() = default;

    // Writes the text, cut to capacity - 1 bytes and terminated.
    // Returns true when the failure has a text.
    virtual bool GetFailureText(char* buffer, std::size_t capacity) const = 0;
};

class CFileException : public CException {
public:
    enum Cause {
        none = 0,
        genericException = 1,
        fileNotFound = 2,
        badPath = 3,
        tooManyOpenFiles = 4,
        accessDenied = 5,
        invalidFile = 6,
        removeCurrentDir = 7,
        directoryFull = 8,
        badSeek = 9,
        hardIO = 10,
        sharingViolation = 11,
        lockViolation = 12,
        diskFull = 13,
        endOfFile = 14,
    };

    CFileException(int cause, int osError, std::string fileName);

    // The cause that an errno value stands for.
    static int OsErrorToCause(int osError);

    bool GetFailureText(char* buffer, std::size_t capacity) const override;

    int m_cause;
    int m_lOsError;  // errno; -1 when a write put fewer bytes on disk than asked
    std::string m_strFileName;
};

// A file the program will not read for what it is, not for a failure of the
// system: the text names the file and the rule it breaks.
class CFileRefusedException : public CException {
public:
    enum Reason {
        notRegularFile,  // "%1 is not a regular file."
        tooLarge,        // "%1 is larger than <limit> MiB."
    };

    CFileRefusedException(Reason reason, std::string fileName, std::uint64_t limit = 0);

    bool GetFailureText(char* buffer, std::size_t capacity) const override;

    Reason m_reason;
    std::string m_strFileName;
    std::uint64_t m_limit;  // bytes, for tooLarge
};

// Raised by the HTTP client; the text is the client's own, taken when raised.
// Raised by the HTTP client; the text is the client's own, taken when raised,
// without the user part of any URL in it (WithoutUrlUserParts): libcurl
// repeats a proxy's URL, password and all.
class CInternetException : public CException {
public:
    CInternetException(unsigned errorCode, std::string text);

    // The client's text, led by the proxy that could not be reached and the
    // variable that set it, so the line says which hop failed.
    static CInternetException ProxyNotReached(unsigned errorCode, const std::string& proxy,
                                              const std::string& variable, const std::string& clientText);
    // A proxy URL that reads two ways, which the client is never given:
    // libcurl would take part of the password for the host, and look it up.
    static CInternetException ProxyUnusable(unsigned errorCode, const std::string& proxy,
                                            const std::string& variable);
    // A redirect from an https base URL to plain http, which the client
    // refuses so that nothing sent or received over TLS falls back to clear text.
    static CInternetException RedirectToHttpRefused(unsigned errorCode);

    bool GetFailureText(char* buffer, std::size_t capacity) const override;

    unsigned m_dwError;
    std::string m_strText;
    // No connection could be made (name not found, refused, timed out), or
    // the one made was lost or went silent: the network or the server may
    // be back later, so an unattended run retries.
    bool m_bNotReached = false;
    // The answer broke a rule (a malformed head or body, a coding that cannot
    // be decoded, a redirect from https to http) while the connection held:
    // the server's fault for this one file.
    bool m_bAnswerRefused = false;
};

// A failure whose text is one fixed entry of the program's texts.
class CSimpleException : public CException {
public:
    bool GetFailureText(char* buffer, std::size_t capacity) const override;

protected:
    explicit CSimpleException(const char* text) : m_text(text) {}

private:
    const char* m_text;
};

class CMemoryException : public CSimpleException {
public:
    CMemoryException() : CSimpleException("Out of memory.") {}
};

// A bare text raised as a failure and logged verbatim. The run reports its
// own ("Error parsing URL.", "Aborted by user.") as events (update/LogLines.h).
class CMessageError {
public:
    explicit CMessageError(const char* text) : m_text(text) {}
    const char* Text() const { return m_text; }

private:
    const char* m_text;
};

// Raising helpers for the file operations.
[[noreturn]] void ThrowFileErrorFromOs(int osError, const std::string& fileName);
[[noreturn]] void ThrowFileError(int cause, int osError, const std::string& fileName);
