// SPDX-License-Identifier: MIT
#include "tests/support/LoopbackPorts.h"
#include "tests/support/ProxyForms.h"
#include "tests/support/WorkFolder.h"
#include "update/UpdateRun.h"

#include <map>
#include <string>

namespace fs = std::filesystem;
using Reply = TestHttpServer::Reply;
using Lines = std::vector<std::string>;

namespace {

const std::string kOldDate = "Mon, 10 Jul 2006 19:00:00 GMT";
const std::string kNewDate = "Tue, 11 Jul 2006 08:30:00 GMT";

// What the server below compresses: 660 bytes.
std::string PlainBytes() {
    std::string text;
    for (int i = 0; i < 20; ++i)
        text += "The plain bytes of the infobase.\n";
    return text;
}
const std::string kGzipBytes(
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x0b\xc9\x48\x55\x28\xc8\x49\xcc\xcc\x53\x48\xaa\x2c\x49\x2d"
    "\x56\xc8\x4f\x53\x28\x01\x0a\x65\xe6\xa5\xe5\x27\x25\x16\xa7\xea\x71\x85\x8c\x2a\x18\x55\x40\x5f\x05"
    "\x00\xaf\x42\xfa\x27\x94\x02\x00\x00",
    59);
const std::string kDeflateBytes(
    "\x78\x9c\x0b\xc9\x48\x55\x28\xc8\x49\xcc\xcc\x53\x48\xaa\x2c\x49\x2d\x56\xc8\x4f\x53\x28\x01\x0a\x65"
    "\xe6\xa5\xe5\x27\x25\x16\xa7\xea\x71\x85\x8c\x2a\x18\x55\x40\x5f\x05\x00\x1a\x9b\xe7\x55",
    47);

// The run's environment is this map alone, whatever the machine's is.
class NetworkRunTest : public WorkFolderTest {
protected:
    NetworkRunTest() {
        m_options.environment = [this](const char* name) -> const char* {
            const auto found = m_environment.find(name);
            return found == m_environment.end() ? nullptr : found->second.c_str();
        };
    }

    std::string LocalFile() const { return (m_dir / "data" / "a.dat").string(); }

    // a.dat installed with its old date; the list as it then stands.
    std::string InstallOldCopy() {
        fs::create_directories(m_dir / "data");
        WriteFileBytes(LocalFile(), "old copy");
        WriteList({LocalFile() + "\t" + kOldDate});
        return ListFile();
    }

    std::map<std::string, std::string> m_environment;
};

TEST_F(NetworkRunTest, EveryRequestAsksCachesToRevalidateAndForTheBytesAsTheyAre) {
    InstallOldCopy();
    m_server.setHandler([](const TestHttpServer::Request&) { return Reply::Status(304); });

    EXPECT_EQ(Run(), RunOutcome::Succeeded);

    const auto requests = m_server.requests();
    ASSERT_EQ(requests.size(), 1u);
    for (const auto& [name, value] :
         {std::pair{"Cache-Control", "max-age=0"}, {"Pragma", "no-cache"}, {"Accept-Encoding", "identity"}}) {
        EXPECT_EQ(requests[0].headerCount(name), 1u) << name;
        EXPECT_EQ(requests[0].header(name), value) << name;
    }
    EXPECT_EQ(requests[0].header("If-Modified-Since"), kOldDate);
}

// A server that compresses without being asked: the file on disk is the
// decoded bytes, never the compressed stream with the server's date beside it.
TEST_F(NetworkRunTest, ACompressedAnswerIsDecodedIntoTheFile) {
    const struct {
        const char* name;
        std::string coding;
        std::string body;
    } rows[] = {
        {"gzip", "gzip", kGzipBytes},
        {"x-gzip", "x-gzip", kGzipBytes},
        {"deflate", "deflate", kDeflateBytes},
        {"gzip upper case", "GZIP", kGzipBytes},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        InstallOldCopy();
        m_server.setHandler([&](const TestHttpServer::Request&) {
            return Reply::Ok(row.body, kNewDate).header("Content-Encoding: " + row.coding);
        });

        const Lines log = RunInNewWindow();

        EXPECT_EQ(log.back(), "Update completed successfully!");
        EXPECT_EQ(ReadFileBytes(LocalFile()), PlainBytes());
        EXPECT_EQ(ListFile(), ListText(m_server.baseUrl(), {LocalFile() + "\t" + kNewDate}));
    }
}

TEST_F(NetworkRunTest, AnAnswerInACodingThatCannotBeDecodedKeepsTheOldFileAndDate) {
    const std::string list = InstallOldCopy();
    m_server.setHandler([](const TestHttpServer::Request&) {
        return Reply::Ok("\x1f\x9d\x90 not decodable", kNewDate).header("Content-Encoding: compress");
    });

    const Lines log = RunInNewWindow();

    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1], "Updating " + LocalFile() + "...");
    EXPECT_NE(log[2].find("content encoding"), std::string::npos) << log[2];
    EXPECT_EQ(log[3], "Update completed with one or more errors.");
    EXPECT_EQ(ReadFileBytes(LocalFile()), "old copy");
    EXPECT_EQ(ListFile(), list);
}

// Only http and https are spoken; any other scheme would go out as plain HTTP.
TEST_F(NetworkRunTest, OnlyHttpAndHttpsSchemesAreAccepted) {
    const std::string hostAndPort = "127.0.0.1:" + std::to_string(m_server.port()) + "/";
    const struct {
        const char* name;
        std::string base;
        bool accepted;
    } rows[] = {
        {"https typo", "htps://" + hostAndPort, false},
        {"ftp", "ftp://" + hostAndPort, false},
        {"no scheme", hostAndPort, false},
        {"HTTP in capitals", "HTTP://" + hostAndPort, true},
    };
    m_server.setHandler([](const TestHttpServer::Request&) { return Reply::Status(304); });
    WriteFileBytes(m_dir / "a.dat", "current");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        WriteListWithBase(row.base, {(m_dir / "a.dat").string() + "\t" + kOldDate});
        const std::size_t before = m_server.requestCount();

        const Lines log = RunInNewWindow();

        if (row.accepted) {
            EXPECT_EQ(log.back(), "Update completed successfully!");
            EXPECT_EQ(m_server.requestCount(), before + 1);
        } else {
            EXPECT_EQ(log, (Lines{"Error parsing URL.", "Update completed with one or more errors."}));
            EXPECT_EQ(m_server.requestCount(), before);
        }
    }
}

TEST_F(NetworkRunTest, AProxyThatRefusesIsNamedWithoutItsPassword) {
    const std::string list = InstallOldCopy();
    RefusingPort proxy;
    const std::string shown = "http://127.0.0.1:" + std::to_string(proxy.port());
    m_environment["http_proxy"] = "http://norvane:s3cret@127.0.0.1:" + std::to_string(proxy.port());

    EXPECT_EQ(Run(), RunOutcome::NotReached);

    ASSERT_EQ(m_window.log.size(), 3u);
    const std::string& line = m_window.log[1];
    EXPECT_EQ(line.rfind("The proxy " + shown + " (http_proxy) could not be reached: ", 0), 0u) << line;
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_LE(line.size(), 254u);
    EXPECT_EQ(m_window.log[2], "Update completed with one or more errors.");
    EXPECT_EQ(m_server.requestCount(), 0u);
    EXPECT_EQ(ReadFileBytes(LocalFile()), "old copy");
    EXPECT_EQ(ListFile(), list);
}

// libcurl repeats a proxy's URL in some of its texts; whatever the form, and
// whether the proxy refuses or its port is out of range, the log shows
// neither the user name nor any part of the password.
TEST_F(NetworkRunTest, NoLineShowsAProxysUserNameOrPassword) {
    const std::string list = InstallOldCopy();
    RefusingPort refusing;
    for (const std::string& port : {std::to_string(refusing.port()), std::string("99999")}) {
        for (const ProxyForm& form : ProxyForms(port)) {
            SCOPED_TRACE(std::string(form.name) + ", port " + port);
            m_environment = {{form.variable, form.url}};
            const Lines log = RunInNewWindow();

            ASSERT_GE(log.size(), 2u);
            EXPECT_EQ(log.back(), "Update completed with one or more errors.");
            for (const std::string& line : log)
                for (const std::string& part : kProxySecretParts)
                    EXPECT_EQ(line.find(part), std::string::npos) << line;
        }
    }
    EXPECT_EQ(m_server.requestCount(), 0u);
    EXPECT_EQ(ReadFileBytes(LocalFile()), "old copy");
    EXPECT_EQ(ListFile(), list);
}

// A user part that a URL parser would read another way than intended is
// never handed to libcurl, which would look part of the password up as the
// proxy's host name; the line says how to write it.
TEST_F(NetworkRunTest, AProxyWhoseUserPartReadsTwoWaysIsNotUsed) {
    InstallOldCopy();
    m_environment["http_proxy"] = "http://al1ce:Pa55@ss/W0rd@127.0.0.1:3128";

    EXPECT_EQ(Run(), RunOutcome::Failed);
    EXPECT_EQ(
        m_window.log,
        (Lines{"Checking " + LocalFile() + " for updates...",
               "The proxy http://127.0.0.1:3128 (http_proxy) was not used: write @, /, ? and # in its user "
               "name and password as %40, %2F, %3F and %23.",
               "Update completed with one or more errors."}));
}

TEST_F(NetworkRunTest, AHostThatNoProxyCoversIsReachedDirectly) {
    InstallOldCopy();
    RefusingPort proxy;
    m_environment["http_proxy"] = "http://127.0.0.1:" + std::to_string(proxy.port());
    m_environment["no_proxy"] = "example.com, 127.0.0.0/8";
    m_server.setHandler([](const TestHttpServer::Request&) { return Reply::Status(304); });

    EXPECT_EQ(Run(), RunOutcome::Succeeded);
    EXPECT_EQ(m_server.requestCount(), 1u);
}

// Only a run that could not connect at all is worth retrying soon.
// A lost connection, as one never made, is for a later run to try again.
TEST_F(NetworkRunTest, AServerNotReachedOrLostGivesTheNotReachedOutcome) {
    InstallOldCopy();
    {
        SCOPED_TRACE("refused");
        RefusingPort closed;
        WriteListWithBase(closed.baseUrl(), {LocalFile() + "\t" + kOldDate});
        RecordingWindow window;
        CUpdateList list(window);
        EXPECT_EQ(OnCheckForUpdates(list, window, m_options), RunOutcome::NotReached);
        EXPECT_EQ(window.log.back(), "Update completed with one or more errors.");
    }
    {
        SCOPED_TRACE("an answer that breaks off");
        WriteList({LocalFile() + "\t" + kOldDate});
        m_server.setHandler([](const TestHttpServer::Request&) {
            Reply reply = Reply::Ok("cut short", kNewDate);
            reply.bodyLimit = 3;
            reply.end = Reply::End::close;
            return reply;
        });
        RecordingWindow window;
        CUpdateList list(window);
        EXPECT_EQ(OnCheckForUpdates(list, window, m_options), RunOutcome::NotReached);
    }
}

}  // namespace
