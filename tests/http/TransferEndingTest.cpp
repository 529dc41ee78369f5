// SPDX-License-Identifier: MIT
// How a transfer ended, from what was seen when it did, without a server:
// the code and line the run shows, and whom the failure blames, which
// decides between a failed file, a retry later and a run that cannot go on.
#include "http/TransferEnding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Gives ClassifyEnd one set of facts per row and compares the code, text and cause it returns.
// Facts fills in a transfer that did connect, and a row changes its own copy where it needs
// something else. This string is a marker: where it comes back, libcurl's message was passed
// through, and where it does not, the text was chosen by ClassifyEnd.
const std::string kClient = "libcurl's own words";

// The two flags are given separately, but in each row below exactly one of them is true: either
// the final head is in, or the end came before it.
TransferFacts Facts(CURLcode result, bool finalHeadIn, bool beforeFinalHead = false) {
    TransferFacts facts;
    facts.result = result;
    facts.clientText = kClient;
    facts.finalHeadIn = finalHeadIn;
    facts.beforeFinalHead = beforeFinalHead;
    // Connected by default, so a timeout means a silent server unless the row clears this flag.
    facts.connected = true;
    // This number reappears in the text expected for a body with excess.
    facts.contentLength = 1000;
    return facts;
}

TEST(TransferEnding, EachEndHasItsCodeLineAndCause) {
    struct Row {
        const char* name;
        TransferFacts facts;
        // Can differ from the result in the facts: CURLE_OK with the head cut off is reported as
        // CURLE_PARTIAL_FILE.
        CURLcode code;
        std::string text;
        EndCause cause;
    };
    // The facts arrive by value, so a change stays within its row. The second parameter is generic
    // because each row passes a lambda of its own type.
    auto with = [](TransferFacts facts, auto change) {
        change(facts);
        return facts;
    };
    // One result can lead to different causes, and the other facts decide. A timeout is notReached
    // without a connection and connectionLost with one. Running out of memory before the final
    // head means an overlong header line and blames the answer, while in the body it is other. An
    // unsupported protocol blames the answer only when a downgrade was refused.
    const Row rows[] = {
        {"a whole answer", Facts(CURLE_OK, true), CURLE_OK, "", EndCause::none},
        {"a close inside the head", Facts(CURLE_OK, false, true), CURLE_PARTIAL_FILE,
         "The connection closed before the answer's head was complete.", EndCause::connectionLost},
        {"a header line too long", Facts(CURLE_OUT_OF_MEMORY, false, true), CURLE_OUT_OF_MEMORY,
         "The answer's head has a line longer than 102400 bytes.", EndCause::answer},
        {"out of memory in the body", Facts(CURLE_OUT_OF_MEMORY, true), CURLE_OUT_OF_MEMORY, kClient,
         EndCause::other},
        {"a head libcurl refused", Facts(CURLE_WEIRD_SERVER_REPLY, false, true), CURLE_WEIRD_SERVER_REPLY,
         kClient, EndCause::answer},
        {"a Content-Length that cannot frame the body",
         with(Facts(CURLE_OK, true), [](auto& f) { f.invalidLength = "12, 13"; }), CURLE_WEIRD_SERVER_REPLY,
         "Invalid Content-Length: 12, 13", EndCause::answer},
        {"a redirect from https to http",
         with(Facts(CURLE_UNSUPPORTED_PROTOCOL, false, true), [](auto& f) { f.downgradeRefused = true; }),
         CURLE_UNSUPPORTED_PROTOCOL, "The server sent the run from https to http; that redirect was refused.",
         EndCause::answer},
        {"a protocol refused otherwise", Facts(CURLE_UNSUPPORTED_PROTOCOL, false, true),
         CURLE_UNSUPPORTED_PROTOCOL, kClient, EndCause::other},
        {"no server at the port", Facts(CURLE_COULDNT_CONNECT, false, true), CURLE_COULDNT_CONNECT, kClient,
         EndCause::notReached},
        {"no such host", Facts(CURLE_COULDNT_RESOLVE_HOST, false, true), CURLE_COULDNT_RESOLVE_HOST, kClient,
         EndCause::notReached},
        {"no connection within the time",
         with(Facts(CURLE_OPERATION_TIMEDOUT, false, true), [](auto& f) { f.connected = false; }),
         CURLE_OPERATION_TIMEDOUT, kClient, EndCause::notReached},
        {"a server that accepts and never answers", Facts(CURLE_OPERATION_TIMEDOUT, false, true),
         CURLE_OPERATION_TIMEDOUT, kClient, EndCause::connectionLost},
        {"a body that stalls", Facts(CURLE_OPERATION_TIMEDOUT, true), CURLE_OPERATION_TIMEDOUT, kClient,
         EndCause::connectionLost},
        {"a body cut short", Facts(CURLE_PARTIAL_FILE, true), CURLE_PARTIAL_FILE, kClient,
         EndCause::connectionLost},
        {"a reset", Facts(CURLE_RECV_ERROR, true), CURLE_RECV_ERROR, kClient, EndCause::connectionLost},
        {"nothing at all", Facts(CURLE_GOT_NOTHING, false, true), CURLE_GOT_NOTHING, kClient,
         EndCause::connectionLost},
        {"a body longer than its length", with(Facts(CURLE_OK, true), [](auto& f) { f.excess = true; }),
         CURLE_WEIRD_SERVER_REPLY, "The answer's body is longer than its Content-Length of 1000 bytes.",
         EndCause::answer},
        {"a reset after excess: the reset is what happened",
         with(Facts(CURLE_RECV_ERROR, true), [](auto& f) { f.excess = true; }), CURLE_RECV_ERROR, kClient,
         EndCause::connectionLost},
        {"a refused length beside excess: the length is what broke",
         with(Facts(CURLE_OK, true),
              [](auto& f) {
                  // Both facts are set while libcurl reports success, which fixes their order: the
                  // refused length is named, not the excess.
                  f.invalidLength = "abc";
                  f.excess = true;
              }),
         CURLE_WEIRD_SERVER_REPLY, "Invalid Content-Length: abc", EndCause::answer},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Excess turns a result of CURLE_OK into CURLE_WEIRD_SERVER_REPLY, but beside
        // CURLE_RECV_ERROR it changes neither the code nor the text.
        const TransferEnd end = ClassifyEnd(row.facts);
        EXPECT_EQ(end.code, row.code);
        EXPECT_EQ(end.text, row.text);
        EXPECT_EQ(end.cause, row.cause);
    }
}

}  // namespace
