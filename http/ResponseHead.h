// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The answers whose body the run takes: the whole file, or the rest of it.
inline bool BodyIsTaken(long status) {
    return status == 200 || status == 206;
}

// The heads of one exchange, line by line as libcurl hands them to its header
// callback: interim 1xx answers and followed redirects come before the answer
// the caller gets. Says which answer that is, and whether its framing can be
// trusted, apart from the libcurl driver so it can be tested without a server.
class ResponseHead {
public:
    // How the latest head that ended (its blank line came) ended.
    enum class Ending {
        None,      // no head has ended yet
        Interim,   // a status below 200: another answer follows
        Followed,  // a 3xx other than 304 with a Location: libcurl follows it
        // A 401 or 407: libcurl may answer its challenge with the same
        // request again (a stale Digest nonce among others), dropping this
        // answer's body; it is final once its body begins or the exchange ends.
        Challenged,
        Final,  // the answer the caller gets
    };

    // Takes one line, with the status libcurl had read when it handed the
    // line over. A line beginning "HTTP/" starts a new answer; only the
    // latest answer's headers count. False when the transfer must end here
    // because the framing of the head just ended cannot be trusted.
    bool TakeLine(std::string_view line, long status);

    // libcurl ended the transfer on a header value it refuses itself before
    // the final head was in. A final status whose body is not taken
    // (BodyIsTaken) still stands; true when it does.
    bool TakeRefusal();

    // The body of the latest answer began, or the exchange ended: a
    // challenge that was not answered again is the final answer.
    void TakeExchangeGoesOn();

    // The final answer's head is in. Once true it stays true.
    bool FinalIn() const { return m_finalIn; }
    // The answer's end cannot be known, so its connection is not kept. Once
    // true it stays true.
    bool FramingUntrusted() const { return m_framingUntrusted; }
    Ending LastEnding() const { return m_lastEnding; }
    // The status libcurl had read at the latest status line.
    long StatusLineCode() const { return m_statusLineCode; }
    // The latest answer came in a content coding (gzip, deflate).
    bool BodyDecoded() const;
    // The length the Content-Length fields of the latest answer agree on;
    // nothing without one. It frames the body only while InvalidLength()
    // holds nothing.
    std::optional<std::int64_t> ContentLength() const { return m_contentLength; }
    // The latest answer has a Transfer-Encoding field, whatever its value.
    bool HasTransferEncoding() const { return m_sawTransferEncoding; }
    // The first Content-Length value of the latest answer that was refused,
    // its control bytes masked for the log.
    const std::optional<std::string>& InvalidLength() const { return m_invalidLength; }
    // The first value of a header of the latest answer, as received without
    // the spaces around it. A value folded onto further lines (a line that
    // begins with a space or TAB continues the one before) is unfolded, each
    // fold becoming one space, as a client must before reading it.
    std::optional<std::string> Value(std::string_view name) const;
    // Every value of a header of the latest answer, joined by ", ": the one
    // list that repeated fields make.
    std::optional<std::string> Values(std::string_view name) const;

private:
    bool TakeHeadEnd(long status);
    void TakeField(std::string_view line);
    void TakeContinuation(std::string_view line);

    std::vector<std::pair<std::string, std::string>> m_headers;
    std::optional<std::int64_t> m_contentLength;
    std::optional<std::string> m_invalidLength;
    long m_statusLineCode = 0;
    Ending m_lastEnding = Ending::None;
    bool m_sawLocation = false;
    bool m_sawTransferEncoding = false;
    bool m_lastLineWasField = false;  // a continuation line adds to that field
    bool m_finalIn = false;
    bool m_framingUntrusted = false;
};
