// SPDX-License-Identifier: MIT
// The base URL's split and the request target built from it and a local
// path. Input: the URL, a NUL, the local path. Whatever the bytes, the target
// begins with the URL path, stays one token of a request line whose every
// '%' starts an escape, and its file-name part means what the local path's
// file-name part means: both decode alike, an escape already in the name
// passing as written. A name without '%' decodes back to itself.
#include "http/UrlSplit.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

bool IsHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

int HexValue(char c) {
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// Every '%' followed by two hex digits decoded; any other byte kept.
std::string Decode(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && IsHex(text[i + 1]) && IsHex(text[i + 2])) {
            decoded += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

// Bytes that would break the request line or change what the target means.
bool BreaksTheLine(unsigned char c) {
    return c <= 0x20 || c == 0x7F;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto nul = bytes.find('\0');
    const std::string url(bytes.substr(0, nul));
    const std::string localPath(nul == std::string_view::npos ? std::string_view() : bytes.substr(nul + 1));

    CrackedUrl server;
    server.host = "untouched";
    if (SplitBaseUrl(url, server)) {
        Require(!server.host.empty() && server.host.size() <= 2084);
        Require(!server.path.empty() && server.path.size() <= 2084 && server.path.front() == '/');
        Require(server.port != 0);
        Require(server.scheme == "http" || server.scheme == "https");
        for (const char c : server.host)
            Require(!BreaksTheLine(static_cast<unsigned char>(c)) && c != '/');
        for (const char c : server.path)
            Require(!BreaksTheLine(static_cast<unsigned char>(c)) && c != '?' && c != '#');
    } else {
        Require(server.host == "untouched");
        server.path = "/";
    }

    const std::string name = FileNamePart(localPath);
    Require(name.find_first_of("/\\") == std::string::npos);
    Require(localPath.size() >= name.size() &&
            localPath.compare(localPath.size() - name.size(), name.size(), name) == 0);

    const std::string target = BuildRequestTarget(server.path, name);
    Require(target.compare(0, server.path.size(), server.path) == 0);
    const std::string_view tail = std::string_view(target).substr(server.path.size());
    for (std::size_t i = 0; i < tail.size(); ++i) {
        const auto c = static_cast<unsigned char>(tail[i]);
        Require(!BreaksTheLine(c) && c < 0x80 && c != '?' && c != '#');
        if (c == '%')
            Require(i + 2 < tail.size() && IsHex(tail[i + 1]) && IsHex(tail[i + 2]));
    }
    Require(Decode(tail) == Decode(name));
    if (name.find('%') == std::string::npos)
        Require(Decode(tail) == name);
    return 0;
}
