// SPDX-License-Identifier: MIT
// Each failure's exact log line and the hint that stands beside it: the log
// keeps the run's own lines, the hint says what to do.

#include "tests/support/WorkFolder.h"
#include "update/RunHints.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const std::string kDate = "Mon, 01 Jan 2024 00:00:00 GMT";
const std::string kFailed = "Update completed with one or more errors.";

class FailureHintsTest : public WorkFolderTest {};

TEST_F(FailureHintsTest, EachFailureHasItsLineAndItsHint) {
    const std::string base = m_server.baseUrl();  // "http://127.0.0.1:port/"
    const std::string withUser = "http://reader:wrong@" + base.substr(std::string("http://").size());
    const std::string folder = fs::canonical(m_dir.path()).string();
    struct Row {
        const char* name;
        std::function<void()> arrange;
        int status;  // the server's answer to every request
        Lines log;
        Lines hints;
    };
    const Row rows[] = {
        {"a 404 names the URL asked for",
         [&] { WriteListWithBase(base + "infobases/", {"regions/north.dat\t" + kDate}); },
         404,
         {"Checking regions/north.dat for updates...", "Error: HTTP request returned code 404.", kFailed},
         {"asked for " + base + "infobases/north.dat"}},
        {"a base URL without its final slash is pointed out once",
         [&] {
             WriteListWithBase(base + "infobases", {"a.dat\t" + kDate, "b.dat\t" + kDate});
         },
         404,
         {"Checking a.dat for updates...", "Error: HTTP request returned code 404.",
          "Checking b.dat for updates...", "Error: HTTP request returned code 404.", kFailed},
         {"the base URL does not end in '/', so a.dat was asked for as " + base + "infobasesa.dat",
          "asked for " + base + "infobasesb.dat"}},
        {"a 401 without credentials says none were sent",
         [&] { WriteList({"a.dat\t" + kDate}); },
         401,
         {"Checking a.dat for updates...", "Error: HTTP request returned code 401.", kFailed},
         {base + "a.dat asks for credentials and none were sent; give them in the base URL "
                 "(https://user:password@host/...) or in a line for 127.0.0.1 in ~/.netrc"}},
        {"a 401 to credentials sent says they were refused",
         [&] { WriteListWithBase(withUser, {"a.dat\t" + kDate}); },
         401,
         {"Checking a.dat for updates...", "Error: HTTP request returned code 401.", kFailed},
         {base + "a.dat refused the credentials sent, taken from the base URL's user part; check the user "
                 "name and password there"}},
        {"a base URL that cannot be read is shown without its password",
         [&] { WriteListWithBase("htp://reader:secret@files.example.com/", {"a.dat\t" + kDate}); },
         304,
         {"Error parsing URL.", kFailed},
         {"the first line of norvane.ini must be an http:// or https:// URL; it reads "
          "'htp://files.example.com/'"}},
        {"a missing list says where it was looked for",
         [] {},
         304,
         {"norvane.ini was not found."},
         {"norvane.ini was looked for in " + folder, "How to write one: man norvane-cli."}},
        {"a list others may write says how to mend it",
         [&] {
             WriteList({"a.dat\t" + kDate});
             fs::permissions(Ini(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                        fs::perms::group_write | fs::perms::others_read |
                                        fs::perms::others_write);
         },
         304,
         {"Access to norvane.ini was denied."},
         {"norvane.ini was looked for in " + folder,
          "norvane.ini may be written by others (mode 0666); only a list no one else may change is read: "
          "chmod go-w norvane.ini"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(Ini());
        row.arrange();
        m_server.setHandler([&row](const TestHttpServer::Request&) {
            TestHttpServer::Reply reply = TestHttpServer::Reply::Status(row.status);
            if (row.status == 401)
                reply.header("WWW-Authenticate: Basic realm=\"infobases\"");
            return reply;
        });
        RecordingWindow window;
        CUpdateList list(window);

        OnCheckForUpdates(list, window, m_options);

        EXPECT_EQ(window.log, row.log);
        EXPECT_EQ(window.hints, row.hints);
    }
}

// The CA variables are named for a certificate that cannot be verified, with
// the ones set; any other failure gets no word about them.
TEST(TlsHint, NamesTheCaVariablesForACertificateThatCannotBeVerified) {
    const auto unset = [](const char*) -> const char* { return nullptr; };
    const auto bundle = [](const char* name) -> const char* {
        return std::string(name) == "SSL_CERT_FILE" ? "/etc/company-ca.pem" : nullptr;
    };
    const std::string lead =
        "the server's certificate is checked against the system's CAs, or a bundle named by "
        "CURL_CA_BUNDLE or SSL_CERT_FILE and a folder named by SSL_CERT_DIR; ";
    EXPECT_EQ(TlsHint(60, unset), lead + "none of these is set");
    EXPECT_EQ(TlsHint(60, bundle), lead + "set: SSL_CERT_FILE=/etc/company-ca.pem");
    EXPECT_EQ(TlsHint(7, bundle), "");  // could not connect
}

}  // namespace
