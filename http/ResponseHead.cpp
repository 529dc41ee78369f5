// SPDX-License-Identifier: MIT
#include "http/ResponseHead.h"

#include "http/HeaderRules.h"

bool ResponseHead::TakeLine(std::string_view line, long status) {
    if (line.substr(0, 5) == "HTTP/") {
        // A new answer (after a 1xx, a redirect's target): only the last one counts.
        m_headers.clear();
        m_sawLocation = false;
        m_bodyDecoded = false;
        m_contentLength.reset();
        m_invalidLength.reset();
        m_statusLineCode = status;
        return true;
    }
    if (TrimHeaderSpace(line).empty())
        return TakeHeadEnd(status);
    TakeField(line);
    return true;
}

bool ResponseHead::TakeHeadEnd(long status) {
    const bool followed = status >= 300 && status < 400 && status != 304 && m_sawLocation;
    const bool isFinal = status >= 200 && !followed;
    m_lastEnding = isFinal ? Ending::Final : followed ? Ending::Followed : Ending::Interim;
    if (m_invalidLength) {
        // Only a 200's body is taken, so only there does untrusted framing
        // fail the exchange; any other final answer is handed over with its
        // status, and ending the transfer here closes the connection.
        m_framingUntrusted = true;
        if (isFinal && status != 200)
            m_finalIn = true;
        return false;
    }
    if (isFinal)
        m_finalIn = true;
    return true;
}

void ResponseHead::TakeField(std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return;
    const std::string_view name = TrimHeaderSpace(line.substr(0, colon));
    const std::string_view value = TrimHeaderSpace(line.substr(colon + 1));
    m_headers.emplace_back(std::string(name), std::string(value));
    if (EqualsNoCase(name, "Location"))
        m_sawLocation = true;
    if (EqualsNoCase(name, "Content-Encoding") && NamesACoding(value))
        m_bodyDecoded = true;
    if (EqualsNoCase(name, "Content-Length") && !m_invalidLength &&
        !TakeContentLengthField(value, m_contentLength)) {
        // Shown in the log: control bytes from the server never reach a terminal.
        m_invalidLength = MaskControlBytes(value);
    }
}

bool ResponseHead::TakeRefusal() {
    if (m_finalIn || m_statusLineCode < 200 || m_statusLineCode == 200)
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
