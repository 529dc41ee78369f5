// SPDX-License-Identifier: MIT
#include "tests/support/NginxServer.h"
#include "tests/support/Patience.h"
#include "tests/support/RecordingWindow.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"
#include "update/UpdateRun.h"
#include "updatelist/UpdateList.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>

namespace fs = std::filesystem;

namespace {

// Runs the updater against an nginx that speaks TLS, to check which certificate authorities it
// accepts and that it does not leave https. The fixture makes the certificates, a one-file site
// and the server for each test. RunWith then does one run in a new working folder and returns the
// window's log, leaving the local path and the list text in the fixture for the test to compare
// with afterwards. SetUp has to succeed first, since RunWith takes the base URL from the running
// server.
const std::string kOldDate = "Mon, 10 Jul 2006 19:00:00 GMT";

// nginx speaking TLS with a certificate signed by a certificate authority
// the test makes, as an intranet server with a private CA does.
class TlsTrustRunTest : public testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, so m_keys and m_nginx stay null; the test body is not run
        // after a skip and never reaches them.
        if (!NginxServer::Available())
            GTEST_SKIP() << "nginx is not installed at " << NginxServer::kBinary;
        if (!TestCertificates::Available())
            GTEST_SKIP() << TestCertificates::kOpenssl << " is not installed";
        m_keys = std::make_unique<TestCertificates>();
        fs::create_directory(m_site / "d");
        WriteFileBytes(m_site / "d" / "a.dat", "over tls");
        NginxServer::Options options;
        options.certificate = m_keys->certificate();
        options.key = m_keys->key();
        m_nginx = std::make_unique<NginxServer>(m_site.path(), options);
    }

    // One run in a fresh working folder with a.dat at its old copy and date,
    // under the given environment; the run's log.
    std::vector<std::string> RunWith(const std::map<std::string, std::string>& environment) {
        // The folder belongs to the fixture and not to this call, because the tests read a.dat and
        // norvane.ini after RunWith has returned.
        m_work = std::make_unique<TempDir>();
        ScopedCwd cwd(m_work->path());
        m_local = (m_work->path() / "a.dat").string();
        WriteFileBytes(m_local, "old copy");
        m_list = m_nginx->baseUrl() + "d/\r\n" + m_local + "\t" + kOldDate + "\r\n";
        WriteFileBytes(m_work->path() / "norvane.ini", m_list);

        HttpSessionOptions options;
        options.connectTimeout = kPatience;
        options.idleTimeout = kPatience;
        // The lambda hands out pointers into the caller's map, which must therefore outlive the
        // run. A name that is not in the map reads as unset, whatever the machine has set.
        options.environment = [&](const char* name) -> const char* {
            const auto found = environment.find(name);
            return found == environment.end() ? nullptr : found->second.c_str();
        };
        RecordingWindow window;
        CUpdateList list(window);
        OnCheckForUpdates(list, window, options);
        return window.log;
    }

    // Members are destroyed in reverse order, so the server goes before the site folder and the
    // keys it was started with.
    std::unique_ptr<TestCertificates> m_keys;
    TempDir m_site;
    std::unique_ptr<NginxServer> m_nginx;
    std::unique_ptr<TempDir> m_work;
    std::string m_local;
    std::string m_list;
};

TEST_F(TlsTrustRunTest, AnUntrustedAuthorityFailsInOneLineAndReplacesNothing) {
    const auto log = RunWith({});

    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "Checking " + m_local + " for updates...");
    // Only this word is looked for; the rest of the failure's wording is left open.
    EXPECT_NE(log[1].find("certificate"), std::string::npos) << log[1];
    EXPECT_EQ(log[1].find('\n'), std::string::npos);
    EXPECT_EQ(log[2], "Update completed with one or more errors.");
    EXPECT_EQ(ReadFileBytes(m_local), "old copy");
    EXPECT_EQ(ReadFileBytes(m_work->path() / "norvane.ini"), m_list);
}

TEST_F(TlsTrustRunTest, EachVariableThatNamesTheAuthorityLetsTheRunComplete) {
    const std::string bundle = m_keys->authority().string();
    const std::string folder = m_keys->authorityFolder().string();
    const struct {
        const char* name;
        std::map<std::string, std::string> environment;
    } rows[] = {
        {"CURL_CA_BUNDLE", {{"CURL_CA_BUNDLE", bundle}}},
        {"SSL_CERT_FILE", {{"SSL_CERT_FILE", bundle}}},
        {"SSL_CERT_DIR", {{"SSL_CERT_DIR", folder}}},
        {"CURL_CA_BUNDLE wins over a wrong SSL_CERT_FILE",
         {{"CURL_CA_BUNDLE", bundle}, {"SSL_CERT_FILE", "/nonexistent.pem"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto log = RunWith(row.environment);
        EXPECT_EQ(log.back(), "Update completed successfully!");
        // The local file starts as "old copy", so this text can only have come from the server.
        EXPECT_EQ(ReadFileBytes(m_local), "over tls");
    }
}

// A redirect to plain http would send the run's requests and files in clear
// text; it is refused in one line that says so.
TEST_F(TlsTrustRunTest, ARedirectToPlainHttpIsRefusedInOneLine) {
    // Takes the place of the server from SetUp, with the same certificate and one exact-match
    // location that redirects. Other paths are still served from the site.
    NginxServer::Options options;
    options.certificate = m_keys->certificate();
    options.key = m_keys->key();
    options.serverConfig = "location = /d/a.dat { return 302 http://127.0.0.1:9/d/a.dat; }";
    m_nginx = std::make_unique<NginxServer>(m_site.path(), options);

    // The authority is trusted here, so that the redirect is what fails and not the handshake
    // before it.
    const auto log = RunWith({{"CURL_CA_BUNDLE", m_keys->authority().string()}});

    EXPECT_EQ(log, (std::vector<std::string>{
                       "Checking " + m_local + " for updates...",
                       "The server sent the run from https to http; that redirect was refused.",
                       "Update completed with one or more errors."}));
    EXPECT_EQ(ReadFileBytes(m_local), "old copy");
    EXPECT_EQ(ReadFileBytes(m_work->path() / "norvane.ini"), m_list);
}

}  // namespace
