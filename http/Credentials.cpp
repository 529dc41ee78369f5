// SPDX-License-Identifier: MIT
#include "http/Credentials.h"

#include "http/CurlHandles.h"
#include "platform/UniqueFd.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace {

// Larger than any .netrc a person writes; more is not read.
constexpr std::size_t kLongestNetrc = 1024 * 1024;

// The length comes from libcurl, so a decoded %00 stays inside the string instead of ending it.
// Text that libcurl cannot decode is returned as it came.
std::string Unescape(const std::string& text) {
    int length = 0;
    const CurlText decoded(curl_easy_unescape(nullptr, text.c_str(), static_cast<int>(text.size()), &length));
    return decoded ? std::string(decoded.get(), static_cast<std::size_t>(length)) : text;
}

// "" when the file is missing or cannot be read.
std::string ReadNetrc(const EnvironmentLookup& environment) {
    const char* home = environment("HOME");
    if (!home || !*home)
        return {};
    const std::string path = std::string(home) + "/.netrc";
    // O_NONBLOCK keeps the open from hanging when the path is a FIFO without a writer, and
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0)
        return {};
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        // The chunk that would pass the limit is dropped whole.
        if (n <= 0 || text.size() + static_cast<std::size_t>(n) > kLongestNetrc)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

}  // namespace

std::optional<Login> CredentialsFor(const CrackedUrl& server, const EnvironmentLookup& environment) {
    const std::string user = Unescape(server.user);
    // A password in the URL settles the login before .netrc is opened.
    if (!server.password.empty())
        return Login{user, Unescape(server.password)};
    if (auto fromNetrc = FindNetrcLogin(ReadNetrc(environment), server.host, user))
        return fromNetrc;
    // Reached only when .netrc gave no login: a user part without a password is still offered,
    // with an empty one.
    if (server.HasUserPart())
        return Login{user, std::string()};
    return std::nullopt;
}
