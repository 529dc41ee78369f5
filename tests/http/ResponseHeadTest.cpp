// SPDX-License-Identifier: MIT
// The heads of one exchange without a server: which answer is final, which
// redirect is followed, and when the framing cannot be trusted.
#include "http/ResponseHead.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Ending = ResponseHead::Ending;

// The status libcurl has read when it hands a line over: that of the latest
// status line.
long StatusOf(const std::string& statusLine, long previous) {
    // A header line leaves the status as it was, so it goes to TakeLine with the code of the head
    // it belongs to.
    if (statusLine.rfind("HTTP/", 0) != 0)
        return previous;
    const auto space = statusLine.find(' ');
    // Takes the three characters after the first space: HTTP/1.1 304 Not Modified gives 304. A
    // status line without a space gives 0.
    return space == std::string::npos ? 0 : std::stol(statusLine.substr(space + 1, 3));
}

// Feeds the lines until one ends the transfer; false when one did.
bool Feed(ResponseHead& head, const std::vector<std::string>& lines) {
    // Zero stands for no status line yet. Lines after the one that ended the transfer are not fed,
    // so the checks see the state at that point.
    long status = 0;
    for (const auto& line : lines) {
        status = StatusOf(line, status);
        if (!head.TakeLine(line, status))
            return false;
    }
    return true;
}

// One row of the table: the lines to feed, what Feed returns for them, and what ResponseHead
// reports afterwards.
struct HeadCase {
    const char* name;
    std::vector<std::string> lines;
    bool goesOn;  // no line ended the transfer
    // Not the same as an ending of Final: a 200 with a refused length ends as Final, yet no final
    // answer is in, because its body cannot be taken.
    bool finalIn;
    // None while the latest head is still open, Interim after a 100, Followed for a redirect with
    // a Location to go to, and Final for an answer that stands as the last.
    Ending ending;
    // Turns true only when the head ends; a bad length in a head that is still open leaves it
    // false.
    bool framingUntrusted;
    // The code of the latest status line, so a 302 followed by its target's head reports 200.
    long status;
};

// GoogleTest finds this function through the argument's namespace when it prints a parameter.
// Without it a failing row would be shown as raw bytes.
void PrintTo(const HeadCase& c, std::ostream* os) {
    *os << c.name;
}

// These strings are defined ahead of the table because it copies them during static
// initialisation, which runs in the order of definition within a source file.
const std::string kEnd = "\r\n";
const std::string kLocation = "Location: /b.dat\r\n";
// Begins with a valid number, but the text after it makes the whole value unacceptable as a
// length.
const std::string kBadLength = "Content-Length: 3 bytes\r\n";

// In ContinueThenOk the first blank line ends an interim head, the next status line opens a new
// one, and the second blank line makes the 200 final. With a bad length the blank line makes
// TakeLine return false: a 404 or 304 is final all the same, since its status is enough, while a
// 200, a 100 or a followed redirect is not.
const HeadCase kHeadCases[] = {
    {"Ok", {"HTTP/1.1 200 OK\r\n", "Content-Length: 5\r\n", kEnd}, true, true, Ending::Final, false, 200},
    {"NotModified", {"HTTP/1.1 304 Not Modified\r\n", kEnd}, true, true, Ending::Final, false, 304},
    {"NotFound", {"HTTP/1.0 404 Not Found\r\n", kEnd}, true, true, Ending::Final, false, 404},
    {"HeadStillComing",
     {"HTTP/1.1 200 OK\r\n", "Content-Length: 5\r\n"},
     true,
     false,
     Ending::None,
     false,
     200},
    {"ContinueThenOk",
     {"HTTP/1.1 100 Continue\r\n", kEnd, "HTTP/1.1 200 OK\r\n", kEnd},
     true,
     true,
     Ending::Final,
     false,
     200},
    {"ContinueAlone", {"HTTP/1.1 100 Continue\r\n", kEnd}, true, false, Ending::Interim, false, 100},
    {"FoundWithLocation",
     {"HTTP/1.1 302 Found\r\n", kLocation, kEnd},
     true,
     false,
     Ending::Followed,
     false,
     302},
    {"MovedWithLocation",
     {"HTTP/1.1 301 Moved\r\n", kLocation, kEnd},
     true,
     false,
     Ending::Followed,
     false,
     301},
    {"MultipleChoicesWithLocation",
     {"HTTP/1.1 300 Multiple Choices\r\n", kLocation, kEnd},
     true,
     false,
     Ending::Followed,
     false,
     300},
    {"PermanentRedirectWithLocation",
     {"HTTP/1.1 308 Permanent Redirect\r\n", kLocation, kEnd},
     true,
     false,
     Ending::Followed,
     false,
     308},
    {"LocationNameInAnyCase",
     {"HTTP/1.1 307 Temporary Redirect\r\n", "lOcAtIoN: /b.dat\r\n", kEnd},
     true,
     false,
     Ending::Followed,
     false,
     307},
    // Nothing to follow: the redirect itself is the answer.
    {"FoundWithoutLocation", {"HTTP/1.1 302 Found\r\n", kEnd}, true, true, Ending::Final, false, 302},
    {"NotModifiedWithLocation",
     {"HTTP/1.1 304 Not Modified\r\n", kLocation, kEnd},
     true,
     true,
     Ending::Final,
     false,
     304},
    {"LocationOfAnOk", {"HTTP/1.1 200 OK\r\n", kLocation, kEnd}, true, true, Ending::Final, false, 200},
    {"FoundThenItsTarget",
     {"HTTP/1.1 302 Found\r\n", kLocation, kEnd, "HTTP/1.1 200 OK\r\n", kEnd},
     true,
     true,
     Ending::Final,
     false,
     200},
    // The Location of an earlier answer does not make a later one a redirect.
    {"LocationOfAContinueOnly",
     {"HTTP/1.1 100 Continue\r\n", kLocation, kEnd, "HTTP/1.1 302 Found\r\n", kEnd},
     true,
     true,
     Ending::Final,
     false,
     302},
    {"SpacesAloneEndAHead", {"HTTP/1.1 404 Not Found\r\n", " \t\r\n"}, true, true, Ending::Final, false, 404},
    {"BareLfEndsAHead", {"HTTP/1.1 404 Not Found\n", "\n"}, true, true, Ending::Final, false, 404},
    {"LineWithoutColonIgnored",
     {"HTTP/1.1 302 Found\r\n", "no colon here\r\n", kLocation, kEnd},
     true,
     false,
     Ending::Followed,
     false,
     302},
    // A body that cannot be framed is taken only from a 200: only that fails.
    {"BadLengthOfAnOk", {"HTTP/1.1 200 OK\r\n", kBadLength, kEnd}, false, false, Ending::Final, true, 200},
    {"BadLengthOfANotFound",
     {"HTTP/1.1 404 Not Found\r\n", kBadLength, kEnd},
     false,
     true,
     Ending::Final,
     true,
     404},
    {"BadLengthOfANotModified",
     {"HTTP/1.1 304 Not Modified\r\n", kBadLength, kEnd},
     false,
     true,
     Ending::Final,
     true,
     304},
    {"BadLengthOfAFollowedRedirect",
     {"HTTP/1.1 302 Found\r\n", kLocation, kBadLength, kEnd},
     false,
     false,
     Ending::Followed,
     true,
     302},
    {"BadLengthOfAContinue",
     {"HTTP/1.1 100 Continue\r\n", kBadLength, kEnd},
     false,
     false,
     Ending::Interim,
     true,
     100},
    {"LengthsThatDiffer",
     {"HTTP/1.1 404 Not Found\r\n", "Content-Length: 6\r\n", "Content-Length: 3\r\n", kEnd},
     false,
     true,
     Ending::Final,
     true,
     404},
    // Refused only when the head ends: the rest of it still counts.
    {"BadLengthBeforeTheHeadEnds",
     {"HTTP/1.1 200 OK\r\n", kBadLength, "X-More: 1\r\n"},
     true,
     false,
     Ending::None,
     false,
     200},
    {"BadLengthOfAnEarlierAnswerForgotten",
     {"HTTP/1.1 200 OK\r\n", kBadLength, "HTTP/1.1 200 OK\r\n", "Content-Length: 3\r\n", kEnd},
     true,
     true,
     Ending::Final,
     false,
     200},
};

// Holds no state of its own; it only ties the row type to the parameterised test.
class ResponseHeadTable : public testing::TestWithParam<HeadCase> {};

TEST_P(ResponseHeadTable, SaysWhichAnswerIsFinalAndWhetherItsFramingHolds) {
    const HeadCase& c = GetParam();
    ResponseHead head;
    // A false from Feed does not end the test, because the state left after a refusal is part of
    // what each row describes.
    EXPECT_EQ(Feed(head, c.lines), c.goesOn);
    EXPECT_EQ(head.FinalIn(), c.finalIn);
    EXPECT_EQ(head.LastEnding(), c.ending);
    EXPECT_EQ(head.FramingUntrusted(), c.framingUntrusted);
    EXPECT_EQ(head.StatusLineCode(), c.status);
}

// The row's name becomes part of the test's name, so names must be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Table, ResponseHeadTable, testing::ValuesIn(kHeadCases),
                         [](const auto& test) { return std::string(test.param.name); });

// The redirect brings a coding, a length and a transfer encoding that would all change how the
// body is read. The next status line must drop them, or the 200 would be framed and decoded by the
// wrong headers.
TEST(ResponseHead, KeepsOnlyTheLatestAnswersHeaders) {
    ResponseHead head;
    ASSERT_TRUE(Feed(head, {"HTTP/1.1 302 Found\r\n", kLocation, "Content-Encoding: gzip\r\n",
                            "Content-Length: 9\r\n", "Transfer-Encoding: chunked\r\n", "X-Redirect: yes\r\n",
                            kEnd, "HTTP/1.1 200 OK\r\n", "Last-Modified:  Mon, 10 Jul 2006 19:00:00 GMT \r\n",
                            "Content-Length: 0042\r\n", "X-Twice: first\r\n", "x-twice: second\r\n", kEnd}));
    // The name is matched in any case, and the spaces around the value are gone.
    EXPECT_EQ(head.Value("last-modified"), "Mon, 10 Jul 2006 19:00:00 GMT");
    // Value gives the first of repeated fields; Values, tested below, joins them.
    EXPECT_EQ(head.Value("X-Twice"), "first");
    EXPECT_EQ(head.Value("X-Redirect"), std::nullopt);
    EXPECT_EQ(head.Value("Location"), std::nullopt);
    // Leading zeros are accepted and the number is read as decimal, so 0042 is 42.
    EXPECT_EQ(head.ContentLength(), 42);
    EXPECT_FALSE(head.HasTransferEncoding());
    EXPECT_FALSE(head.BodyDecoded());
}

// A client must unfold a folded field before reading it; a date cut at
// the fold would be stored and sent back as the file's date.
TEST(ResponseHead, UnfoldsAFoldedValue) {
    ResponseHead head;
    // A line that starts with a space or a tab continues the field before it, and the fold becomes
    // a single space however wide it was. The first such line follows the status line, where there
    // is no field to continue, so it is dropped although it contains a colon.
    ASSERT_TRUE(Feed(
        head, {"HTTP/1.1 200 OK\r\n", " dropped: after the status line\r\n", "Last-Modified: Tue, 15 Dec\r\n",
               "\t 2026 08:30:00\r\n", "  GMT\r\n", "Content-Encoding: gzip,\r\n", "\tdeflate\r\n", kEnd}));
    EXPECT_EQ(head.Value("Last-Modified"), "Tue, 15 Dec 2026 08:30:00 GMT");
    EXPECT_EQ(head.Value("Content-Encoding"), "gzip, deflate");
    EXPECT_EQ(head.Value("dropped"), std::nullopt);
    EXPECT_FALSE(head.FramingUntrusted());
}

// libcurl frames the body by the first line of a folded Content-Length.
TEST(ResponseHead, RefusesAFoldedContentLength) {
    ResponseHead head;
    EXPECT_FALSE(Feed(head, {"HTTP/1.1 200 OK\r\n", "Content-Length: 5\r\n", " 23\r\n", kEnd}));
    // Unfolded, the two lines read 5 23, which is not one number, so the blank line ends the
    // transfer.
    EXPECT_EQ(head.InvalidLength(), "5 23");
    EXPECT_TRUE(head.FramingUntrusted());
}

TEST(ResponseHead, JoinsRepeatedFieldsIntoOneList) {
    ResponseHead head;
    ASSERT_TRUE(Feed(
        head, {"HTTP/1.1 200 OK\r\n", "Content-Encoding: identity\r\n", "content-encoding: gzip\r\n", kEnd}));
    // Fields are joined in order of arrival with a comma and a space, and a name that never came
    // gives no value at all.
    EXPECT_EQ(head.Values("Content-Encoding"), "identity, gzip");
    EXPECT_EQ(head.Values("Content-Type"), std::nullopt);
    // The first line says identity, so a look at that line alone would miss the gzip in the
    // second.
    EXPECT_TRUE(head.BodyDecoded());
}

TEST(ResponseHead, NamesTheFirstRefusedLengthMasked) {
    // The hex escape stops at the bracket, which is no hex digit, so the value is the digit 5, an
    // escape character and [2J.
    ResponseHead head;
    EXPECT_FALSE(Feed(head, {"HTTP/1.1 404 Not Found\r\n", "Content-Length: 5\x1b[2J\r\n",
                             "Content-Length: also bad\r\n", kEnd}));
    // The control character is shown as a question mark, so the text cannot steer a terminal it is
    // printed on. The second bad length does not replace the first.
    EXPECT_EQ(head.InvalidLength(), "5?[2J");
}

// The answer to look at is the latest one: a gzip on the redirect says nothing about the body of
// the 200 after it.
TEST(ResponseHead, TellsAContentCodingOfTheLatestAnswer) {
    struct Row {
        const char* name;
        std::vector<std::string> lines;
        bool decoded;
    };
    const Row rows[] = {
        {"Gzip", {"HTTP/1.1 200 OK\r\n", "Content-Encoding: gzip\r\n", kEnd}, true},
        {"Identity", {"HTTP/1.1 200 OK\r\n", "Content-Encoding: identity\r\n", kEnd}, false},
        {"None", {"HTTP/1.1 200 OK\r\n", kEnd}, false},
        {"OfARedirectOnly",
         {"HTTP/1.1 302 Found\r\n", kLocation, "Content-Encoding: gzip\r\n", kEnd, "HTTP/1.1 200 OK\r\n",
          kEnd},
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ResponseHead head;
        ASSERT_TRUE(Feed(head, row.lines));
        EXPECT_EQ(head.BodyDecoded(), row.decoded);
    }
}

// libcurl refused a header value itself, before the final head was in: a
// final status other than 200 still stands, as the answer's status alone.
TEST(ResponseHead, ARefusedHeadStandsOnlyForAFinalStatusOtherThan200) {
    struct Row {
        const char* name;
        std::vector<std::string> lines;
        // The expected result of TakeRefusal, and also whether a final answer is in afterwards.
        bool stands;
    };
    // Most rows stop before the blank line, as when libcurl gives up within a head. A 302 stands
    // here even with a Location, although the table above does not count such an answer as final.
    // With no status line there is nothing that could stand.
    const Row rows[] = {
        {"NotFound", {"HTTP/1.1 404 Not Found\r\n"}, true},
        {"NotModified", {"HTTP/1.1 304 Not Modified\r\n"}, true},
        {"Found", {"HTTP/1.1 302 Found\r\n", kLocation}, true},
        {"Ok", {"HTTP/1.1 200 OK\r\n"}, false},
        {"Continue", {"HTTP/1.1 100 Continue\r\n"}, false},
        {"NoStatusLine", {}, false},
        {"BadLengthOfAFollowedRedirect", {"HTTP/1.1 302 Found\r\n", kLocation, kBadLength, kEnd}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ResponseHead head;
        // The result is ignored on purpose: the last row ends the transfer by itself and the
        // others do not, and TakeRefusal has to cope with both.
        Feed(head, row.lines);
        EXPECT_EQ(head.TakeRefusal(), row.stands);
        EXPECT_EQ(head.FinalIn(), row.stands);
        // A refusal that stands leaves only the status usable, so the framing is untrusted. Where
        // it does not stand, a length refused earlier would be the only other cause.
        EXPECT_EQ(head.FramingUntrusted(), row.stands || head.InvalidLength().has_value());
    }
}

TEST(ResponseHead, OnceFinalStaysFinal) {
    ResponseHead head;
    ASSERT_TRUE(Feed(head, {"HTTP/1.1 404 Not Found\r\n", kEnd}));
    // The head was already complete, so there is nothing to take over. False here means that
    // nothing changed, not that the 404 is lost, as the next two checks show.
    EXPECT_FALSE(head.TakeRefusal());
    EXPECT_TRUE(head.FinalIn());
    EXPECT_FALSE(head.FramingUntrusted());
}

}  // namespace
