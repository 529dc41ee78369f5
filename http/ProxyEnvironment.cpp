// SPDX-License-Identifier: MIT
#include "http/ProxyEnvironment.h"

#include "http/HeaderRules.h"

#include <arpa/inet.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Chooses the proxy for a request from environment variables and makes its URL fit to show.
// ProxyFromEnvironment first lets the no_proxy list rule the host out, by address bits or by name
// suffix, and only then tries the proxy variables in order. The display functions share
// AuthorityStart, so they agree on where a user part can begin. Nothing is cached: each call reads
// the variables again through the lookup it is given.
const char* NonEmpty(const EnvironmentLookup& lookup, const char* name) {
    const char* value = lookup(name);
    return value && *value ? value : nullptr;
}

// An IPv4 or IPv6 address as 16 bytes and the number of bits that count.
struct IpAddress {
    // An IPv4 address fills the first four bytes only; the rest stay zero.
    std::array<unsigned char, 16> bytes{};
    int bits = 0;
};

std::optional<IpAddress> ParseIp(const std::string& text) {
    IpAddress address;
    if (inet_pton(AF_INET, text.c_str(), address.bytes.data()) == 1) {
        address.bits = 32;
        return address;
    }
    if (inet_pton(AF_INET6, text.c_str(), address.bytes.data()) == 1) {
        address.bits = 128;
        return address;
    }
    return std::nullopt;
}

bool SameNetwork(const IpAddress& host, const IpAddress& network, int prefix) {
    // IPv4 and IPv6 never match each other, and the range check on prefix keeps the reads below
    // inside the 16 bytes.
    if (host.bits != network.bits || prefix < 0 || prefix > network.bits)
        return false;
    const int whole = prefix / 8;
    if (std::memcmp(host.bytes.data(), network.bytes.data(), static_cast<std::size_t>(whole)) != 0)
        return false;
    const int rest = prefix % 8;
    // Leaving here also matters for a full IPv6 prefix: whole is then 16, one past the last byte.
    if (rest == 0)
        return true;
    // For a prefix of 20, whole is 2 and rest is 4, so the mask is 0xF0: third bytes 16 and 31
    // agree in their upper four bits and match, while 32 does not.
    const auto mask = static_cast<unsigned char>(0xFF << (8 - rest));
    return (host.bytes[whole] & mask) == (network.bytes[whole] & mask);
}

// A host that is an address is compared only with members that are addresses, and a host name only
// by its ending.
bool MemberCovers(std::string member, const std::string& host, const std::optional<IpAddress>& hostIp) {
    if (hostIp) {
        int prefix = hostIp->bits;
        const auto slash = member.find('/');
        if (slash != std::string::npos) {
            prefix = std::atoi(member.c_str() + slash + 1);
            member.resize(slash);
        }
        if (member.size() > 2 && member.front() == '[' && member.back() == ']')
            member = member.substr(1, member.size() - 2);
        const auto network = ParseIp(member);
        return network && SameNetwork(*hostIp, *network, prefix);
    }
    if (!member.empty() && member.front() == '.')
        member.erase(0, 1);
    if (member.empty() || member.size() > host.size())
        return false;
    const std::string_view tail = std::string_view(host).substr(host.size() - member.size());
    return EqualsNoCase(tail, member) &&
           (tail.size() == host.size() || host[host.size() - member.size() - 1] == '.');
}

// Where the authority begins: after "scheme://", or at 0 without a scheme.
// The scheme is read as a URL parser reads it, so a "://" inside a password
// of a URL without one is not taken for its end.
std::size_t AuthorityStart(const std::string& url) {
    std::size_t end = 0;
    if (!url.empty() && std::isalpha(static_cast<unsigned char>(url[0])))
        while (end < url.size() && (std::isalnum(static_cast<unsigned char>(url[end])) || url[end] == '+' ||
                                    url[end] == '-' || url[end] == '.'))
            ++end;
    return end > 0 && url.compare(end, 3, "://") == 0 ? end + 3 : 0;
}

}  // namespace

bool NoProxyCovers(const std::string& noProxy, const std::string& hostName) {
    if (noProxy == "*")
        return true;
    std::string host = hostName;
    // ParseIp takes an IPv6 address only without its URL brackets.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    const std::optional<IpAddress> hostIp = ParseIp(host);
    std::size_t at = 0;
    while (at < noProxy.size()) {
        const std::size_t end = noProxy.find_first_of(", \t", at);
        const std::string member =
            noProxy.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // Separators in a row, as in "a, b", leave empty members, which are skipped.
        if (!member.empty() && MemberCovers(member, host, hostIp))
            return true;
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return false;
}

std::string NoProxyFromEnvironment(const EnvironmentLookup& lookup) {
    // The lower-case name wins; when it is set but empty, the upper-case one is still tried.
    const char* noProxy = NonEmpty(lookup, "no_proxy");
    if (!noProxy)
        noProxy = NonEmpty(lookup, "NO_PROXY");
    return noProxy ? noProxy : "";
}

std::optional<ProxySetting> ProxyFromEnvironment(const std::string& scheme, const std::string& host,
                                                 const EnvironmentLookup& lookup) {
    const std::string noProxy = NoProxyFromEnvironment(lookup);
    if (!noProxy.empty() && NoProxyCovers(noProxy, host))
        return std::nullopt;

    const std::string lower = scheme + "_proxy";
    std::string upper = lower;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::vector<std::string> names = {lower};
    if (scheme != "http")
        names.push_back(upper);
    names.emplace_back("all_proxy");
    names.emplace_back("ALL_PROXY");
    for (const auto& name : names)
        if (const char* value = NonEmpty(lookup, name.c_str()))
            return ProxySetting{name, value};
    return std::nullopt;
}

std::string ProxyDisplayName(const std::string& proxyUrl) {
    const std::size_t authority = AuthorityStart(proxyUrl);
    const std::size_t at = proxyUrl.rfind('@');
    std::string shown = proxyUrl;
    // With "u:a@b@proxy:8080" the cut falls at the last '@' and leaves "proxy:8080"; a scheme in
    // front would be kept.
    if (at != std::string::npos && at >= authority)
        shown = proxyUrl.substr(0, authority) + proxyUrl.substr(at + 1);
    return MaskControlBytes(shown);
}

bool ProxyUserPartIsAmbiguous(const std::string& proxyUrl) {
    const std::size_t authority = AuthorityStart(proxyUrl);
    const std::size_t firstAt = proxyUrl.find('@', authority);
    if (firstAt == std::string::npos)
        return false;
    // When no delimiter is found the first search gives npos, which is never below firstAt. In
    // "u:a/b@proxy" the slash at 3 comes before the '@' at 5, so the answer is true.
    return proxyUrl.find_first_of("/?#", authority) < firstAt || proxyUrl.rfind('@') != firstAt;
}

std::string HideProxyUserPart(std::string text, const std::string& proxyUrl) {
    // An empty proxyUrl leaves here too, so the loop never searches for an empty string.
    if (proxyUrl.find('@') == std::string::npos)
        return text;
    const std::string shown = ProxyDisplayName(proxyUrl);
    // Stepping over the inserted text keeps it from being searched again.
    for (std::size_t at = 0; (at = text.find(proxyUrl, at)) != std::string::npos; at += shown.size())
        text.replace(at, proxyUrl.size(), shown);
    return text;
}
