// SPDX-License-Identifier: MIT
#include "http/CaTrust.h"

namespace {

// Picks the CA bundle and folder from environment variables. Unset and empty variables both become
// an empty string, so one emptiness test decides whether CURL_CA_BUNDLE stands alone.
std::string Value(const EnvironmentLookup& lookup, const char* name) {
    const char* value = lookup(name);
    return value ? std::string(value) : std::string();
}

}  // namespace

CaTrust CaTrustFromEnvironment(const EnvironmentLookup& lookup) {
    CaTrust trust;
    trust.bundle = Value(lookup, "CURL_CA_BUNDLE");
    if (!trust.bundle.empty())
        return trust;
    trust.bundle = Value(lookup, "SSL_CERT_FILE");
    trust.folder = Value(lookup, "SSL_CERT_DIR");
    return trust;
}
