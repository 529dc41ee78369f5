// SPDX-License-Identifier: MIT
#include "failure/AnswerFaults.h"
#include "failure/Exceptions.h"
#include "failure/FailureReport.h"
#include "tests/support/RecordingWindow.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <new>
#include <string>

namespace {

struct CauseRow {
    int cause;
    const char* expected;  // with "book1.dat" as the file name
};

const CauseRow kCauseRows[] = {
    {0, "No error occurred."},
    {1, "An unknown error occurred while accessing book1.dat."},
    {2, "book1.dat was not found."},
    {3, "book1.dat contains an invalid path."},
    {4, "book1.dat could not be opened because there are too many open files."},
    {5, "Access to book1.dat was denied."},
    {6, "An invalid file handle was associated with book1.dat."},
    {7, "book1.dat could not be removed because it is the current directory."},
    {8, "book1.dat could not be created because the directory is full."},
    {9, "Seek failed on book1.dat"},
    {10, "A hardware I/O error was reported while accessing book1.dat."},
    {11, "A sharing violation occurred while accessing book1.dat."},
    {12, "A locking violation occurred while accessing book1.dat."},
    {13, "Disk full while accessing book1.dat."},
    {14, "An attempt was made to access book1.dat past its end."},
};

TEST(FileErrorText, EveryCauseNamesTheFile) {
    for (const auto& row : kCauseRows) {
        SCOPED_TRACE(row.cause);
        EXPECT_EQ(FailureLogLine(CFileException(row.cause, 0, "book1.dat")), row.expected);
    }
}

TEST(FileErrorText, AnEmptyNameReadsAsAnUnnamedFile) {
    EXPECT_EQ(FailureLogLine(CFileException(CFileException::accessDenied, EACCES, "")),
              "Access to an unnamed file was denied.");
    EXPECT_EQ(FailureLogLine(CFileException(CFileException::badPath, ENOENT, "")),
              "an unnamed file contains an invalid path.");
}

TEST(FileErrorText, NameIsInsertedUnchanged) {
    EXPECT_EQ(FailureLogLine(CFileException(CFileException::fileNotFound, ENOENT, "a %1 b.dat")),
              "a %1 b.dat was not found.");
}

TEST(FileErrorCause, ErrnoValuesMapByWhatEachCauseCovers) {
    const struct {
        int error;
        int cause;
    } rows[] = {
        {0, CFileException::none},
        {ENOENT, CFileException::fileNotFound},
        {ENOTDIR, CFileException::badPath},
        {ENAMETOOLONG, CFileException::badPath},
        {ELOOP, CFileException::badPath},
        {EXDEV, CFileException::badPath},
        {EMFILE, CFileException::tooManyOpenFiles},
        {ENFILE, CFileException::tooManyOpenFiles},
        {EACCES, CFileException::accessDenied},
        {EPERM, CFileException::accessDenied},
        {EROFS, CFileException::accessDenied},
        {EEXIST, CFileException::accessDenied},
        {EISDIR, CFileException::accessDenied},
        {EBADF, CFileException::invalidFile},
        {ENOTEMPTY, CFileException::removeCurrentDir},
        {EIO, CFileException::hardIO},
        {ENOSPC, CFileException::diskFull},
        {EDQUOT, CFileException::diskFull},
        {EFBIG, CFileException::diskFull},
        {EWOULDBLOCK, CFileException::sharingViolation},
        {EINVAL, CFileException::genericException},
        {ECONNRESET, CFileException::genericException},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.error);
        EXPECT_EQ(CFileException::OsErrorToCause(row.error), row.cause);
    }
}

TEST(FailureText, LongTextsAreCutAt254Bytes) {
    // "Disk full while accessing " (26) + 240-byte path + "." = 267 bytes.
    const std::string path = "/" + std::string(239, 'p');
    const std::string line = FailureLogLine(CFileException(CFileException::diskFull, ENOSPC, path));
    ASSERT_EQ(line.size(), 254u);
    EXPECT_EQ(line, "Disk full while accessing " + path.substr(0, 228));
}

TEST(FailureText, TheCutNeverSplitsAUtf8Sequence) {
    // 253 ASCII bytes then a two-byte character: the character does not fit whole.
    const std::string text = std::string(253, 'a') + "\xC3\xA9" + "tail";
    char buffer[kMessageBufferCapacity];
    CopyFailureText(text, buffer, kMessageBufferCapacity);
    EXPECT_EQ(std::string(buffer), std::string(253, 'a'));

    const std::string fits = std::string(252, 'a') + "\xC3\xA9" + "tail";
    CopyFailureText(fits, buffer, kMessageBufferCapacity);
    EXPECT_EQ(std::string(buffer), std::string(252, 'a') + "\xC3\xA9");
}

// Only a UTF-8 sequence that the cut splits is dropped, so a text that is
// not UTF-8 (Latin-1 bytes 0x80 to 0xFF) keeps its 254 bytes.
TEST(FailureText, TheCutDropsOnlyASplitSequence) {
    const struct {
        const char* name;
        std::string text;
        std::string line;
    } rows[] = {
        {"Latin-1 name", "Access to " + std::string(300, '\xB0') + " was denied.",
         "Access to " + std::string(244, '\xB0')},
        {"continuation bytes alone", std::string(300, '\x80'), std::string(254, '\x80')},
        {"Latin-1 letters that look like a lead and its continuation",
         std::string(253, 'a') + "\xE9\xB0" + "tail", std::string(253, 'a') + "\xE9"},
        {"three-byte character split after two", std::string(252, 'a') + "\xE2\x82\xAC" + "tail",
         std::string(252, 'a')},
        {"four-byte character split after three", std::string(251, 'a') + "\xF0\x9F\x98\x80" + "tail",
         std::string(251, 'a')},
        {"four-byte character whole", std::string(250, 'a') + "\xF0\x9F\x98\x80" + "tail",
         std::string(250, 'a') + "\xF0\x9F\x98\x80"},
        {"stray continuation after a whole character", std::string(252, 'a') + "\xC3\xA9\x80" + "tail",
         std::string(252, 'a') + "\xC3\xA9"},
        {"more continuations than a lead can take", std::string(250, 'a') + "\xC3" + std::string(10, '\xA9'),
         std::string(250, 'a') + "\xC3" + std::string(3, '\xA9')},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        char buffer[kMessageBufferCapacity];
        CopyFailureText(row.text, buffer, kMessageBufferCapacity);
        EXPECT_EQ(std::string(buffer), row.line);
    }
    const std::string name = "/data/" + std::string(260, '\xA9') + ".dat";
    EXPECT_EQ(FailureLogLine(CFileException(CFileException::accessDenied, EACCES, name)).size(), 254u);
}

TEST(FailureText, InternetErrorsCarryTheClientsTextAndMayBeEmpty) {
    char buffer[kMessageBufferCapacity];
    EXPECT_TRUE(CInternetException(7, "Couldn't connect to server").GetFailureText(buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "Couldn't connect to server");
    EXPECT_FALSE(CInternetException(7, "").GetFailureText(buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "");
}

// One catching place: each kind of failure becomes exactly one line.
TEST(FailureText, NoUrlInAnInternetErrorKeepsItsUserPart) {
    const struct {
        const char* name;
        std::string text;
        std::string shown;
    } rows[] = {
        {"quoted", "Unsupported proxy syntax in 'http://user:secret@127.0.0.1:99999'",
         "Unsupported proxy syntax in 'http://127.0.0.1:99999'"},
        {"in double quotes", "see \"ftp://u:p@h/x\".", "see \"ftp://h/x\"."},
        {"unencoded @ and / in the password", "at socks5h://u:p@s/s@w@h:1080 now", "at socks5h://h:1080 now"},
        {"unencoded # and ?", "https://u:a#b?c@h:1 failed", "https://h:1 failed"},
        {"two URLs", "from http://a:b@x/ to http://c:d@y/", "from http://x/ to http://y/"},
        {"the end of the text", "to http://a:b@x", "to http://x"},
        {"no user part", "to http://x/a b@c", "to http://x/a b@c"},
        {"anything before :// counts as a scheme", "(+x://a:b@c) ://d@e", "(+x://c) ://e"},
        {"a mail address is not a URL", "mail user@example.com", "mail user@example.com"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(WithoutUrlUserParts(row.text), row.shown);
        EXPECT_EQ(FailureLogLine(CInternetException(5, row.text)), row.shown);
    }
    EXPECT_EQ(FailureLogLine(CInternetException::ProxyNotReached(7, "http://p:3128", "http_proxy",
                                                                 "Failed for 'http://u:s@p:3128'")),
              "The proxy http://p:3128 (http_proxy) could not be reached: Failed for 'http://p:3128'");
    EXPECT_EQ(FailureLogLine(CInternetException::ProxyUnusable(3, "http://p:3128", "all_proxy")),
              "The proxy http://p:3128 (all_proxy) was not used: write @, /, ? and # in its user name and "
              "password as %40, %2F, %3F and %23.");
    EXPECT_EQ(FailureLogLine(CInternetException::RedirectToHttpRefused(1)),
              "The server sent the run from https to http; that redirect was refused.");
}

TEST(FailureText, EachBrokenAnswerSaysWhatHappened) {
    const struct {
        AnswerFault fault;
        const char* detail;
        const char* reason;
        const char* expected;
    } rows[] = {
        {AnswerFault::headCut, "", "", "The connection closed before the answer's head was complete."},
        {AnswerFault::headLineTooLong, "102400", "",
         "The answer's head has a line longer than 102400 bytes."},
        {AnswerFault::bodyTooLong, "23", "",
         "The answer's body is longer than its Content-Length of 23 bytes."},
        {AnswerFault::unknownCoding, "br", "",
         "The answer came in the content encoding br, which cannot be decoded; only gzip and deflate can."},
        {AnswerFault::unknownTransfer, "gzip", "",
         "The answer came in the transfer encoding gzip, which cannot be decoded."},
        {AnswerFault::tooManyCodings, "gzip, gzip, gzip, gzip", "",
         "The answer came in more content encodings than are decoded: gzip, gzip, gzip, gzip."},
        {AnswerFault::codedBodyCut, "gzip", "",
         "The answer was cut: its gzip data ended before the end of the stream."},
        {AnswerFault::codedBodyDamaged, "deflate", "incorrect data check",
         "The answer's deflate data is damaged: incorrect data check."},
        {AnswerFault::dataAfterCodedBody, "gzip", "",
         "The answer has more data after the end of its gzip stream."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.expected);
        const CInternetException failure = AnswerFailure(18, row.fault, row.detail, row.reason);
        EXPECT_EQ(failure.m_dwError, 18u);
        EXPECT_FALSE(failure.m_bNotReached);
        EXPECT_EQ(FailureLogLine(failure), row.expected);
    }
}

TEST(LogCaughtFailure, EachFailureBecomesOneLine) {
    RecordingWindow window;
    const auto logThrown = [&](auto thrower) {
        try {
            thrower();
        } catch (...) {
            LogCaughtFailure(window);
        }
    };
    logThrown([] { throw CFileException(CFileException::fileNotFound, ENOENT, "norvane.ini"); });
    logThrown([] { throw CInternetException(6, "Could not resolve host: x.invalid"); });
    logThrown([] { throw CMemoryException(); });
    logThrown([] { throw std::bad_alloc(); });
    logThrown([] { throw CMessageError("Aborted by user."); });
    logThrown([] { throw CInternetException(52, ""); });

    EXPECT_EQ(window.log,
              (std::vector<std::string>{"norvane.ini was not found.", "Could not resolve host: x.invalid",
                                        "Out of memory.", "Out of memory.", "Aborted by user.", ""}));
}

TEST(LogCaughtFailure, LeavesOtherExceptionsToTheCaller) {
    RecordingWindow window;
    EXPECT_THROW(
        {
            try {
                throw std::logic_error("bug");
            } catch (...) {
                LogCaughtFailure(window);
            }
        },
        std::logic_error);
    EXPECT_TRUE(window.log.empty());
}

// Which failures fail only the file in hand, and which end the run.
TEST(CaughtFailureBelongsToOneFile, TheFilesOwnFailuresDoTheRunsDoNot) {
    const auto belongs = [](auto thrower) {
        try {
            thrower();
        } catch (...) {
            return CaughtFailureBelongsToOneFile();
        }
        return false;
    };
    const auto fileFailure = [&](int osError) {
        return belongs([osError] { ThrowFileErrorFromOs(osError, "a.dat"); });
    };
    for (const int osError : {EACCES, EPERM, EROFS, ENOENT, ENOTDIR, ELOOP, EISDIR, EXDEV})
        EXPECT_TRUE(fileFailure(osError)) << osError;
    for (const int osError : {ENOSPC, EDQUOT, EFBIG, EIO, EMFILE, EBADF, EINVAL})
        EXPECT_FALSE(fileFailure(osError)) << osError;
    EXPECT_TRUE(belongs([] { throw CFileRefusedException(CFileRefusedException::notRegularFile, "a.dat"); }));

    EXPECT_TRUE(belongs([] { throw AnswerFailure(61, AnswerFault::unknownCoding, "br"); }));
    EXPECT_TRUE(belongs([] { throw AnswerFailure(8, AnswerFault::bodyTooLong, "3"); }));
    EXPECT_TRUE(belongs([] { throw CInternetException::RedirectToHttpRefused(1); }));
    EXPECT_FALSE(belongs([] { throw AnswerFailure(18, AnswerFault::headCut); }))
        << "an answer cut short is a connection lost";
    EXPECT_FALSE(belongs([] { throw AnswerFailure(18, AnswerFault::codedBodyCut, "gzip"); }));
    EXPECT_FALSE(belongs([] { throw CInternetException(56, "Recv failure: Connection reset by peer"); }));
    EXPECT_FALSE(belongs([] { throw CInternetException::ProxyNotReached(7, "p", "http_proxy", "refused"); }));

    EXPECT_FALSE(belongs([] { throw CMemoryException(); }));
    EXPECT_FALSE(belongs([] { throw std::bad_alloc(); }));
    EXPECT_FALSE(belongs([] { throw CMessageError("Aborted by user."); }));
}

}  // namespace
