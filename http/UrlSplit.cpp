// SPDX-License-Identifier: MIT
#include "http/UrlSplit.h"

#include "http/CurlHandles.h"

#include <cctype>
#include <cstdlib>

namespace {

// The longest host and path the split accepts.
constexpr std::size_t kMaxPartLength = 2084;

bool GetPart(CURLU* url, CURLUPart part, unsigned flags, std::string& out) {
    char* raw = nullptr;
    if (curl_url_get(url, part, &raw, flags) != CURLUE_OK)
        return false;
    CurlText text(raw);
    out = text ? text.get() : "";
    return true;
}

bool IsControlOrSpace(char c) {
    return static_cast<unsigned char>(c) <= 0x20;
}

std::string TrimControlsAndSpace(const std::string& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && IsControlOrSpace(text[begin]))
        ++begin;
    while (end > begin && IsControlOrSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

bool IsHexDigit(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// A '%' that already starts an escape passes as written: the name may hold
// one on purpose, as a browser would send it.
bool StartsEscape(const std::string& text, std::size_t at) {
    return at + 2 < text.size() && IsHexDigit(text[at + 1]) && IsHexDigit(text[at + 2]);
}

bool NeedsEncoding(unsigned char c) {
    return c <= 0x20 || c == 0x7F || c >= 0x80 || c == '?' || c == '#';
}

}  // namespace

bool SplitBaseUrl(const std::string& listedUrl, CrackedUrl& out) {
    // As browsers do: spaces and control bytes around a hand-edited URL (a
    // trailing blank, a line that ended CR CR LF) are no part of it.
    const std::string url = TrimControlsAndSpace(listedUrl);
    if (url.empty())
        return false;
    CurlUrl handle(curl_url());
    if (!handle)
        return false;
    // Spaces and other bytes a URL cannot carry come back percent-encoded,
    // and dot segments are resolved as a browser would.
    const unsigned setFlags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_URLENCODE;
    if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), setFlags) != CURLUE_OK)
        return false;

    CrackedUrl result;
    std::string port;
    if (!GetPart(handle.get(), CURLUPART_SCHEME, 0, result.scheme) ||
        !GetPart(handle.get(), CURLUPART_HOST, 0, result.host) ||
        !GetPart(handle.get(), CURLUPART_PATH, 0, result.path))
        return false;
    // Missing parts (no user, or a user without password) are no failure.
    GetPart(handle.get(), CURLUPART_USER, 0, result.user);
    GetPart(handle.get(), CURLUPART_PASSWORD, 0, result.password);
    if (result.host.empty() || result.host.size() > kMaxPartLength || result.path.size() > kMaxPartLength)
        return false;
    // push_back, not = "/": g++ 12 at -O3 warns falsely (-Wrestrict) on the assignment.
    if (result.path.empty())
        result.path.push_back('/');
    for (char& c : result.scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Anything else would be sent as plain HTTP: a typo such as "htps" must
    // not quietly drop TLS.
    if (result.scheme != "http" && result.scheme != "https")
        return false;

    // The URL's own port, else the scheme's default.
    result.port = 80;
    if (GetPart(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT, port)) {
        const unsigned long value = std::strtoul(port.c_str(), nullptr, 10);
        if (value == 0 || value > 65535)
            return false;
        result.port = static_cast<std::uint16_t>(value);
    }
    out = std::move(result);
    return true;
}

std::string FileNamePart(const std::string& localPath) {
    const auto separator = localPath.find_last_of("/\\");
    return separator == std::string::npos ? localPath : localPath.substr(separator + 1);
}

std::string BuildRequestTarget(const std::string& urlPath, const std::string& fileNamePart) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string target = urlPath;
    for (std::size_t at = 0; at < fileNamePart.size(); ++at) {
        const char c = fileNamePart[at];
        const auto byte = static_cast<unsigned char>(c);
        if (NeedsEncoding(byte) || (c == '%' && !StartsEscape(fileNamePart, at))) {
            target += '%';
            target += kHex[byte >> 4];
            target += kHex[byte & 0x0F];
        } else {
            target += c;
        }
    }
    return target;
}
