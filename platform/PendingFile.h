// SPDX-License-Identifier: MIT
#pragma once

#include <unistd.h>

#include <string>
#include <utility>

// A new file that is removed again when its owner goes, unless kept.
class CPendingFile {
public:
    CPendingFile() = default;
    explicit CPendingFile(std::string path) : m_path(std::move(path)) {}
    ~CPendingFile() {
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }
    CPendingFile(CPendingFile&& other) noexcept : m_path(std::exchange(other.m_path, {})) {}
    CPendingFile& operator=(CPendingFile&& other) noexcept {
        std::swap(m_path, other.m_path);
        return *this;
    }
    CPendingFile(const CPendingFile&) = delete;
    CPendingFile& operator=(const CPendingFile&) = delete;

    const std::string& path() const { return m_path; }
    explicit operator bool() const { return !m_path.empty(); }
    // The file has taken its place and stays.
    void Keep() { m_path.clear(); }

private:
    std::string m_path;
};
