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
        // Appended piece by piece: g++ 12 at -O2 warns falsely (-Wrestrict)
        // on a literal prepended to a temporary string.
        std::string note = "the base URL does not end in '/', so the first file was asked for as ";
        note.append(server.scheme).append("://").append(server.host);
        if (!defaultPort)
            note.append(":").append(std::to_string(server.port));
        note.append(BuildRequestTarget(server.path, FileNamePart(path)));
        return note;
    }
    return std::string();
}
