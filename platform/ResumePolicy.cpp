// SPDX-License-Identifier: MIT
#include "platform/ResumePolicy.h"

#include <cstddef>

namespace {

// Longer validators are not sent back: a server would refuse the header.
constexpr std::size_t kLongestValidator = 1024;

}  // namespace

std::optional<KeptPart> PartToKeep(const CutAnswer& answer) {
    if (!answer.fullLength || *answer.fullLength <= kKeptPartMinimum)
        return std::nullopt;
    if (answer.etag.size() > kLongestValidator || answer.lastModified.size() > kLongestValidator)
        return std::nullopt;
    // The length is not set here; CStagingFile::KeepPart fills it in from KeptLength once the
    // gathered bytes are written.
    KeptPart part;
    part.fullLength = *answer.fullLength;
    part.etag = answer.etag;
    part.lastModified = answer.lastModified;
    part.byEtag = !answer.etag.empty() && answer.etagStrong;
    // A weak or missing ETag is not the end: a strong Last-Modified can stand in, with byEtag left
    // false.
    if (!part.byEtag && (answer.lastModified.empty() || !answer.lastModifiedStrong))
        return std::nullopt;
    return part;
}

bool CutKeepsPart(CutCause cause) {
    return cause == CutCause::connectionLost || cause == CutCause::stopped;
}

std::optional<std::int64_t> KeptLength(std::int64_t written, std::int64_t fullLength,
                                       std::int64_t alignment) {
    // Rounds down, so 10000 bytes at alignment 4096 keep 8192; the limits below test the rounded
    // figure. alignment must not be zero.
    const std::int64_t kept = written - written % alignment;
    if (kept < kKeptPartMinimum || kept >= fullLength)
        return std::nullopt;
    return kept;
}

bool IsResumable(const KeptPart& part) {
    // An empty validator would equal that of an answer without the header, and ContinuesPart does
    // not test for it.
    return part.length >= kKeptPartMinimum && part.length < part.fullLength && !part.Validator().empty();
}

bool ContinuesPart(const KeptPart& part, const RestAnswer& rest) {
    if (!rest.rangeRead || rest.decoded || rest.first != part.length || rest.complete != part.fullLength ||
        rest.last != part.fullLength - 1)
        return false;
    // Both ends count, so 8192 to 19999 is 11808 bytes; an answer giving no length passes.
    if (rest.contentLength && *rest.contentLength != rest.last - rest.first + 1)
        return false;
    return rest.validator == part.Validator();
}
