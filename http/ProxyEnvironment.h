// SPDX-License-Identifier: MIT
#pragma once

#include "http/CaTrust.h"

#include <optional>
#include <string>

// The proxy that the environment sets for a request, found by libcurl's own
// rules, so that the HTTP layer can hand it over explicitly and name it
// when it cannot be reached.
struct ProxySetting {
    std::string variable;  // "http_proxy", "HTTPS_PROXY", "all_proxy"...
    std::string url;       // as the variable gives it
};

// The no_proxy (or NO_PROXY) list; empty when neither is set.
std::string NoProxyFromEnvironment(const EnvironmentLookup& lookup);

// http_proxy for http (never HTTP_PROXY, which a CGI request could set);
// https_proxy or HTTPS_PROXY for https; then all_proxy or ALL_PROXY. None
// when no_proxy (or NO_PROXY) covers the host.
std::optional<ProxySetting> ProxyFromEnvironment(const std::string& scheme, const std::string& host,
                                                 const EnvironmentLookup& lookup);

// libcurl's reading of a no_proxy list: "*" alone covers every host; else
// members apart by commas or spaces, each a host name that covers itself
// and its subdomains (a leading dot ignored), or an IP address, with an
// optional /bits.
bool NoProxyCovers(const std::string& noProxy, const std::string& host);

// The proxy's URL without user name and password, and with control bytes
// masked, fit for the log.
std::string ProxyDisplayName(const std::string& proxyUrl);
