// SPDX-License-Identifier: MIT
// The trailer of a kept part. Input: four bytes that give how much of the
// file comes before the input, then the file's last bytes. A trailer that
// is read describes a part worth keeping (at least kKeptPartMinimum bytes,
// short of the whole, with a validator to send back) and, written again for
// the name it gives, reads back as the same part and name. Also, the input
// read as a name, a NUL, an ETag, a NUL and a Last-Modified gives a part
// whose trailer reads back as it was written.
#include "platform/KeptPart.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

// The trailer's text holds at most this much: a longer name is refused.
constexpr std::size_t kMaxTrailerText = 64 * 1024;

bool SamePart(const KeptPart& a, const KeptPart& b) {
    return a.length == b.length && a.fullLength == b.fullLength && a.etag == b.etag &&
           a.lastModified == b.lastModified && a.byEtag == b.byEtag;
}

// The part read back from its trailer written for name after its bytes.
std::optional<StoredKeptPart> WrittenAndRead(const KeptPart& part, const std::string& name) {
    const std::string trailer = KeptPartTrailer(part, name);
    return ParseKeptPartTrailer(trailer, part.length + static_cast<std::int64_t>(trailer.size()));
}

std::string NextField(std::string_view& bytes) {
    const auto nul = bytes.find('\0');
    const std::string field(bytes.substr(0, nul));
    bytes.remove_prefix(nul == std::string_view::npos ? bytes.size() : nul + 1);
    return field;
}

void ReadAsTail(std::string_view bytes) {
    if (bytes.size() < 4)
        return;
    std::uint32_t before = 0;
    std::memcpy(&before, bytes.data(), sizeof before);
    bytes.remove_prefix(4);
    const auto stored = ParseKeptPartTrailer(
        bytes, static_cast<std::int64_t>(before) + static_cast<std::int64_t>(bytes.size()));
    if (!stored)
        return;
    const KeptPart& part = stored->part;
    Require(part.length >= kKeptPartMinimum && part.length < part.fullLength && !part.Validator().empty());
    if (!stored->name)
        return;
    Require(!stored->name->empty());
    const auto again = WrittenAndRead(part, *stored->name);
    Require(again && SamePart(again->part, part) && again->name == stored->name);
}

void WriteAndRead(std::string_view bytes) {
    if (bytes.empty())
        return;
    KeptPart part;
    part.byEtag = (bytes[0] & 1) != 0;
    part.length = kKeptPartMinimum + static_cast<unsigned char>(bytes[0]);
    part.fullLength = part.length + 1 + (static_cast<unsigned char>(bytes[0]) >> 1);
    bytes.remove_prefix(1);
    const std::string name = NextField(bytes);
    part.etag = NextField(bytes);
    part.lastModified = NextField(bytes);
    // Header values hold no line break, and a file has a name.
    if (name.empty() || part.etag.find('\n') != std::string::npos ||
        part.lastModified.find('\n') != std::string::npos)
        return;
    const std::string trailer = KeptPartTrailer(part, name);
    const auto stored = WrittenAndRead(part, name);
    if (part.Validator().empty() || trailer.size() > kMaxTrailerText) {
        Require(!stored || trailer.size() > kMaxTrailerText);
        return;
    }
    Require(stored && SamePart(stored->part, part) && stored->name == name && stored->list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    ReadAsTail(bytes);
    WriteAndRead(bytes);
    return 0;
}
