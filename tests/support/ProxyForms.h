// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

// Proxy settings with a user name and a password, in the forms users write
// them, for runs that must fail without showing either. Every user name or
// password is made of kProxySecretParts, so a line that shows any part of
// one shows one of these.
struct ProxyForm {
    const char* name;
    std::string variable;  // for an http base URL
    std::string url;
};

inline const std::vector<std::string> kProxySecretParts = {"al1ce", "Pa55", "W0rd"};

// The forms for a proxy at 127.0.0.1:port; port may be out of range.
inline std::vector<ProxyForm> ProxyForms(const std::string& port) {
    const std::string at = "@127.0.0.1:" + port;
    return {
        {"http", "http_proxy", "http://al1ce:Pa55W0rd" + at},
        {"https", "http_proxy", "https://al1ce:Pa55W0rd" + at},
        {"socks5", "http_proxy", "socks5://al1ce:Pa55W0rd" + at},
        {"socks5h in all_proxy", "all_proxy", "socks5h://al1ce:Pa55W0rd" + at},
        {"ftp", "http_proxy", "ftp://al1ce:Pa55W0rd" + at},
        {"no scheme", "http_proxy", "al1ce:Pa55W0rd" + at},
        {"scheme in capitals", "http_proxy", "HTTP://al1ce:Pa55W0rd" + at},
        {"percent-encoded @", "http_proxy", "http://al1ce:Pa55%40W0rd" + at},
        {"unencoded @", "http_proxy", "http://al1ce:Pa55@W0rd" + at},
        {"unencoded /", "http_proxy", "http://al1ce:Pa55/W0rd" + at},
        {"unencoded #", "http_proxy", "http://al1ce:Pa55#W0rd" + at},
        {"unencoded ?", "http_proxy", "http://al1ce:Pa55?W0rd" + at},
        {"unencoded :", "http_proxy", "http://al1ce:Pa55:W0rd" + at},
        {"empty user", "http_proxy", "http://:Pa55W0rd" + at},
        {"a token as the user alone", "http_proxy", "http://Pa55W0rd" + at},
        {"quote and space", "http_proxy", "http://al1ce:Pa55' W0rd" + at},
        {"no scheme, unencoded / and @", "http_proxy", "al1ce:Pa55/@W0rd" + at + "/"},
        {"scheme-like text in the password, ALL_PROXY", "ALL_PROXY", "al1ce:Pa55://W0rd" + at},
    };
}
