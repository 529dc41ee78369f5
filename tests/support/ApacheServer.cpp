// SPDX-License-Identifier: MIT
#include "tests/support/ApacheServer.h"

#include "tests/support/ProgramRun.h"
#include "tests/support/ServerProcess.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

// Runs a private Apache for tests, with everything it writes kept in m_dir. The constructor lays
// out the document root and both password files, then passes configure() to StartOnFreePort as a
// callback that writes httpd.conf for a given port; the pid and port that come back serve stop()
// and baseUrl(). Publish() adds files under the document root. accessLog() parses the lines that
// the LogFormat in configure() makes Apache write, so the format and the parser must change
// together.
constexpr const char* kModules = "/usr/lib/apache2/modules/";
// Apache refuses to serve as root; started by root its workers become this user.
constexpr const char* kWorkerUser = "nobody";
constexpr const char* kWorkerGroup = "nogroup";

// Readable by the workers whoever wrote it.
void MakeReadable(const fs::path& path) {
    // Adding keeps the bits already set: a file of mode 0600 becomes 0644.
    fs::permissions(path, fs::perms::others_read | fs::perms::group_read, fs::perm_options::add);
}

// The MD5 hex digest of text, as md5sum prints it.
std::string Md5Hex(const fs::path& scratch, const std::string& text) {
    // The text is hashed as given, with no newline added, since one more byte would give another
    // digest.
    WriteFileBytes(scratch, text);
    const ProgramResult result = RunProgram("/usr/bin/md5sum", {scratch.string()});
    fs::remove(scratch);
    // md5sum prints 32 hex digits before the file name, so shorter output cannot hold a digest.
    if (result.exitStatus != 0 || result.out.size() < 32)
        throw std::runtime_error("md5sum failed: " + result.err);
    return result.out.substr(0, 32);
}

}  // namespace

bool ApacheServer::Available() {
    return access(kBinary, X_OK) == 0 && access(kHtpasswd, X_OK) == 0;
}

// m_root is derived from m_dir, which works because the class declares m_dir first and so
// constructs it first.
ApacheServer::ApacheServer(Options options) : m_root(m_dir / "htdocs"), m_options(std::move(options)) {
    if (!Available())
        throw std::runtime_error(std::string(kBinary) + " or " + kHtpasswd + " is not installed");
    // The workers pass through the folder to the document root and the user files.
    fs::permissions(m_dir.path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
    // Parents come before their subfolders, as create_directory makes one level only.
    for (const char* folder : {"htdocs", "htdocs/basic", "htdocs/digest"}) {
        fs::create_directory(m_dir / folder);
        fs::permissions(m_dir / folder, fs::perms::others_read | fs::perms::others_exec,
                        fs::perm_options::add);
    }
    // The Basic file as htpasswd writes it; the Digest file holds what
    // htdigest would write, which only asks for its password on a terminal.
    const ProgramResult basic = RunProgram(
        kHtpasswd, {"-c", "-b", (m_dir / "basic.users").string(), m_options.user, m_options.password});
    if (basic.exitStatus != 0)
        throw std::runtime_error("htpasswd failed: " + basic.err);
    // Digest authentication hashes the realm in with the name and password: user "u" with password
    // "p" gives the MD5 of "u:norvane:p". AuthName in configure() must therefore be the same
    // kRealm, or no password would match.
    const std::string digestKey =
        Md5Hex(m_dir / "digest.text", m_options.user + ":" + kRealm + ":" + m_options.password);
    WriteFileBytes(m_dir / "digest.users", m_options.user + ":" + kRealm + ":" + digestKey + "\n");
    MakeReadable(m_dir / "basic.users");
    MakeReadable(m_dir / "digest.users");

    // The log path is the one that configure() names in ErrorLog.
    const StartedServer started = StartOnFreePort(
        "apache", [this](std::uint16_t port) { return configure(port); }, m_dir / "error.log");
    m_pid = started.pid;
    m_port = started.port;
}

ApacheServer::~ApacheServer() {
    stop();
}

std::vector<std::string> ApacheServer::configure(std::uint16_t port) {
    const std::string dir = m_dir.path().string();
    const std::string modules = kModules;
    // Truncating lets a call for another port replace the earlier configuration whole.
    std::ofstream conf(m_dir / "httpd.conf", std::ios::trunc);
    conf << "ServerRoot " << dir << "\n"
         << "Listen 127.0.0.1:" << port << "\n"
         << "PidFile " << dir << "/apache.pid\n"
         << "DefaultRuntimeDir " << dir << "\n"
         << "ErrorLog " << dir << "/error.log\n"
         << "LogLevel info\n";
    // The -f option replaces the system's configuration, so the modules behind the directives
    // below must be loaded here; Apache rejects a directive it does not know. "alias" becomes
    // "LoadModule alias_module /usr/lib/apache2/modules/mod_alias.so".
    for (const char* module : {"mpm_event", "authn_core", "authn_file", "authz_core", "authz_user",
                               "auth_basic", "auth_digest", "alias"})
        conf << "LoadModule " << module << "_module " << modules << "mod_" << module << ".so\n";
    conf << "User " << kWorkerUser << "\n"
         << "Group " << kWorkerGroup << "\n"
         << "ServerName 127.0.0.1\n"
         << "DocumentRoot " << m_root.string() << "\n"
         << "KeepAlive On\n"
         << "LogFormat \"%{remote}p %>s %u \\\"%r\\\"\" norvane\n"
         << "CustomLog " << dir << "/access.log norvane\n"
         << "<Directory " << m_root.string() << "/basic>\n"
         << "    AuthType Basic\n"
         << "    AuthName " << kRealm << "\n"
         << "    AuthBasicProvider file\n"
         << "    AuthUserFile " << dir << "/basic.users\n"
         << "    Require valid-user\n"
         << "</Directory>\n"
         << "<Directory " << m_root.string() << "/digest>\n"
         << "    AuthType Digest\n"
         << "    AuthName " << kRealm << "\n"
         << "    AuthDigestProvider file\n"
         << "    AuthUserFile " << dir << "/digest.users\n"
         << "    Require valid-user\n"
         << "</Directory>\n"
         << m_options.serverConfig << "\n";
    // Closing flushes the text to disk before the server reads it.
    conf.close();

    // With FOREGROUND Apache does not detach, so the process that was started remains the server
    // and its pid stays good for stop().
    return {kBinary, "-f", (m_dir / "httpd.conf").string(), "-DFOREGROUND"};
}

void ApacheServer::stop() {
    // Covers a second call as well, because m_pid goes back to -1 after the first.
    if (m_pid <= 0)
        return;
    StopServerProcess(m_pid, std::chrono::seconds(5));
    m_pid = -1;
}

std::string ApacheServer::baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(m_port) + "/";
}

void ApacheServer::Publish(const std::string& relativePath, const std::string& bytes) const {
    const fs::path file = m_root / relativePath;
    std::vector<fs::path> missing;
    // Walks up from the file, so the deepest folder is collected first: for "a/b/c.txt" with
    // neither folder there, missing holds a/b and then a. The loop below runs backwards to create
    // a before a/b. Folders that already exist keep their permissions.
    for (fs::path folder = file.parent_path(); folder != m_root && !fs::exists(folder);
         folder = folder.parent_path())
        missing.push_back(folder);
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
        fs::create_directory(*folder);
        fs::permissions(*folder, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    }
    WriteFileBytes(file, bytes);
    MakeReadable(file);
}

std::vector<ApacheServer::LogEntry> ApacheServer::accessLog() const {
    std::vector<LogEntry> entries;
    ForEachAccessLogLine(m_dir / "access.log", [&entries](std::istringstream& fields, std::string request) {
        LogEntry entry;
        // Same order as in LogFormat: a line such as 40312 200 - "GET /A HTTP/1.1" gives port
        // 40312, status 200 and user "-". The request arrives separately.
        fields >> entry.clientPort >> entry.status >> entry.user;
        entry.request = std::move(request);
        entries.push_back(std::move(entry));
    });
    return entries;
}
