// SPDX-License-Identifier: MIT
#include "tests/support/TestCertificates.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace fs = std::filesystem;

namespace {

// Runs the openssl tool through the shell to make a CA, a server key with its signing request, the
// signed certificate and a hashed CA folder. The signing and hashing steps read files that earlier
// steps wrote, so their order matters. A failed command is a non-fatal gtest failure, and the
// constructor carries on after it.
void Openssl(const std::string& arguments) {
    const std::string command =
        std::string(TestCertificates::kOpenssl) + " " + arguments + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace

bool TestCertificates::Available() {
    return access(kOpenssl, X_OK) == 0;
}

TestCertificates::TestCertificates() {
    const std::string dir = m_dir.path().string() + "/";
    Openssl(
        "req -x509 -newkey rsa:2048 -nodes -days 1 -subj '/CN=Norvane Test CA'"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign"
        " -keyout '" +
        dir + "ca.key' -out '" + dir + "ca.pem'");
    Openssl("req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout '" + dir + "server.key' -out '" + dir +
            "server.csr'");
    // The signing step takes the subjectAltName from this file; the request carries the address
    // only as its CN.
    WriteFileBytes(m_dir / "server.ext", "subjectAltName=IP:127.0.0.1\n");
    Openssl("x509 -req -days 1 -in '" + dir + "server.csr' -CA '" + dir + "ca.pem' -CAkey '" + dir +
            "ca.key' -CAcreateserial -extfile '" + dir + "server.ext' -out '" + dir + "server.pem'");
    fs::create_directory(authorityFolder());
    fs::copy_file(authority(), authorityFolder() / "norvane-test-ca.pem");
    Openssl("rehash '" + authorityFolder().string() + "'");
}
