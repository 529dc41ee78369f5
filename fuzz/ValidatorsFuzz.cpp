// SPDX-License-Identifier: MIT
// The validators a kept part is resumed by, and the date text stored for an
// answer. Input: an ETag, a NUL, a Last-Modified, a NUL, a Date. A weak ETag
// is never strong and any quoted one is. A Last-Modified is strong against
// a Date only when both are dates and it is earlier, so never against
// itself and never both ways. The date text stored is storable, is the
// Last-Modified's or the Date's, is no later than the Date when both are
// dates, and storing it again against the same Date keeps it.
#include "update/ResponseValues.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

std::string NextField(std::string_view& bytes) {
    const auto nul = bytes.find('\0');
    const std::string field(bytes.substr(0, nul));
    bytes.remove_prefix(nul == std::string_view::npos ? bytes.size() : nul + 1);
    return field;
}

bool IsStorable(const std::string& text) {
    return text.size() <= kMaxStoredDateText && std::all_of(text.begin(), text.end(), [](char c) {
               const auto byte = static_cast<unsigned char>(c);
               return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
           });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string etag = NextField(bytes);
    const std::string lastModified = NextField(bytes);
    const std::string date = NextField(bytes);

    Require(!IsStrongEtag("W/" + etag));
    Require(IsStrongEtag('"' + etag + '"'));

    const auto modifiedAt = ParseHttpDate(lastModified);
    const auto answeredAt = ParseHttpDate(date);
    const bool strong = IsStrongLastModified(lastModified, date);
    Require(strong == (modifiedAt && answeredAt && *modifiedAt < *answeredAt));
    Require(!IsStrongLastModified(lastModified, lastModified));
    Require(!(strong && IsStrongLastModified(date, lastModified)));

    const std::string stored = DateTextToStore(lastModified, date);
    Require(IsStorable(stored));
    Require(stored == DateTextFromLastModified(lastModified) || stored == DateTextFromLastModified(date));
    const auto storedAt = ParseHttpDate(stored);
    if (storedAt && answeredAt && IsStorable(date))
        Require(*storedAt <= *answeredAt);
    Require(DateTextToStore(stored, date) == stored);
    return 0;
}
