// SPDX-License-Identifier: MIT
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <utility>

// A name we made in a folder, removed again when its owner goes unless kept.
// The folder's descriptor must outlive it.
class CFolderEntry {
public:
    CFolderEntry() = default;
    CFolderEntry(int folder, std::string name) : m_folder(folder), m_name(std::move(name)) {}
    ~CFolderEntry() {
        if (!m_name.empty())
            ::unlinkat(m_folder, m_name.c_str(), 0);
    }
    CFolderEntry(CFolderEntry&& other) noexcept
        : m_folder(other.m_folder), m_name(std::exchange(other.m_name, {})) {}
    CFolderEntry& operator=(CFolderEntry&& other) noexcept {
        std::swap(m_folder, other.m_folder);
        std::swap(m_name, other.m_name);
        return *this;
    }
    CFolderEntry(const CFolderEntry&) = delete;
    CFolderEntry& operator=(const CFolderEntry&) = delete;

    const std::string& name() const { return m_name; }
    explicit operator bool() const { return !m_name.empty(); }
    // The file has taken its place and stays.
    void Keep() { m_name.clear(); }

private:
    int m_folder = -1;
    std::string m_name;
};
