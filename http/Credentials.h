// SPDX-License-Identifier: MIT
#pragma once

#include "http/HttpOptions.h"
#include "http/Netrc.h"
#include "http/UrlSplit.h"

#include <optional>

// The login a run offers its server, settled once from the base URL's user
// part and, where that gives no password, the server's entry in ~/.netrc.
// It goes to that server alone: libcurl is never left to read .netrc, as it
// would afresh for every host a redirect leads to.
std::optional<Login> CredentialsFor(const CrackedUrl& server, const EnvironmentLookup& environment);
