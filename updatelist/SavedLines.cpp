// SPDX-License-Identifier: MIT
#include "updatelist/SavedLines.h"

#include "updatelist/ListText.h"

#include <algorithm>
#include <cassert>
#include <functional>
#include <utility>

namespace {

// The path a line names as a load reads it: up to its first TAB, and up to
// a NUL, which a load cuts the line at.
std::string_view PathNamedBy(const std::string& line) {
    return std::string_view(line).substr(0, line.find_first_of(std::string_view("\t\0", 2)));
}

}  // namespace

void CSavedLines::Split(std::string_view bytes) {
    std::vector<std::string> lines;
    SplitSavedLines(bytes, lines);
    Assign(std::move(lines));
}

void CSavedLines::Assign(std::vector<std::string> lines) {
    std::vector<std::pair<std::size_t, std::size_t>> pathHashes;
    pathHashes.reserve(lines.size());
    for (std::size_t i = 1; i < lines.size(); ++i)
        pathHashes.emplace_back(std::hash<std::string_view>{}(PathNamedBy(lines[i])), i);
    std::sort(pathHashes.begin(), pathHashes.end());
    std::string built;
    BuildLinesBytes(lines, built);
    m_offsets.reserve(lines.size());
    m_lines = std::move(lines);
    m_bytes = std::move(built);
    m_pathHashes = std::move(pathHashes);
    FindOffsets();
}

bool CSavedLines::SetDate(const std::string& path, const std::string& date) {
    return SetDates(path, [&date](std::size_t) -> const std::string& { return date; });
}

bool CSavedLines::SetDates(const std::string& path, const DateOfLine& dateOf) {
    // The path of an item as a load cuts it.
    assert(path.find_first_of(std::string_view("\t\0", 2)) == std::string::npos);
    const std::size_t hash = std::hash<std::string_view>{}(path);
    auto entry = std::lower_bound(m_pathHashes.begin(), m_pathHashes.end(), std::pair(hash, std::size_t{0}));
    bool found = false;
    bool rebuild = false;
    for (; entry != m_pathHashes.end() && entry->first == hash; ++entry) {
        const std::size_t i = entry->second;
        std::string& line = m_lines[i];
        if (PathNamedBy(line) != path)
            continue;  // another path of the same hash
        found = true;
        const std::size_t oldSize = line.size();
        const std::string& date = dateOf(i);
        assert(date.find('\n') == std::string::npos);
        SetItemLine(line, path, date);
        // Offsets past a line that changed its length no longer hold.
        rebuild = rebuild || line.size() != oldSize;
        if (!rebuild)
            m_bytes.replace(m_offsets[i], oldSize, line);
    }
    if (rebuild) {
        BuildLinesBytes(m_lines, m_bytes);
        FindOffsets();
    }
    return found;
}

bool CSavedLines::DateUndatedLines(const std::unordered_map<std::string, std::string>& dates) {
    if (dates.empty())
        return false;
    bool dated = false;
    for (std::size_t i = 1; i < m_lines.size(); ++i) {
        std::string& line = m_lines[i];
        if (line.find('\t') != std::string::npos)
            continue;
        if (const auto date = dates.find(line); date != dates.end()) {
            // The path stays what it was, so the line keeps its hash.
            line += '\t';
            line += date->second;
            dated = true;
        }
    }
    if (dated) {
        BuildLinesBytes(m_lines, m_bytes);
        FindOffsets();
    }
    return dated;
}

void CSavedLines::FindOffsets() {
    m_offsets.clear();
    std::size_t offset = 0;
    for (const auto& line : m_lines) {
        m_offsets.push_back(offset);
        offset += line.size() + 2;
    }
}
