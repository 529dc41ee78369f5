// SPDX-License-Identifier: MIT
#include "cli/RunCli.h"
#include "tests/support/LoopbackPorts.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/WorkFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <sstream>

using Reply = TestHttpServer::Reply;

namespace {

const std::string kDate = "Mon, 10 Jul 2006 19:00:00 GMT";
const std::string kPassword = "Pa55 w%rd";
const std::string kPasswordInUrl = "Pa55%20w%25rd";
// "infouser:Pa55 w%rd" in Base64.
const std::string kAuthorization = "Basic aW5mb3VzZXI6UGE1NSB3JXJk";

// HOME set for the owner's lifetime, then restored.
class ScopedHome {
public:
    explicit ScopedHome(const std::string& home) {
        if (const char* old = std::getenv("HOME"))
            m_old = old;
        ::setenv("HOME", home.c_str(), 1);
    }
    ~ScopedHome() {
        if (m_old)
            ::setenv("HOME", m_old->c_str(), 1);
        else
            ::unsetenv("HOME");
    }
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

private:
    std::optional<std::string> m_old;
};

class PasswordCliTest : public WorkFolderTest {
protected:
    PasswordCliTest() {
        // Only the right password gets a file of the folder.
        m_server.setHandler([](const TestHttpServer::Request& request) {
            if (!request.target.starts_with("/private/"))
                return Reply::Status(404);
            if (request.header("Authorization") != kAuthorization)
                return Reply::Status(401).header("WWW-Authenticate: Basic realm=\"norvane\"");
            return Reply::Ok("new", kDate);
        });
    }

    static void ExpectNoPassword(const std::string& text) {
        EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
        EXPECT_EQ(text.find(kPasswordInUrl), std::string::npos) << text;
        EXPECT_EQ(text.find("Pa55"), std::string::npos) << text;
    }

    TempDir m_home;
};

// Every output of good and failing runs, in the program and in a process
// of its own, with the progress line and the sum of a terminal: the
// password is in none of them. The list keeps its base URL as written.
TEST_F(PasswordCliTest, ThePasswordIsInNoOutput) {
    const RefusingPort refusing;
    const std::string at = "127.0.0.1:" + std::to_string(m_server.port());
    const std::string netrc = "machine 127.0.0.1 login infouser password \"" + kPassword + "\"\n";
    struct Row {
        const char* name;
        std::string base;
        std::string netrc;
        int status;
        std::string lastLine;
    };
    const Row rows[] = {
        {"url", "http://infouser:" + kPasswordInUrl + "@" + at + "/private/", "", kCliSucceeded,
         "Update completed successfully!"},
        {"netrc", "http://" + at + "/private/", netrc, kCliSucceeded, "Update completed successfully!"},
        {"wrong password", "http://infouser:" + kPasswordInUrl + "x@" + at + "/private/", "", kCliFailed,
         "Update completed with one or more errors."},
        {"no final slash", "http://infouser:" + kPasswordInUrl + "@" + at + "/private", "", kCliFailed,
         "Update completed with one or more errors."},
        {"not reached",
         "http://infouser:" + kPasswordInUrl + "@127.0.0.1:" + std::to_string(refusing.port()) + "/private/",
         "", kCliNotReached, ""},
        {"not reached with netrc", "http://127.0.0.1:" + std::to_string(refusing.port()) + "/private/", netrc,
         kCliNotReached, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteFileBytes(m_home / ".netrc", row.netrc);
        for (const bool process : {false, true}) {
            SCOPED_TRACE(process ? "process" : "in the program");
            WriteListWithBase(row.base, {"a.dat", "b.dat"});
            std::filesystem::remove(m_dir / "a.dat");
            std::filesystem::remove(m_dir / "b.dat");
            std::string out;
            std::string err;
            int status = -1;
            if (process) {
                const ScopedHome home(m_home.path().string());
                const ProgramResult result = RunProgram(NORVANE_CLI_PATH, {});
                out = result.out;
                err = result.err;
                status = result.exitStatus;
            } else {
                std::ostringstream outStream;
                std::ostringstream errStream;
                CliEnvironment env{outStream, errStream};
                env.http = m_options;
                env.http.environment = [home = m_home.path().string()](const char* name) -> const char* {
                    return std::string_view(name) == "HOME" ? home.c_str() : nullptr;
                };
                env.showProgress = true;
                const auto now = std::chrono::steady_clock::now();
                env.terminal = {[] { return 80; }, [now] { return now; }};
                status = RunCli({}, env);
                out = outStream.str();
                err = errStream.str();
            }
            EXPECT_EQ(status, row.status);
            if (!row.lastLine.empty()) {
                EXPECT_TRUE(out.ends_with(row.lastLine + "\n")) << out;
            }
            ExpectNoPassword(out);
            ExpectNoPassword(err);
            const std::string list = ListFile();
            ExpectNoPassword(list.substr(list.find('\n')));
        }
    }
}

}  // namespace
