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
// masked, fit for the log. The user part is everything up to the last '@',
// wherever it stands: a password may hold an unencoded '/', '?' or '#', and
// a proxy's URL has no path worth showing.
std::string ProxyDisplayName(const std::string& proxyUrl);

// Whether a URL parser would read another host than ProxyDisplayName shows:
// an '@' after the first '/', '?' or '#' of the authority, or two '@' in it.
// libcurl would take part of the password for the host, look it up and name
// it in its failure text.
bool ProxyUserPartIsAmbiguous(const std::string& proxyUrl);

// text with each copy of the proxy's URL, as it was given, replaced by its
// ProxyDisplayName: libcurl quotes the URL whole in its failure texts.
std::string HideProxyUserPart(std::string text, const std::string& proxyUrl);
