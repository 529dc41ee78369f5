// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

// The base URL split into what the run needs.
struct CrackedUrl {
    std::string scheme;  // "http" or "https", lower case
    std::string host;
    std::string path;  // as the URL gives it, percent-encoded; no query or fragment
    std::uint16_t port = 80;
    // The user part as written, still percent-encoded; libcurl decodes it.
    // Both empty when the URL names no user; a password needs a user.
    std::string user;
    std::string password;
    bool HasUserPart() const { return !user.empty() || !password.empty(); }
};

// Leading and trailing spaces and control bytes are dropped first. False for
// an empty URL, a scheme other than http or https (any case), one without host, one that cannot be parsed, or
// a host or path over 2084 bytes; the run then fails with "Error parsing URL.".
bool SplitBaseUrl(const std::string& url, CrackedUrl& out);

// The text after the last '/' or '\' of a local path (the whole path without either).
std::string FileNamePart(const std::string& localPath);

// URL path followed directly by the file-name part as written, encoded only
// where a request target cannot carry it (space, control bytes, bytes >=
// 0x80, '?', '#', and a '%' that does not start an escape such as %20).
std::string BuildRequestTarget(const std::string& urlPath, const std::string& fileNamePart);
