// SPDX-License-Identifier: MIT
#include "delta/RangeAnswerReader.h"

#include "delta/DeltaRefused.h"

#include <algorithm>
#include <charconv>
#include <utility>

namespace {

// Checks an HTTP answer to a request for byte ranges as it arrives, and passes the file's bytes to
// the sink with their offsets. The constructor decides from the header values whether the body is
// one plain range or a multipart one. Feed then counts off a range's bytes in bulk, and takes what
// stands between parts a byte at a time through the delimiter, the rest of its line and the part's
// header; StartPart holds each part against the next range asked. Pieces are passed on before the
// body is complete, so only Finish tells whether it ended short.
[[noreturn]] void Refuse(const std::string& reason) {
    throw DeltaRefused("answer to the ranges: " + reason);
}

bool TakeNumber(std::string_view& text, std::int64_t& number) {
    // from_chars would accept a minus sign, so a digit must come first. On success the number is
    // cut from the front of text, which lets calls be chained; on failure, overflow included, text
    // stays as it was.
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return false;
    const auto [at, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc())
        return false;
    text.remove_prefix(static_cast<std::size_t>(at - text.data()));
    return true;
}

bool TakeChar(std::string_view& text, char c) {
    if (!text.starts_with(c))
        return false;
    text.remove_prefix(1);
    return true;
}

char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool SameLetters(std::string_view a, std::string_view b) {
    // Header names and media types are compared without regard to case; only ASCII letters are
    // folded, whatever the locale.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool IsBoundaryChar(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

std::string Describe(const ByteRange& range) {
    return std::to_string(range.first) + "-" + std::to_string(range.last);
}

}  // namespace

std::optional<PartRange> ParsePartRange(std::string_view value) {
    PartRange parsed;
    if (!value.starts_with("bytes "))
        return std::nullopt;
    value.remove_prefix(6);
    // "bytes 0-499/1234" gives 0, 499 and 1234. A "*" in place of the range or the length is
    // refused, since each must be a number.
    if (!TakeNumber(value, parsed.range.first) || !TakeChar(value, '-') ||
        !TakeNumber(value, parsed.range.last) || !TakeChar(value, '/') ||
        !TakeNumber(value, parsed.complete) || !value.empty())
        return std::nullopt;
    // The last position is inclusive, so it must lie below the length: of 1234 bytes, 1233 is the
    // highest allowed.
    if (parsed.range.first > parsed.range.last || parsed.range.last >= parsed.complete)
        return std::nullopt;
    return parsed;
}

std::optional<std::string> ByteRangesBoundary(std::string_view contentType) {
    const auto semicolon = contentType.find(';');
    if (!SameLetters(Trimmed(contentType.substr(0, semicolon)), "multipart/byteranges"))
        return std::nullopt;
    std::optional<std::string> boundary;
    std::string_view rest = semicolon == std::string_view::npos ? "" : contentType.substr(semicolon + 1);
    // Each pass takes one name=value and the semicolon after it, so parameters other than the
    // boundary are parsed and dropped.
    while (!Trimmed(rest).empty()) {
        rest = Trimmed(rest);
        const auto equals = rest.find('=');
        if (equals == std::string_view::npos)
            return std::nullopt;
        const std::string_view name = Trimmed(rest.substr(0, equals));
        rest.remove_prefix(equals + 1);
        std::string value;
        if (rest.starts_with('"')) {
            // Within quotes a semicolon is part of the value, and a backslash makes the next
            // character literal, even a quote.
            std::size_t at = 1;
            for (; at < rest.size() && rest[at] != '"'; ++at) {
                if (rest[at] == '\\' && at + 1 < rest.size())
                    ++at;
                value += rest[at];
            }
            // The text ran out before the closing quote.
            if (at >= rest.size())
                return std::nullopt;
            rest.remove_prefix(at + 1);
        } else {
            const auto end = std::min(rest.find(';'), rest.size());
            value = Trimmed(rest.substr(0, end));
            rest.remove_prefix(end);
        }
        rest = Trimmed(rest);
        if (!rest.empty() && !TakeChar(rest, ';'))
            return std::nullopt;
        if (SameLetters(name, "boundary")) {
            // With two boundaries there is no telling which one the body uses.
            if (boundary)
                return std::nullopt;
            boundary = std::move(value);
        }
    }
    // The characters, the 70 at most and the ban on a blank at the end are MIME's rules for a
    // boundary. The limit also keeps the delimiter short, which is built anew for each byte
    // compared.
    if (!boundary || boundary->empty() || boundary->size() > 70 || boundary->back() == ' ' ||
        !std::all_of(boundary->begin(), boundary->end(), IsBoundaryChar))
        return std::nullopt;
    return boundary;
}

RangeAnswerReader::RangeAnswerReader(std::vector<ByteRange> asked, std::int64_t completeLength,
                                     std::string_view contentType, std::string_view contentRange,
                                     PieceSink sink)
    : m_asked(std::move(asked)), m_complete(completeLength), m_sink(std::move(sink)) {
    // The checks below use the first and the last range asked, which an empty list does not have.
    if (m_asked.empty())
        Refuse("no range was asked");
    if (auto boundary = ByteRangesBoundary(contentType)) {
        if (!contentRange.empty())
            Refuse("a multipart answer with a Content-Range of its own");
        m_boundary = std::move(*boundary);
        m_state = State::opening;
        return;
    }
    // ByteRangesBoundary gives nothing both for another type and for a bad boundary; this tells
    // the second case apart, so that it is not taken for a single range.
    if (SameLetters(Trimmed(contentType.substr(0, contentType.find(';'))), "multipart/byteranges"))
        Refuse("a multipart answer without a usable boundary: \"" + std::string(contentType) + "\"");
    const auto range = ParsePartRange(contentRange);
    if (!range)
        Refuse("Content-Range \"" + std::string(contentRange) + "\" is not a range of bytes");
    if (range->complete != m_complete)
        Refuse("the file is " + std::to_string(range->complete) + " bytes, not " +
               std::to_string(m_complete));
    // One range in place of several: it must hold them all.
    const bool asAsked = m_asked.size() == 1 && range->range == m_asked.front();
    // Looks at the two ends only, which relies on asked being in ascending order. For 0-99 and
    // 500-599, an answer of 0-599 is taken, and the sink then also gets the bytes between them.
    const bool spansAll =
        range->range.first <= m_asked.front().first && range->range.last >= m_asked.back().last;
    if (!asAsked && !spansAll)
        Refuse("the range " + Describe(range->range) + " is not the one asked");
    m_state = State::single;
    m_offset = range->range.first;
    m_remaining = range->range.Length();
}

void RangeAnswerReader::Feed(std::span<const char> bytes) {
    while (!bytes.empty()) {
        if (m_state == State::data || m_state == State::single) {
            // Only a single range can get here with nothing left, as a part leaves the data state
            // with its last byte.
            if (m_remaining == 0)
                Refuse("more bytes than the range asked");
            const auto take = static_cast<std::size_t>(
                std::min<std::int64_t>(m_remaining, static_cast<std::int64_t>(bytes.size())));
            // A piece is what this call brought of the range, so one range may reach the sink in
            // several pieces, in order and without gaps.
            m_sink(m_offset, bytes.first(take));
            m_offset += static_cast<std::int64_t>(take);
            m_remaining -= static_cast<std::int64_t>(take);
            bytes = bytes.subspan(take);
            // A part ends by count, not by a search for the boundary, so file bytes that look like
            // a delimiter are passed on as data. A single range keeps its state, where Finish
            // looks at m_remaining.
            if (m_remaining == 0 && m_state == State::data)
                m_state = State::afterData;
            continue;
        }
        // Whatever follows the closing delimiter is ignored.
        if (m_state == State::epilogue)
            return;
        const char c = bytes.front();
        bytes = bytes.subspan(1);
        switch (m_state) {
        case State::opening:
        case State::afterData:
            TakeDelimiterByte(c);
            break;
        case State::afterDelimiter:
            TakeAfterDelimiterByte(c);
            break;
        case State::partHeader:
            TakePartHeaderByte(c);
            break;
        default:
            break;
        }
    }
}

// The delimiter: "--" and the boundary, after a line break that ends the
// part before it (or, before the first part, an optional one).
void RangeAnswerReader::TakeDelimiterByte(char c) {
    m_pending += c;
    const std::string delimiter = "\r\n--" + m_boundary;
    // With the boundary "abc", the body may open with "--abc" or with a line break and "--abc";
    // its first byte decides which. After a part's data the line break is required.
    const bool optionalBreak = m_state == State::opening && m_pending.starts_with('-');
    const std::string_view expected = optionalBreak ? std::string_view(delimiter).substr(2) : delimiter;
    // Compared at each byte, so the first wrong one is refused and m_pending never outgrows the
    // delimiter. Text ahead of the first part is refused as well.
    if (!expected.starts_with(m_pending))
        Refuse("a part does not begin with the boundary");
    if (m_pending.size() == expected.size()) {
        m_pending.clear();
        m_state = State::afterDelimiter;
    }
}

// After a delimiter: "--" closes the body, or blanks and a line break open
// the next part's header.
void RangeAnswerReader::TakeAfterDelimiterByte(char c) {
    m_pending += c;
    if (m_pending == "--") {
        // m_nextPart counts the parts begun, and a delimiter is only looked for once a part's data
        // is complete, so equality means that every range came in full.
        if (m_nextPart != m_asked.size())
            Refuse("the body ends after " + std::to_string(m_nextPart) + " of " +
                   std::to_string(m_asked.size()) + " ranges");
        m_pending.clear();
        m_state = State::epilogue;
        return;
    }
    // One dash may be the first half of the closing "--", so the next byte decides.
    if (m_pending == "-")
        return;
    if (c == ' ' || c == '\t' || c == '\r') {
        // A carriage return may only be the last byte so far, as a line feed must follow it.
        // Without one, find gives npos, which is never the smaller. The limit of 64 bounds a line
        // of endless blanks.
        if (m_pending.size() > 64 || m_pending.find('\r') < m_pending.size() - 1)
            Refuse("a boundary line is malformed");
        return;
    }
    if (c != '\n' || !m_pending.ends_with("\r\n"))
        Refuse("a boundary line is malformed");
    // Refused before the part's header is read, so m_nextPart is a valid index when StartPart uses
    // it.
    if (m_nextPart == m_asked.size())
        Refuse("more parts than the " + std::to_string(m_asked.size()) + " ranges asked");
    m_pending.clear();
    m_state = State::partHeader;
}

void RangeAnswerReader::TakePartHeaderByte(char c) {
    m_pending += c;
    if (m_pending.size() > kMaxPartHeader)
        Refuse("a part's header is longer than " + std::to_string(kMaxPartHeader) + " bytes");
    if (!m_pending.ends_with("\r\n"))
        return;
    // The header ends at an empty line. One that begins with it has no fields, and is then refused
    // for want of a Content-Range.
    if (m_pending != "\r\n" && !m_pending.ends_with("\r\n\r\n"))
        return;
    std::optional<PartRange> range;
    std::string_view lines(m_pending);
    while (!lines.empty()) {
        // m_pending ends with a line break here, so one is found for every line and end + 2 stays
        // within the text.
        const auto end = lines.find("\r\n");
        const std::string_view line = lines.substr(0, end);
        lines.remove_prefix(end + 2);
        if (line.empty())
            break;
        const auto colon = line.find(':');
        // A carriage return or line feed on its own would make it unclear where the line ends.
        if (colon == std::string_view::npos || colon == 0 || line.find('\r') != std::string_view::npos ||
            line.find('\n') != std::string_view::npos)
            Refuse("a part's header line is malformed");
        // Other fields, such as Content-Type, are skipped, but must still have the form of a
        // header line.
        if (!SameLetters(line.substr(0, colon), "Content-Range"))
            continue;
        if (range)
            Refuse("a part has two Content-Range lines");
        range = ParsePartRange(Trimmed(line.substr(colon + 1)));
        if (!range)
            Refuse("a part's Content-Range is not a range of bytes");
    }
    if (!range)
        Refuse("a part has no Content-Range");
    StartPart(*range);
}

void RangeAnswerReader::StartPart(const PartRange& part) {
    if (part.complete != m_complete)
        Refuse("the file is " + std::to_string(part.complete) + " bytes, not " + std::to_string(m_complete));
    const ByteRange& asked = m_asked[m_nextPart];
    // Stricter than for a single range: parts must be the ranges asked, one for one and in that
    // order, neither merged nor widened.
    if (part.range != asked)
        Refuse("the part " + Describe(part.range) + " is not the range asked next, " + Describe(asked));
    ++m_nextPart;
    m_pending.clear();
    m_offset = part.range.first;
    m_remaining = part.range.Length();
    m_state = State::data;
}

void RangeAnswerReader::Finish() const {
    // A multipart body needs its closing delimiter: one that stops right after the last part's
    // data counts as short, though the sink has every byte by then.
    if (m_state == State::single ? m_remaining != 0 : m_state != State::epilogue)
        Refuse("the body ended short");
}
