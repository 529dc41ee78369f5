// SPDX-License-Identifier: MIT
#include "update/RunHints.h"

#include "failure/FailureText.h"
#include "platform/FilePaths.h"
#include "platform/UniqueFd.h"
#include "platform/WorkingFolder.h"
#include "update/MissingList.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

// libcurl's codes for TLS that could not be set up or a certificate that
// could not be verified.
constexpr unsigned kSslConnectError = 35;
constexpr unsigned kSslCertProblem = 58;
constexpr unsigned kPeerFailedVerification = 60;
constexpr unsigned kSslCaCertBadFile = 77;
constexpr unsigned kSslIssuerError = 83;

std::string Mode(mode_t mode) {
    std::array<char, 8> text{};
    std::snprintf(text.data(), text.size(), "%04o", static_cast<unsigned>(mode & 07777));
    return text.data();
}

std::string UserName(uid_t uid) {
    std::array<char, 4096> buffer{};
    struct passwd user {};
    struct passwd* found = nullptr;
    std::string id = "uid " + std::to_string(uid);
    if (::getpwuid_r(uid, &user, buffer.data(), buffer.size(), &found) != 0 || !found)
        return id;
    return std::string(user.pw_name) + " (" + id + ")";
}

bool HasAcl(const std::string& path) {
    return ::lgetxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) > 0;
}

// Why a regular list file is refused, or "" when its owner and mode pass.
std::string WhyFileRefused(const std::string& name, const struct stat& status) {
    if (status.st_uid != ::geteuid())
        return name + " belongs to " + UserName(status.st_uid) + ", not to " + UserName(::geteuid()) +
               ", and is read only from its own user; make a copy of your own: cp " + name + " " + name +
               ".mine && mv -f " + name + ".mine " + name;
    const UniqueFd file(::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file && IsSafeFile(file.get(), status))
        return std::string();
    std::string why = name + " may be written by others (mode " + Mode(status.st_mode) + ")";
    if (HasAcl(name))
        why += " and has an ACL (getfacl " + name + ")";
    why += "; only a list no one else may change is read: chmod go-w " + name;
    if (HasAcl(name))
        why += " && setfacl -b " + name;
    return why;
}

std::string WhyFolderRefused() {
    const UniqueFd fd(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat folder {};
    if (!fd || ::fstat(fd.get(), &folder) != 0 || IsSafeFolder(fd.get(), folder))
        return std::string();
    const std::string name = WorkingFolderName();
    if (folder.st_uid != ::geteuid() && folder.st_uid != 0)
        return "the folder " + name + " belongs to " + UserName(folder.st_uid) +
               ", who could change the list; keep the list in a folder of your own";
    return "the folder " + name + " may be changed by others (mode " + Mode(folder.st_mode) +
           "); only a list in a folder no one else may change is read: chmod go-w " + name;
}

}  // namespace

std::string WaitingNote() {
    return "Waiting for another update in this folder to finish...";
}

std::string ResumeNote(std::int64_t from) {
    return "continuing the cut download at byte " + std::to_string(from);
}

std::string PartKeptHint(std::int64_t length) {
    return "the part is kept; the next run continues at byte " + std::to_string(length);
}

std::string NoControlFileNote(const std::string& name, const std::string& why) {
    return "no control file " + name + ".zsync on the server (" + why + "): " + name + " comes whole";
}

std::string ControlFileUnusableNote(const std::string& name, const std::string& why) {
    return "the control file " + name + ".zsync cannot be used (" + why + "): " + name + " comes whole";
}

std::string DeltaNote(const std::string& name, std::int64_t toFetch, std::int64_t length) {
    return "delta update of " + name + ": " + std::to_string(toFetch) + " of its " + std::to_string(length) +
           " bytes to fetch, the rest taken from the local file";
}

std::string DeltaRefusedNote(const std::string& name, const std::string& why) {
    return "the delta update of " + name + " was refused (" + why + "): " + name +
           " is fetched again, whole; nothing of the delta was installed";
}

std::string UrlAskedFor(const CrackedUrl& server, const std::string& target) {
    const bool defaultPort = server.port == (server.scheme == "https" ? 443 : 80);
    std::string url = server.scheme;
    url.append("://").append(server.host);
    if (!defaultPort)
        url.append(":").append(std::to_string(server.port));
    return url.append(target);
}

std::vector<std::string> StatusHints(const StatusHintInput& input) {
    const std::string url = UrlAskedFor(input.server, input.target);
    if (input.status == 401) {
        const std::string source = input.server.HasUserPart() ? "the base URL's user part" : "~/.netrc";
        if (input.credentialsSent)
            return {url + " refused the credentials sent, taken from " + source +
                    "; check the user name and password there"};
        if (input.credentialsKnown)
            return {url + " asks for credentials without naming Basic or Digest, so those from " + source +
                    " were not sent"};
        return {url +
                " asks for credentials and none were sent; give them in the base URL "
                "(https://user:password@host/...) or in a line for " +
                input.server.host + " in ~/.netrc"};
    }
    if (input.status == 404 && !input.baseUrlSlashTold && !input.server.path.ends_with('/')) {
        input.baseUrlSlashTold = true;
        return {"the base URL does not end in '/', so " + input.path + " was asked for as " + url};
    }
    return {"asked for " + url};
}

std::string BadBaseUrlHint(const std::string& baseUrl) {
    return "the first line of norvane.ini must be an http:// or https:// URL; it reads '" +
           WithoutUrlUserParts(baseUrl) + "'";
}

std::string TlsHint(unsigned curlCode, const EnvironmentLookup& environment) {
    switch (curlCode) {
    case kSslConnectError:
    case kSslCertProblem:
    case kPeerFailedVerification:
    case kSslCaCertBadFile:
    case kSslIssuerError:
        break;
    default:
        return std::string();
    }
    std::string set;
    for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR"}) {
        if (const char* value = environment(name); value && *value)
            set.append(set.empty() ? "" : ", ").append(name).append("=").append(value);
    }
    return "the server's certificate is checked against the system's CAs, or a bundle named by "
           "CURL_CA_BUNDLE or SSL_CERT_FILE and a folder named by SSL_CERT_DIR; " +
           (set.empty() ? std::string("none of these is set") : "set: " + set);
}

std::vector<std::string> ListHints(const std::string& listName) {
    std::vector<std::string> hints{listName + " was looked for in " + WorkingFolderName()};
    std::error_code error;
    if (std::filesystem::status(listName, error).type() == std::filesystem::file_type::not_found) {
        hints.emplace_back(kHowToWriteAList);
        return hints;
    }
    struct stat status {};
    if (::lstat(listName.c_str(), &status) != 0)
        return hints;
    std::string why;
    if (S_ISDIR(status.st_mode))
        why = listName + " is a folder; the list must be a file";
    else if (S_ISREG(status.st_mode))
        why = WhyFileRefused(listName, status);
    if (why.empty())
        why = WhyFolderRefused();
    if (!why.empty())
        hints.push_back(std::move(why));
    return hints;
}
