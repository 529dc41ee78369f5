// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string>

// Where the CA certificates to trust are, besides libcurl's built-in store.
struct CaTrust {
    std::string bundle;  // a file of PEM certificates; empty for the default
    std::string folder;  // a folder hashed by openssl rehash; empty for the default
};

// The value of an environment variable, or null when it is unset.
using EnvironmentLookup = std::function<const char*(const char*)>;

// Read as curl's own command-line tool reads it, so that a setting made for
// one works for the other: CURL_CA_BUNDLE names the bundle and then stands
// alone; without it SSL_CERT_FILE names the bundle and SSL_CERT_DIR the
// folder. Empty variables count as unset.
CaTrust CaTrustFromEnvironment(const EnvironmentLookup& lookup);
