// SPDX-License-Identifier: MIT
#pragma once

#include "http/HttpOptions.h"
#include "http/Netrc.h"
#include "http/ProxyEnvironment.h"
#include "http/UrlSplit.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Everything one request sends and where it sends it, settled before libcurl
// sees any of it, so it can be checked without a server.
struct RequestPlan {
    std::string url;        // scheme, host, port and request target
    std::string protocols;  // what the request and its redirects may use
    // Every header line of the request, ours first, then the caller's.
    std::vector<std::string> headerLines;
    std::optional<Login> credentials;  // offered once the server's challenge names its scheme
    std::optional<ProxySetting> proxy;
    std::string noProxy;  // handed over for the hosts that redirects lead to
    // HTTP/1.1, for a request that carries Range (some servers honour it
    // only there); HTTP/1.0 otherwise.
    bool http11 = false;
};

// The caller's header lines ("Name: value") of one request.
class CallerHeaders {
public:
    // Adds "Name: value" unless the request holds that header already, or
    // the line is no header or carries no value.
    bool Add(std::string_view line);
    bool Holds(std::string_view name) const;
    const std::vector<std::string>& Lines() const { return m_lines; }

private:
    std::vector<std::string> m_lines;
};

// Raises CInternetException for a proxy URL that reads two ways.
RequestPlan PlanRequest(const CrackedUrl& server, const std::string& target, const CallerHeaders& headers,
                        const std::optional<Login>& credentials, const EnvironmentLookup& environment);
