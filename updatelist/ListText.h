// SPDX-License-Identifier: MIT
#pragma once

#include "updatelist/UpdateItem.h"

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using UpdateItems = std::vector<std::unique_ptr<CUpdateItem>>;

// Splits the list file's bytes into lines the way text-mode reading does:
// an LF ends a line, a CR right before it belongs to the line end and any
// other CR is text; 0x1A ends the data. For a load a NUL cuts its line's
// text, and the rest of that line up to its LF is dropped; for a save, which
// must keep every line it does not change, a NUL is text like any other byte.
class CListLineReader {
public:
    // Fills buffer with up to size bytes and returns their count, 0 at the end
    // of the data. A read failure is thrown.
    using ByteSource = std::function<std::size_t(char* buffer, std::size_t size)>;

    explicit CListLineReader(ByteSource source, bool keepNul = false)
        : m_source(std::move(source)), m_keepNul(keepNul) {}

    // The next line without its line end; false once no line is left.
    bool ReadLine(std::string& line);

private:
    bool Fill();

    ByteSource m_source;
    bool m_keepNul;
    std::array<char, 4096> m_buffer{};
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
    bool m_atEnd = false;
};

// The date text of a line without TAB, from its local path.
using DateTextOf = std::function<std::string(const std::string& path)>;

// The UTF-8 byte-order mark that some editors put at the start of a file.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Reads the first line as the base URL ("" when there is none), without a
// byte-order mark at its start, and appends one item for every further line,
// split at its first TAB. True when the list began with a byte-order mark.
bool ReadListLines(CListLineReader& lines, std::string& baseUrl, UpdateItems& items,
                   const DateTextOf& dateTextOf);

// The bytes as a line reader's source, read from the front.
CListLineReader::ByteSource SourceOfBytes(std::string_view bytes);

// Every line as text, the base URL first; nothing is split or computed.
void ReadAllLines(CListLineReader& lines, std::vector<std::string>& all);
// Every line of the list's bytes as a save keeps them, a NUL being text.
void SplitSavedLines(std::string_view bytes, std::vector<std::string>& all);
// The lines each ended by CR LF, as the file holds them, into bytes.
void BuildLinesBytes(const std::vector<std::string>& lines, std::string& bytes);

// An item's line as a save writes it: the path, then a TAB and the date
// only when there is a date, so that the next load dates the file anew.
void SetItemLine(std::string& line, const std::string& path, const std::string& date);
// The whole list's lines as a save writes them from memory: the base URL,
// after the byte-order mark the load took off it, then one line per item.
void ListLinesOf(bool byteOrderMark, const std::string& baseUrl, const UpdateItems& items,
                 std::vector<std::string>& lines);
