// SPDX-License-Identifier: MIT
#pragma once

#include "http/CaTrust.h"
#include "http/UrlSplit.h"

#include <cstdint>
#include <string>
#include <vector>

// Texts that stand beside the log: what to do about a failure, or what the
// run waits for. Never log lines (LogLines.h has those).

// While another run in the folder holds it.
std::string WaitingNote();
// A download that continues a kept part at byte from.
std::string ResumeNote(std::int64_t from);
// A cut download whose first length bytes are kept for the next run.
std::string PartKeptHint(std::int64_t length);

// A delta update of the file called name: no control file ("HTTP 404"),
// one that cannot be used and why, both leaving the answer to be read
// whole; the bytes it fetches of the file's length; and why one was
// refused once under way, the file then asked for again, whole.
std::string NoControlFileNote(const std::string& name, const std::string& why);
std::string ControlFileUnusableNote(const std::string& name, const std::string& why);
std::string DeltaNote(const std::string& name, std::int64_t toFetch, std::int64_t length);
std::string DeltaRefusedNote(const std::string& name, const std::string& why);

// The URL a request went to, without the base URL's user part:
// "https://files.example.com:8443/infobases/north.dat".
std::string UrlAskedFor(const CrackedUrl& server, const std::string& target);

// What to do about an answer other than 200 or 304 for path, asked as
// target. baseUrlSlashTold says whether the missing '/' at the end of the
// base URL was pointed out already; it is pointed out once per run.
// credentialsSent says whether the request carried any (a 401 tells
// "refused" from "none sent").
struct StatusHintInput {
    std::uint32_t status;
    const std::string& path;
    const CrackedUrl& server;
    const std::string& target;
    bool credentialsSent;
    bool credentialsKnown;  // the base URL or ~/.netrc gave some
    bool& baseUrlSlashTold;
};
std::vector<std::string> StatusHints(const StatusHintInput& input);

// The base URL that could not be split, shown as read, its user part left out.
std::string BadBaseUrlHint(const std::string& baseUrl);

// The CA variables, for a failure of libcurl's whose code says the server's
// certificate could not be verified or TLS could not be set up; empty for
// any other code.
std::string TlsHint(unsigned curlCode, const EnvironmentLookup& environment);

// After norvane.ini could not be loaded: where it was looked for, and either
// where to read how to write one or why it was refused (owner, mode, ACL,
// folder) with the command that mends it.
std::vector<std::string> ListHints(const std::string& listName);
