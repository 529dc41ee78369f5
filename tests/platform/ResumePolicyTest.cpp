// SPDX-License-Identifier: MIT
// The rules of resuming, as tables: what a cut keeps, what a rest must be
// to continue it, and how much of what was written a part holds.
#include "platform/ResumePolicy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

namespace {

// Checks the rules for resuming a cut download as pure value tests, with no file or connection
// involved. Three tables drive PartToKeep, KeptLength and ContinuesPart: each row is an input with
// its expected answer, and a parameterised test compares the two. Plain tests cover CutKeepsPart
// and IsResumable. The resuming checks share one sample part, two mebibytes kept of three, and
// derive the matching or altered server answers from it.
constexpr std::int64_t kMiB = 1024 * 1024;
const std::string kEtag = "\"v1\"";
const std::string kDate = "Mon, 10 Jul 2006 19:00:00 GMT";

// One answer that was cut. The two flags inside the answer say whether the etag and the date
// before them count as strong; byEtag matters only when kept is true.
struct KeepCase {
    const char* name;
    CutAnswer answer;
    bool kept;
    bool byEtag;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the row
// type. Without it a failing row would be printed as raw bytes.
void PrintTo(const KeepCase& row, std::ostream* out) {
    *out << row.name;
}

class PartToKeepTable : public testing::TestWithParam<KeepCase> {};

TEST_P(PartToKeepTable, KeepsOnlyALongBodyWithAStrongValidator) {
    const KeepCase& row = GetParam();
    const std::optional<KeptPart> part = PartToKeep(row.answer);
    ASSERT_EQ(part.has_value(), row.kept);
    // Rows that expect no part end here, before the lines below dereference the part and the full
    // length, which UnknownLength leaves empty.
    if (!part)
        return;
    EXPECT_EQ(part->fullLength, *row.answer.fullLength);
    EXPECT_EQ(part->byEtag, row.byEtag);
    EXPECT_EQ(part->Validator(), row.byEtag ? row.answer.etag : row.answer.lastModified);
}

// A strong etag wins over a strong date, and a weak etag falls back to the date. A full length of
// exactly 1 MiB is refused but one byte more is kept: a part needs 1 MiB and something left to
// fetch. The long etag is 1025 characters with its quotes, and is refused although strong. Row
// names become test names, so they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, PartToKeepTable,
    testing::Values(KeepCase{"StrongEtag", {3 * kMiB, kEtag, true, "", false}, true, true},
                    KeepCase{"EtagBeforeDate", {3 * kMiB, kEtag, true, kDate, true}, true, true},
                    KeepCase{"WeakEtagStrongDate", {3 * kMiB, "W/" + kEtag, false, kDate, true}, true, false},
                    KeepCase{"WeakEtagAlone", {3 * kMiB, "W/" + kEtag, false, "", false}, false, false},
                    KeepCase{"DateTooNew", {3 * kMiB, "", false, kDate, false}, false, false},
                    KeepCase{"NoValidator", {3 * kMiB, "", false, "", false}, false, false},
                    KeepCase{"UnknownLength", {std::nullopt, kEtag, true, "", false}, false, false},
                    KeepCase{"OneMebibyteIsTooLittle", {kMiB, kEtag, true, "", false}, false, false},
                    KeepCase{"JustOverAMebibyte", {kMiB + 1, kEtag, true, "", false}, true, true},
                    KeepCase{"EtagTooLongToSendBack",
                             {3 * kMiB, '"' + std::string(1023, 'e') + '"', true, "", false},
                             false,
                             false}),
    [](const testing::TestParamInfo<KeepCase>& test) { return std::string(test.param.name); });

TEST(CutKeepsPart, OnlyALostConnectionOrAStopKeepsWhatCame) {
    EXPECT_TRUE(CutKeepsPart(CutCause::connectionLost));
    EXPECT_TRUE(CutKeepsPart(CutCause::stopped));
    EXPECT_FALSE(CutKeepsPart(CutCause::answerRefused));
    EXPECT_FALSE(CutKeepsPart(CutCause::other));
}

// An empty kept means that nothing is worth keeping, which differs from a length of zero.
struct LengthCase {
    const char* name;
    std::int64_t written;
    std::int64_t fullLength;
    std::optional<std::int64_t> kept;
};
void PrintTo(const LengthCase& row, std::ostream* out) {
    *out << row.name;
}

class KeptLengthTable : public testing::TestWithParam<LengthCase> {};

TEST_P(KeptLengthTable, KeepsWholePagesOfAtLeastTheMinimumShortOfTheWhole) {
    const LengthCase& row = GetParam();
    EXPECT_EQ(KeptLength(row.written, row.fullLength, 4096), row.kept);
}

// With pages of 4096 bytes, 2 MiB + 777 rounds down to 2 MiB, and 3 MiB - 1 to 3 MiB - 4096. The
// minimum is inclusive, and a download already written in full leaves no rest to continue.
INSTANTIATE_TEST_SUITE_P(
    Table, KeptLengthTable,
    testing::Values(LengthCase{"WholePagesOnly", 2 * kMiB + 777, 3 * kMiB, 2 * kMiB},
                    LengthCase{"ExactlyTheMinimum", kMiB, 3 * kMiB, kMiB},
                    LengthCase{"APageShortOfTheMinimum", kMiB + 4095, 3 * kMiB, kMiB},
                    LengthCase{"BelowTheMinimum", kMiB - 1, 3 * kMiB, std::nullopt},
                    LengthCase{"AllOfIt", 3 * kMiB, 3 * kMiB, std::nullopt},
                    LengthCase{"ShortOfAllOfIt", 3 * kMiB - 1, 3 * kMiB, 3 * kMiB - 4096}),
    [](const testing::TestParamInfo<LengthCase>& test) { return std::string(test.param.name); });

struct RestCase {
    const char* name;
    RestAnswer rest;
    bool continues;
};
void PrintTo(const RestCase& row, std::ostream* out) {
    *out << row.name;
}

KeptPart TwoOfThree() {
    KeptPart part;
    part.length = 2 * kMiB;
    part.fullLength = 3 * kMiB;
    part.etag = kEtag;
    part.byEtag = true;
    return part;
}

// Builds the answer that fits the part exactly. The last position is inclusive, hence the minus
// one: for two of three mebibytes the range is 2097152 to 3145727, with a content length of
// 1048576.
RestAnswer RestOf(const KeptPart& part) {
    RestAnswer rest;
    rest.rangeRead = true;
    rest.first = part.length;
    rest.last = part.fullLength - 1;
    rest.complete = part.fullLength;
    rest.contentLength = part.fullLength - part.length;
    rest.validator = part.Validator();
    return rest;
}

// Starts from the fitting answer and lets the callable alter it by reference, so each row states
// just its difference from TheRest.
template <typename Change>
RestAnswer Changed(Change change) {
    RestAnswer rest = RestOf(TwoOfThree());
    change(rest);
    return rest;
}

class ContinuesPartTable : public testing::TestWithParam<RestCase> {};

TEST_P(ContinuesPartTable, OnlyTheExactRestOfTheSameVersionContinues) {
    EXPECT_EQ(ContinuesPart(TwoOfThree(), GetParam().rest), GetParam().continues);
}

// A missing content length is accepted, but one that is present must agree with the range. A
// missing validator is refused like a different one, since nothing then shows that the version is
// the same.
INSTANTIATE_TEST_SUITE_P(
    Table, ContinuesPartTable,
    testing::Values(RestCase{"TheRest", RestOf(TwoOfThree()), true},
                    RestCase{"NoLengthSaid", Changed([](RestAnswer& r) { r.contentLength.reset(); }), true},
                    RestCase{"NoRangeRead", Changed([](RestAnswer& r) { r.rangeRead = false; }), false},
                    RestCase{"StartsEarlier", Changed([](RestAnswer& r) { r.first -= 4096; }), false},
                    RestCase{"EndsEarly", Changed([](RestAnswer& r) { r.last -= 1; }), false},
                    RestCase{"OtherFullLength", Changed([](RestAnswer& r) { r.complete += 1; }), false},
                    RestCase{"LengthDisagrees", Changed([](RestAnswer& r) { *r.contentLength += 1; }), false},
                    RestCase{"Decoded", Changed([](RestAnswer& r) { r.decoded = true; }), false},
                    RestCase{"OtherValidator", Changed([](RestAnswer& r) { r.validator = "\"v2\""; }), false},
                    RestCase{"NoValidator", Changed([](RestAnswer& r) { r.validator.clear(); }), false}),
    [](const testing::TestParamInfo<RestCase>& test) { return std::string(test.param.name); });

TEST(IsResumable, APartNeedsTheMinimumARestAndAValidator) {
    KeptPart part = TwoOfThree();
    EXPECT_TRUE(IsResumable(part));
    part.length = part.fullLength;
    EXPECT_FALSE(IsResumable(part));
    // Starts again from the sample, so that each refusal comes from one spoiled field alone.
    part = TwoOfThree();
    part.length = kMiB - 1;
    EXPECT_FALSE(IsResumable(part));
    part = TwoOfThree();
    // byEtag stays true and the sample sets no date, so the part is left without a validator.
    part.etag.clear();
    EXPECT_FALSE(IsResumable(part));
}

}  // namespace
