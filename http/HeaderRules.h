// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Rules for the header lines that go on the wire and come off it, kept apart
// from the libcurl driver so they can be tested and fuzzed without a server.

bool EqualsNoCase(std::string_view a, std::string_view b);

// Without leading and trailing spaces, TABs, CRs and LFs.
std::string_view TrimHeaderSpace(std::string_view text);

// A request header line as the run hands it over, "Name: value" with an
// optional CR LF or LF at its end.
struct RequestHeader {
    std::string_view name;
    std::string_view value;  // without spaces, TABs, CRs and LFs at its ends; may be empty
};
// The name and value of a request header line, or nothing when the text is
// not exactly one header line: a CR, LF or NUL inside the value would put
// more on the wire or cut it short, and the name must be a token.
std::optional<RequestHeader> ParseRequestHeaderLine(std::string_view text);

// Takes one Content-Length field into `agreed`, the length that all fields
// so far gave. libcurl reads the digits a field begins with and uses the
// last field, so "5 bytes", "5, 23" or two fields that differ would end a
// body where the server did not: every field and list member must be digits
// only, fit in 63 bits, and all must agree. False when they do not.
bool TakeContentLengthField(std::string_view value, std::optional<std::int64_t>& agreed);

// The text with every control byte replaced by '?', for the log and so for
// a terminal.
std::string MaskControlBytes(std::string_view text);

// True when a Content-Encoding value names a coding other than identity.
bool NamesACoding(std::string_view contentEncoding);
