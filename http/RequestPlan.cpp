// SPDX-License-Identifier: MIT
#include "http/RequestPlan.h"

#include "failure/Exceptions.h"
#include "http/HeaderRules.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>

namespace {

// Headers every request carries; a line naming one of them is not new.
constexpr std::array<std::string_view, 6> kOwnHeaders = {"Host",          "User-Agent", "Connection",
                                                         "Cache-Control", "Pragma",     "Accept-Encoding"};

std::string_view NameOf(std::string_view line) {
    return line.substr(0, line.find(':'));
}

}  // namespace

bool CallerHeaders::Holds(std::string_view name) const {
    if (std::any_of(kOwnHeaders.begin(), kOwnHeaders.end(),
                    [&](auto own) { return EqualsNoCase(own, name); }))
        return true;
    return std::any_of(m_lines.begin(), m_lines.end(),
                       [&](const std::string& line) { return EqualsNoCase(NameOf(line), name); });
}

bool CallerHeaders::Add(std::string_view line) {
    const auto header = ParseRequestHeaderLine(line);
    if (!header)
        return false;
    const auto [name, value] = *header;
    // A field without a value carries nothing; it is left out.
    if (Holds(name) || value.empty())
        return false;
    m_lines.push_back(std::string(name) + ": " + std::string(value));
    return true;
}

RequestPlan PlanRequest(const CrackedUrl& server, const std::string& target, const CallerHeaders& headers,
                        const std::optional<Login>& credentials, const EnvironmentLookup& environment) {
    RequestPlan plan;
    plan.headerLines = {
        // HTTP/1.0 closes after every answer unless asked to keep the connection.
        "Connection: keep-alive",
        "Accept:",  // libcurl's default Accept line, which nothing here asks for
        // The file on disk must be the server's bytes: ask for them as they
        // are; a gzip or deflate body sent all the same is decoded.
        "Accept-Encoding: identity",
        // A cache on the way (squid by default) would otherwise answer an
        // If-Modified-Since from its own copy for days; Pragma is for the
        // HTTP/1.0 ones. An unchanged file still costs only a 304.
        "Cache-Control: max-age=0",
        "Pragma: no-cache",
    };
    plan.headerLines.insert(plan.headerLines.end(), headers.Lines().begin(), headers.Lines().end());

    const bool tls = server.scheme == "https";
    // Over TLS only TLS: a redirect may never fall back to plain HTTP.
    plan.protocols = tls ? "https" : "http,https";
    plan.url =
        std::string(tls ? "https://" : "http://") + server.host + ":" + std::to_string(server.port) + target;

    // Chosen here, by libcurl's own rules, so a failure can name it.
    plan.proxy = ProxyFromEnvironment(server.scheme, server.host, environment);
    plan.noProxy = NoProxyFromEnvironment(environment);
    if (plan.proxy && ProxyUserPartIsAmbiguous(plan.proxy->url))
        throw CInternetException::ProxyUnusable(CURLE_URL_MALFORMAT, ProxyDisplayName(plan.proxy->url),
                                                plan.proxy->variable);
    plan.credentials = credentials;
    plan.http11 = std::any_of(headers.Lines().begin(), headers.Lines().end(),
                              [](const std::string& line) { return EqualsNoCase(NameOf(line), "Range"); });
    return plan;
}
