// The option string CUPS gives a filter splits into the same names and
// values that CUPS's own parser finds.

#include "cups_options.h"
#include "param_name.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// The options become plain pairs, which gtest can compare and print. Their order is kept, so the
// table also fixes the order in which options come out.
Pairs Parse(const std::string& text) {
    Pairs pairs;
    for (const CupsOption& option : ParseCupsOptions(text))
        pairs.emplace_back(option.name, option.value);
    return pairs;
}

struct ParseCase {
    const char* text;
    Pairs expected;
};

class CupsOptionStrings : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CupsOptionStrings, SplitIntoTheNamesAndValuesCupsMeans) {
    EXPECT_EQ(Parse(GetParam().text), GetParam().expected) << GetParam().text;
}

// A bare name means true, and a leading "no" in either case means false and is cut off. A blank
// ends a value, so "a = b" gives an empty a and then a bare b. Braces keep their content whole,
// while quotes and backslashes are removed. A missing name ends the parse: "=orphan a=1" loses a=1
// too. A repeated name keeps its first spelling with its last value. The text also names the case,
// and the index keeps names apart when texts turn into similar underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, CupsOptionStrings,
    ::testing::Values(ParseCase{"", {}}, ParseCase{"   ", {}},
                      ParseCase{"MediaType=Thick Duplex=DuplexNoTumble",
                                {{"MediaType", "Thick"}, {"Duplex", "DuplexNoTumble"}}},
                      ParseCase{"  a=1\t\tb=2 \n", {{"a", "1"}, {"b", "2"}}},
                      ParseCase{"collate noFooBar", {{"collate", "true"}, {"FooBar", "false"}}},
                      ParseCase{"NOcolor", {{"color", "false"}}},
                      ParseCase{"job-name='my title' x=\"say \\\"hi\\\"\"",
                                {{"job-name", "my title"}, {"x", "say \"hi\""}}},
                      ParseCase{"x=a\\ b y=c", {{"x", "a b"}, {"y", "c"}}},
                      ParseCase{"media-col={media-size={x-dimension=21000}} z=1",
                                {{"media-col", "{media-size={x-dimension=21000}}"}, {"z", "1"}}},
                      ParseCase{"date-time-at-creation= next=1",
                                {{"date-time-at-creation", ""}, {"next", "1"}}},
                      ParseCase{"a = b", {{"a", ""}, {"b", "true"}}},
                      ParseCase{"q='unterminated value", {{"q", "unterminated value"}}},
                      ParseCase{"=orphan a=1", {}},
                      ParseCase{"MediaType=Plain mediatype=Thick", {{"MediaType", "Thick"}}}),
    QD_CASE_NAMES(ParseCase, text));

TEST(CupsOptionLookup, FindsTheLastValueWhateverTheCaseOfTheName) {
    const std::vector<CupsOption> options = ParseCupsOptions("Collate=False x=1 collate=True");
    // The name asked for matches neither spelling in the string, and the two entries differ in
    // value, so only the later one can give "True".
    const std::string* pValue = FindCupsOption(options, "COLLATE");
    ASSERT_NE(pValue, nullptr);
    EXPECT_EQ(*pValue, "True");
    EXPECT_EQ(FindCupsOption(options, "Copies"), nullptr);
}

TEST(CupsOptionLookup, ComparesOnlyAsciiLettersWithoutCase) {
    EXPECT_TRUE(EqualsIgnoreCase("PageSize", "pagesize"));
    // A name that is merely the beginning of the other must not match, so the lengths count too.
    EXPECT_FALSE(EqualsIgnoreCase("PageSize", "PageSiz"));
    EXPECT_FALSE(EqualsIgnoreCase("a-b", "a_b"));
}

}  // namespace
