// SPDX-License-Identifier: MIT
// The response head rules on arbitrary bytes. Input: header lines, each
// ending at an LF; a line beginning "HTTP/" carries its status in the three
// bytes after its first space, as libcurl reads it. Being final and untrusted
// framing never wear off; a line ends the transfer only for a refused length;
// a followed redirect is a 3xx other than 304 and an interim answer is below
// 200; an agreed length is never negative; what the log may
// show of a refused length holds no control byte; a refusal stands only for
// a final status other than 200.
#include "http/HeaderRules.h"
#include "http/ResponseHead.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

long StatusOf(std::string_view line, long previous) {
    if (line.substr(0, 5) != "HTTP/")
        return previous;
    const auto space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4)
        return 0;
    long status = 0;
    for (const char c : line.substr(space + 1, 3)) {
        if (c < '0' || c > '9')
            return 0;
        status = status * 10 + (c - '0');
    }
    return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    ResponseHead head;
    long status = 0;
    while (!rest.empty()) {
        const auto lf = rest.find('\n');
        const std::string_view line = rest.substr(0, lf == std::string_view::npos ? rest.size() : lf + 1);
        rest.remove_prefix(line.size());
        status = StatusOf(line, status);

        const bool wasFinal = head.FinalIn();
        const bool wasUntrusted = head.FramingUntrusted();
        const bool goesOn = head.TakeLine(line, status);
        Require(!wasFinal || head.FinalIn());
        Require(!wasUntrusted || head.FramingUntrusted());
        Require(goesOn || (head.FramingUntrusted() && head.InvalidLength()));
        // A challenge whose framing cannot be trusted ends the exchange at once.
        if (!wasFinal && head.FinalIn())
            Require(head.LastEnding() == ResponseHead::Ending::Final ||
                    (head.LastEnding() == ResponseHead::Ending::Challenged && !goesOn));
        if (TrimHeaderSpace(line).empty()) {
            // The head ended with this line: its status says how.
            switch (head.LastEnding()) {
            case ResponseHead::Ending::None:
                Require(false);
                break;
            case ResponseHead::Ending::Interim:
                Require(status < 200);
                break;
            case ResponseHead::Ending::Followed:
                Require(status >= 300 && status < 400 && status != 304);
                break;
            case ResponseHead::Ending::Final:
                Require(status >= 200 && status != 401 && status != 407);
                break;
            case ResponseHead::Ending::Challenged:
                Require(status == 401 || status == 407);
                break;
            }
        }
        if (const auto length = head.ContentLength())
            Require(*length >= 0);
        if (const auto& refused = head.InvalidLength())
            Require(std::none_of(refused->begin(), refused->end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }));
        if (!goesOn)
            break;  // libcurl ends the transfer: no further line comes
    }
    const bool wasFinal = head.FinalIn();
    if (head.TakeRefusal()) {
        Require(!wasFinal && head.FinalIn() && head.FramingUntrusted());
        Require(head.StatusLineCode() > 200);
    } else {
        Require(head.FinalIn() == wasFinal);
    }
    return 0;
}
