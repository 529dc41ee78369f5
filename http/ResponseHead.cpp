// SPDX-License-Identifier: MIT
#include "http/ResponseHead.h"

#include "http/HeaderRules.h"

bool ResponseHead::TakeLine(std::string_view line, long status) {
    if (line.substr(0, 5) == "HTTP/") {
        // A new answer (after a 1xx, a redirect's target): only the last one counts.
        m_headers.clear();
        m_sawLocation = false;
        m_sawTransferEncoding = false;
        m_lastLineWasField = false;
        m_contentLength.reset();
        m_invalidLength.reset();
        m_statusLineCode = status;
        return true;
    }
    if (TrimHeaderSpace(line).empty())
        return TakeHeadEnd(status);
    if (line.front() == ' ' || line.front() == '\t')
        TakeContinuation(line);
    else
        TakeField(line);
    return true;
}

bool ResponseHead::TakeHeadEnd(long status) {
    const bool followed = status >= 300 && status < 400 && status != 304 && m_sawLocation;
    const bool challenged = status == 401 || status == 407;
    const bool isFinal = status >= 200 && !followed;
    m_lastEnding = !isFinal     ? (followed ? Ending::Followed : Ending::Interim)
                   : challenged ? Ending::Challenged
                                : Ending::Final;
    if (m_invalidLength) {
        // Only a 200's or a 206's body is taken, so only there does untrusted
        // framing fail the exchange; any other final answer is handed over
        // with its status, and ending the transfer here closes the connection.
        m_framingUntrusted = true;
        if (isFinal && !BodyIsTaken(status))
            m_finalIn = true;
        return false;
    }
    if (isFinal && !challenged)
        m_finalIn = true;
    return true;
}

void ResponseHead::TakeExchangeGoesOn() {
    if (m_lastEnding == Ending::Challenged)
        m_finalIn = true;
}

void ResponseHead::TakeField(std::string_view line) {
    const auto colon = line.find(':');
    m_lastLineWasField = colon != std::string_view::npos;
    if (colon == std::string_view::npos)
        return;
    const std::string_view name = TrimHeaderSpace(line.substr(0, colon));
    const std::string_view value = TrimHeaderSpace(line.substr(colon + 1));
    m_headers.emplace_back(std::string(name), std::string(value));
    if (EqualsNoCase(name, "Location"))
        m_sawLocation = true;
    if (EqualsNoCase(name, "Transfer-Encoding"))
        m_sawTransferEncoding = true;
    if (EqualsNoCase(name, "Content-Length") && !m_invalidLength &&
        !TakeContentLengthField(value, m_contentLength)) {
        // Shown in the log: control bytes from the server never reach a terminal.
        m_invalidLength = MaskControlBytes(value);
    }
}

void ResponseHead::TakeContinuation(std::string_view line) {
    // Right after the status line there is no field to continue: such a line
    // is dropped, as one without a colon is.
    if (!m_lastLineWasField)
        return;
    auto& [name, value] = m_headers.back();
    const std::string_view more = TrimHeaderSpace(line);
    if (!value.empty() && !more.empty())
        value += ' ';
    value += more;
    // libcurl read the length from the first line alone, so a folded one
    // would frame the body differently from what it says.
    if (EqualsNoCase(name, "Content-Length") && !m_invalidLength)
        m_invalidLength = MaskControlBytes(value);
}

bool ResponseHead::BodyDecoded() const {
    const auto codings = Values("Content-Encoding");
    return codings && NamesACoding(*codings);
}

bool ResponseHead::TakeRefusal() {
    if (m_finalIn || m_statusLineCode < 200 || BodyIsTaken(m_statusLineCode))
        return false;
    m_finalIn = true;
    m_framingUntrusted = true;
    return true;
}

std::optional<std::string> ResponseHead::Value(std::string_view name) const {
    for (const auto& [field, value] : m_headers)
        if (EqualsNoCase(field, name))
            return value;
    return std::nullopt;
}

std::optional<std::string> ResponseHead::Values(std::string_view name) const {
    std::optional<std::string> values;
    for (const auto& [field, value] : m_headers) {
        if (!EqualsNoCase(field, name))
            continue;
        if (values)
            *values += ", ";
        else
            values.emplace();
        *values += value;
    }
    return values;
}
