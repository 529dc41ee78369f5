// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

// The list as a run's saves keep it from one save to the next: its lines,
// their bytes as a save writes them (every line ended by CR LF), where each
// line starts in those bytes, and which item lines name each path. A save
// finds the lines of its path without going through the whole list, and a
// new date as long as the old one (a date always is) is written over it in
// the bytes; only a line that changes its length has the bytes built again.
class CSavedLines {
public:
    // The lines of a list's bytes as a save keeps them, a NUL being text
    // (SplitSavedLines), and their bytes as a save writes them. Nothing
    // changes when it throws.
    void Split(std::string_view bytes);
    // Takes the lines as they are, as a save builds them from memory.
    void Assign(std::vector<std::string> lines);

    // Gives every item line (all but the first) whose path is path the date
    // text, as a save writes an item; false when no line names the path. A
    // line names the path as a load reads it, up to a NUL.
    bool SetDate(const std::string& path, const std::string& date);
    // The same, each line taking the date of its own number: lines built from
    // memory, where items of one path may hold different dates.
    using DateOfLine = std::function<const std::string&(std::size_t line)>;
    bool SetDates(const std::string& path, const DateOfLine& dateOf);
    // Gives every item line without TAB that is a path in dates its date;
    // false when none is. A line cut at a NUL by a load is no such path.
    bool DateUndatedLines(const std::unordered_map<std::string, std::string>& dates);

    const std::vector<std::string>& lines() const { return m_lines; }
    const std::string& bytes() const { return m_bytes; }

private:
    void FindOffsets();

    std::vector<std::string> m_lines;
    std::string m_bytes;
    std::vector<std::size_t> m_offsets;  // where each line starts in m_bytes
    // Each item line as the hash of the path it names and its number, in
    // that order: 16 bytes a line, not a copy of every path. A date never
    // changes the path a line names.
    std::vector<std::pair<std::size_t, std::size_t>> m_pathHashes;
};
