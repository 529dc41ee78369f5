// SPDX-License-Identifier: MIT
#include "updatelist/ListText.h"

#include <algorithm>
#include <cassert>

// Turns the list's bytes into lines and items, and lines or items back into bytes. ReadLine takes
// bytes one at a time and calls Fill only once the buffer is used up; the reading and splitting
// functions below loop over it until it returns false. A reader goes through its source once:
// after the end of the data, m_atEnd stays set and the source isn't asked again.
bool CListLineReader::Fill() {
    if (m_atEnd)
        return false;
    m_pos = 0;
    // A source that reports more than it was given room for can't push m_end past the buffer.
    m_end = std::min(m_source(m_buffer.data(), m_buffer.size()), m_buffer.size());
    if (m_end == 0)
        m_atEnd = true;
    return m_end > 0;
}

bool CListLineReader::ReadLine(std::string& line) {
    line.clear();
    bool any = false;        // the line holds at least one byte of data
    bool cut = false;        // a NUL was met: the rest of the line is dropped
    bool pendingCr = false;  // a CR that belongs to the line end if an LF follows
    const auto keep = [&](char c) {
        if (!cut)
            line.push_back(c);
    };
    // The bytes not yet taken are m_buffer[m_pos, m_end).
    assert(m_pos <= m_end && m_end <= m_buffer.size());
    // The flags outlive a refill, so a CR that ends one buffer still pairs with an LF that starts
    // the next.
    while (m_pos < m_end || Fill()) {
        const char c = m_buffer[m_pos++];
        if (c == '\x1A') {
            m_atEnd = true;
            // Dropping the buffered rest makes later calls return false too; text before the 0x1A
            // on this line is still returned.
            m_pos = m_end;
            break;
        }
        any = true;
        if (c == '\n')
            return true;
        // "a\r\r\n" gives "a\r": the second CR proves the first to be text, and the LF takes the
        // second.
        if (pendingCr) {
            keep('\r');
            pendingCr = false;
        }
        if (c == '\r')
            pendingCr = true;
        else if (c == '\0' && !m_keepNul)
            cut = true;
        else
            keep(c);
    }
    if (pendingCr)
        keep('\r');
    // "a\n" is one line, with no empty one after it, while "a\n\n" is two.
    return any;
}

bool ReadListLines(CListLineReader& lines, std::string& baseUrl, UpdateItems& items,
                   const DateTextOf& dateTextOf) {
    std::string line;
    baseUrl.clear();
    if (!lines.ReadLine(line))
        return false;
    // A list saved by an editor that marks UTF-8 would otherwise have a base
    // URL that no server part can be split from.
    const bool byteOrderMark = line.starts_with(kByteOrderMark);
    baseUrl = byteOrderMark ? line.substr(kByteOrderMark.size()) : line;
    while (lines.ReadLine(line)) {
        auto item = std::make_unique<CUpdateItem>();
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            item->m_strPath = line;
            item->m_strDate = dateTextOf(line);
        } else {
            item->m_strPath = line.substr(0, tab);
            // Later TABs stay in the date, and "a\t" gives an empty date without asking
            // dateTextOf.
            item->m_strDate = line.substr(tab + 1);
        }
        items.push_back(std::move(item));
    }
    return byteOrderMark;
}

void ReadAllLines(CListLineReader& lines, std::vector<std::string>& all) {
    all.clear();
    std::string line;
    while (lines.ReadLine(line))
        all.push_back(line);
}

CListLineReader::ByteSource SourceOfBytes(std::string_view bytes) {
    // Only the view is held and shortened, so the bytes themselves must outlive the reader.
    return [bytes](char* buffer, std::size_t size) mutable {
        const std::size_t count = bytes.copy(buffer, size);
        bytes.remove_prefix(count);
        return count;
    };
}

void SplitSavedLines(std::string_view bytes, std::vector<std::string>& all) {
    CListLineReader lines(SourceOfBytes(bytes), true);
    ReadAllLines(lines, all);
}

void BuildLinesBytes(const std::vector<std::string>& lines, std::string& bytes) {
    bytes.clear();
    for (const auto& line : lines) {
        bytes += line;
        // The last line gets its CR LF even if the file had none; CSavedLines::FindOffsets counts
        // on these two bytes per line.
        bytes += "\r\n";
    }
}

void SetItemLine(std::string& line, const std::string& path, const std::string& date) {
    line.assign(path);
    if (!date.empty()) {
        line += '\t';
        line += date;
    }
}

void ListLinesOf(bool byteOrderMark, const std::string& baseUrl, const UpdateItems& items,
                 std::vector<std::string>& lines) {
    // Item i goes to line i + 1, which CUpdateList::TakeLinesFromMemory relies on to find a line's
    // date.
    lines.resize(items.size() + 1);
    lines[0].assign(byteOrderMark ? kByteOrderMark : std::string_view());
    lines[0] += baseUrl;
    for (std::size_t i = 0; i < items.size(); ++i)
        SetItemLine(lines[i + 1], items[i]->m_strPath, items[i]->m_strDate);
}
