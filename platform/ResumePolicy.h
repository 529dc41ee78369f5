// SPDX-License-Identifier: MIT
#pragma once

#include "platform/KeptPart.h"

#include <cstdint>
#include <optional>
#include <string>

// When a cut download is kept, and when an answer may continue it: every
// rule of resuming, in one place and free of I/O, so that the run, the
// staging file and the part's trailer judge a part alike. The caller reads
// the answer; these only decide.

// What a cut 200 said about its body.
struct CutAnswer {
    std::optional<std::int64_t> fullLength;  // the body's length, when it is known and not coded
    std::string etag;                        // "" without one
    bool etagStrong = false;                 // not marked weak
    std::string lastModified;                // "" without one
    bool lastModifiedStrong = false;         // at least a second older than the answer's Date
};

// What a cut keeps to ask for the rest with: a body longer than
// kKeptPartMinimum, and a strong validator, the ETag before the
// Last-Modified; nothing when either is missing or a validator is too long
// to send back.
std::optional<KeptPart> PartToKeep(const CutAnswer& answer);

// Why a body stopped coming in.
enum class CutCause {
    connectionLost,  // the connection failed or timed out
    stopped,         // the user asked the run to stop
    answerRefused,   // the answer itself was at fault
    other,           // the file or anything else
};
// Whether what arrived before the cut is worth keeping: only when neither
// the file nor the answer itself was at fault.
bool CutKeepsPart(CutCause cause);

// The bytes of written that a part keeps: whole pages (alignment), so the
// run that takes it up writes at aligned offsets, and only when that is at
// least kKeptPartMinimum and less than the whole file; nothing otherwise.
std::optional<std::int64_t> KeptLength(std::int64_t written, std::int64_t fullLength, std::int64_t alignment);

// Whether a part as stored may be taken up at all.
bool IsResumable(const KeptPart& part);

// What a 206 said about the rest it brings.
struct RestAnswer {
    bool rangeRead = false;  // a Content-Range "bytes first-last/complete" was read
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t complete = 0;
    std::optional<std::int64_t> contentLength;
    bool decoded = false;   // a coded body, whose bytes are not the file's
    std::string validator;  // the header that carries part's validator, "" without it
};

// Whether the rest continues part: it starts where the part ends, runs to
// the end of a file of the same full length, is as long as it says, comes
// uncoded, and carries the validator the part was kept with. Two versions
// are never spliced.
bool ContinuesPart(const KeptPart& part, const RestAnswer& rest);
