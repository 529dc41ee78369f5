// SPDX-License-Identifier: MIT
#include "failure/AnswerFaults.h"

#include <string>

namespace {

// Builds the exception for a broken HTTP answer: the fault picks a fixed pattern, and
// AnswerFailure fills in its placeholders and sets the refused flag. The detail stands for %1 and
// the reason for %2; a pattern without a placeholder ignores the matching argument.
std::string_view Pattern(AnswerFault fault) {
    switch (fault) {
    case AnswerFault::headCut:
        return "The connection closed before the answer's head was complete.";
    case AnswerFault::headLineTooLong:
        return "The answer's head has a line longer than %1 bytes.";
    case AnswerFault::bodyTooLong:
        return "The answer's body is longer than its Content-Length of %1 bytes.";
    case AnswerFault::unknownCoding:
        return "The answer came in the content encoding %1, which cannot be decoded; only gzip and deflate "
               "can.";
    case AnswerFault::unknownTransfer:
        return "The answer came in the transfer encoding %1, which cannot be decoded.";
    case AnswerFault::tooManyCodings:
        return "The answer came in more content encodings than are decoded: %1.";
    case AnswerFault::codedBodyCut:
        return "The answer was cut: its %1 data ended before the end of the stream.";
    case AnswerFault::codedBodyDamaged:
        return "The answer's %1 data is damaged: %2.";
    case AnswerFault::dataAfterCodedBody:
        return "The answer has more data after the end of its %1 stream.";
    case AnswerFault::rangeMismatch:
        return "The answer's part of the file does not continue the part kept from the cut download; "
               "the kept part was thrown away.";
    }
    // Reached only by a value that is none of the enumerators, since each of them returns above.
    return "The answer was broken.";
}

}  // namespace

CInternetException AnswerFailure(unsigned errorCode, AnswerFault fault, std::string_view detail,
                                 std::string_view reason) {
    const std::string_view pattern = Pattern(fault);
    std::string text;
    // One pass over the pattern alone: inserted text is not scanned again, so a detail containing
    // "%2" stays as it came. For "longer than %1 bytes" and detail "100", the result is "longer
    // than 100 bytes".
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern.compare(i, 2, "%1") == 0) {
            text += detail;
            // Skips the digit; the loop's own step skips the percent sign.
            ++i;
        } else if (pattern.compare(i, 2, "%2") == 0) {
            text += reason;
            ++i;
        } else {
            text += pattern[i];
        }
    }
    CInternetException failure(errorCode, std::move(text));
    // An answer cut short is a connection lost, not an answer refused.
    failure.m_bAnswerRefused = fault != AnswerFault::headCut && fault != AnswerFault::codedBodyCut;
    // m_bNotReached keeps its default of false even for the two cut faults, so a caller that wants
    // them retried must set it.
    return failure;
}
