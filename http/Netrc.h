// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>

// A user name and its password, as sent.
struct Login {
    std::string login;
    std::string password;
};

// The entry of a .netrc text for host, as curl reads the file: the first
// "machine" entry naming host (and, when user is not empty, that login),
// else the "default" entry; a "macdef" runs to the next blank line. Words
// may be quoted ("a b", with \" and \\ inside). Nothing when no entry fits.
std::optional<Login> FindNetrcLogin(std::string_view text, std::string_view host, std::string_view user);
