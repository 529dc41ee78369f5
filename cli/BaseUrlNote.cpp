// SPDX-License-Identifier: MIT
#include "cli/BaseUrlNote.h"

#include "http/UrlSplit.h"

std::string BaseUrlNote(const std::string& baseUrl, const std::vector<std::string>& paths) {
    CrackedUrl server;
    if (!SplitBaseUrl(baseUrl, server) || server.path.ends_with('/'))
        return std::string();
    // The run skips empty lines; the first file is the first it asks for.
    for (const std::string& path : paths) {
        if (path.empty())
            continue;
        const bool defaultPort = server.port == (server.scheme == "https" ? 443 : 80);
        const std::string url = server.scheme + "://" + server.host +
                                (defaultPort ? std::string() : ":" + std::to_string(server.port)) +
                                BuildRequestTarget(server.path, FileNamePart(path));
        return "the base URL does not end in '/', so the first file was asked for as " + url;
    }
    return std::string();
}
