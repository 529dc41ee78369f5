// SPDX-License-Identifier: MIT
#pragma once

#include "tests/support/TempDir.h"

#include <filesystem>

// A certificate authority made for the test and a server certificate it
// signed for 127.0.0.1, as an intranet server with a private CA has them,
// in a folder of their own. A failing openssl fails the test.
class TestCertificates {
public:
    static constexpr const char* kOpenssl = "/usr/bin/openssl";
    static bool Available();

    TestCertificates();

    std::filesystem::path authority() const { return m_dir / "ca.pem"; }
    // A folder as SSL_CERT_DIR wants it: the authority under its hash name.
    std::filesystem::path authorityFolder() const { return m_dir / "cadir"; }
    std::filesystem::path certificate() const { return m_dir / "server.pem"; }
    std::filesystem::path key() const { return m_dir / "server.key"; }

private:
    TempDir m_dir;
};
