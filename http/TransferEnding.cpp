// SPDX-License-Identifier: MIT
#include "http/TransferEnding.h"

#include "failure/AnswerFaults.h"

namespace {

// libcurl takes no header line longer than this (CURL_MAX_HTTP_HEADER) and
// says only "Out of memory" when one comes.
constexpr const char* kLongestHeaderLine = "102400";

// Failures that mean no connection was made at all, not that a server
// misbehaved once it answered.
bool MeansNotReached(CURLcode code) {
    return code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY ||
           code == CURLE_COULDNT_CONNECT || code == CURLE_OPERATION_TIMEDOUT;
}

// Failures of the connection itself once made: cut, reset, silent past the
// idle time. Another try later may well get the whole answer.
bool MeansConnectionLost(CURLcode code) {
    return code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR || code == CURLE_SEND_ERROR ||
           code == CURLE_OPERATION_TIMEDOUT || code == CURLE_GOT_NOTHING;
}

}  // namespace

TransferEnd ClassifyEnd(const TransferFacts& facts) {
    TransferEnd end{facts.result, facts.result == CURLE_OK ? std::string() : facts.clientText,
                    EndCause::none};
    // A head libcurl could not parse (a length it refuses itself among
    // others) is the answer's fault.
    bool answerRefused = facts.result == CURLE_WEIRD_SERVER_REPLY;
    if (facts.downgradeRefused) {
        end.text = CInternetException::RedirectToHttpRefused(facts.result).m_strText;
        answerRefused = true;
    }
    if (facts.invalidLength) {
        // In libcurl's words for the lengths it refuses itself.
        end.code = CURLE_WEIRD_SERVER_REPLY;
        end.text = "Invalid Content-Length: " + *facts.invalidLength;
        answerRefused = true;
    } else if (!facts.finalHeadIn && facts.result == CURLE_OK) {
        // libcurl takes a close inside the head for the end of an answer
        // without body.
        end.code = CURLE_PARTIAL_FILE;
        end.text = AnswerFailure(end.code, AnswerFault::headCut).m_strText;
    } else if (!facts.finalHeadIn && facts.result == CURLE_OUT_OF_MEMORY) {
        end.text = AnswerFailure(end.code, AnswerFault::headLineTooLong, kLongestHeaderLine).m_strText;
        answerRefused = true;
    } else if (facts.result == CURLE_OK && facts.excess) {
        end.code = CURLE_WEIRD_SERVER_REPLY;
        end.text = AnswerFailure(end.code, AnswerFault::bodyTooLong,
                                 facts.contentLength ? std::to_string(*facts.contentLength) : std::string())
                       .m_strText;
        answerRefused = true;
    }

    if (end.code == CURLE_OK)
        end.cause = EndCause::none;
    else if (answerRefused)
        end.cause = EndCause::answer;
    else if (facts.beforeFinalHead && MeansNotReached(end.code) &&
             !(end.code == CURLE_OPERATION_TIMEDOUT && facts.connected))
        end.cause = EndCause::notReached;
    else if (MeansConnectionLost(end.code))
        // A connection lost once made, or silent past the idle time, is for
        // a later run to try again, as one never made is.
        end.cause = EndCause::connectionLost;
    else
        end.cause = EndCause::other;
    return end;
}
