// SPDX-License-Identifier: MIT
// How a transfer ended. Input: byte 0 picks libcurl's result, byte 1 the
// flags (final head in, before the final head, connected, redirect to http
// refused, excess, a refused length), the rest is libcurl's text, or after
// a NUL the refused length. A whole transfer and only that blames nobody;
// libcurl's failure is kept over anything found after it; a refused length
// is named as sent; only a failure before the final head can mean no
// connection was made; the same facts always give the same end.
#include "http/TransferEnding.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

bool Same(const TransferEnd& a, const TransferEnd& b) {
    return a.code == b.code && a.text == b.text && a.cause == b.cause;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    TransferFacts facts;
    facts.result = static_cast<CURLcode>(data[0] % CURL_LAST);
    const std::uint8_t flags = data[1];
    facts.finalHeadIn = (flags & 1) != 0;
    facts.beforeFinalHead = (flags & 2) != 0;
    facts.connected = (flags & 4) != 0;
    facts.downgradeRefused = (flags & 8) != 0;
    facts.excess = (flags & 16) != 0;
    if ((flags & 32) != 0)
        facts.contentLength = static_cast<std::int64_t>(size);
    const std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::size_t nul = rest.find('\0');
    facts.clientText = std::string(rest.substr(0, nul));
    if (nul != std::string_view::npos)
        facts.invalidLength = std::string(rest.substr(nul + 1));

    const TransferEnd end = ClassifyEnd(facts);
    Require(Same(end, ClassifyEnd(facts)));
    Require((end.code == CURLE_OK) == (end.cause == EndCause::none));
    if (end.cause == EndCause::none)
        Require(facts.result == CURLE_OK && facts.finalHeadIn && !facts.invalidLength && !facts.excess);
    if (facts.invalidLength) {
        Require(end.code == CURLE_WEIRD_SERVER_REPLY && end.cause == EndCause::answer);
        Require(end.text == "Invalid Content-Length: " + *facts.invalidLength);
    } else if (facts.result != CURLE_OK) {
        Require(end.code == facts.result);
        Require(!end.text.empty() || facts.clientText.empty());
    }
    if (end.cause == EndCause::notReached)
        Require(facts.beforeFinalHead);
    return 0;
}
