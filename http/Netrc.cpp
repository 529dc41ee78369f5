// SPDX-License-Identifier: MIT
#include "http/Netrc.h"

#include "http/HeaderRules.h"

#include <vector>

namespace {

// Picks the login for a host out of a .netrc text. Words cuts the text into words, ReadEntries
// gathers them into entries in file order, and FindNetrcLogin returns the first entry that fits.
// The text is parsed afresh on each call, and Words holds only a view of it, so the text must stay
// alive meanwhile.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

class Words {
public:
    explicit Words(std::string_view text) : m_text(text) {}

    std::optional<std::string> Next() {
        while (m_at < m_text.size() && IsSpace(m_text[m_at]))
            ++m_at;
        if (m_at >= m_text.size())
            return std::nullopt;
        std::string word;
        if (m_text[m_at] == '"') {
            ++m_at;
            while (m_at < m_text.size() && m_text[m_at] != '"') {
                // An escaped character is taken as it is, so an escaped quote does not end the
                // word; a backslash that ends the text stands for itself.
                if (m_text[m_at] == '\\' && m_at + 1 < m_text.size())
                    ++m_at;
                word += m_text[m_at++];
            }
            // Without a closing quote m_at ends one past the size, which Next and SkipMacro both
            // treat as the end of the text.
            ++m_at;  // the closing quote, if any
            return word;
        }
        while (m_at < m_text.size() && !IsSpace(m_text[m_at]))
            word += m_text[m_at++];
        return word;
    }

    // A macro's body ends at the first empty line.
    void SkipMacro() {
        const std::size_t end = m_text.find("\n\n", m_at);
        m_at = end == std::string_view::npos ? m_text.size() : end + 2;
    }

private:
    std::string_view m_text;
    std::size_t m_at = 0;
};

struct Entry {
    bool isDefault = false;
    std::string machine;
    // Unset means that the entry has no such word, which the search tells apart from an empty
    // value.
    std::optional<std::string> login;
    std::optional<std::string> password;
};

std::vector<Entry> ReadEntries(std::string_view text) {
    std::vector<Entry> entries;
    Words words(text);
    while (auto word = words.Next()) {
        if (*word == "machine") {
            entries.emplace_back();
            entries.back().machine = words.Next().value_or(std::string());
        } else if (*word == "default") {
            entries.emplace_back();
            entries.back().isDefault = true;
        } else if (*word == "macdef") {
            (void)words.Next();
            words.SkipMacro();
        } else if (!entries.empty() && (*word == "login" || *word == "password")) {
            auto& field = *word == "login" ? entries.back().login : entries.back().password;
            field = words.Next().value_or(std::string());
        }
    }
    return entries;
}

}  // namespace

std::optional<Login> FindNetrcLogin(std::string_view text, std::string_view host, std::string_view user) {
    for (const Entry& entry : ReadEntries(text)) {
        if (!entry.isDefault && !EqualsNoCase(entry.machine, host))
            continue;
        // An entry without a login fits any user, and the caller's user then completes the result.
        if (!user.empty() && entry.login && *entry.login != user)
            continue;
        if (!entry.login && !entry.password)
            continue;
        return Login{entry.login.value_or(std::string(user)), entry.password.value_or(std::string())};
    }
    return std::nullopt;
}
