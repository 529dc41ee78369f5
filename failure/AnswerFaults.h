// SPDX-License-Identifier: MIT
#pragma once

#include "failure/Exceptions.h"

#include <string_view>

// What a server's answer did wrong where the HTTP client's own text would
// not say it, or would say something else ("Out of memory").
enum class AnswerFault {
    headCut,             // the connection ended inside the final head
    headLineTooLong,     // detail: the longest line the client takes, in bytes
    bodyTooLong,         // detail: the Content-Length
    unknownCoding,       // detail: the coding
    unknownTransfer,     // detail: the transfer coding
    tooManyCodings,      // detail: the Content-Encoding value
    codedBodyCut,        // detail: the coding
    codedBodyDamaged,    // detail: the coding; reason: the decoder's words
    dataAfterCodedBody,  // detail: the coding
    rangeMismatch,       // a 206 that does not continue the kept part of the file
};

// The internet error of a broken answer, with the client's error code and
// one text per fault. Details come from the server: the caller masks their
// control bytes.
CInternetException AnswerFailure(unsigned errorCode, AnswerFault fault, std::string_view detail = {},
                                 std::string_view reason = {});
