// One line of ImagingArea or PaperDimension: what is well formed, and the
// rc value, label and numbers read from it. Every line that applies to a
// paper gets the same verdict and numbers as pwgfilter's former single scan.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "paper_info.h"
#include "test_support.h"

namespace {

// Each sample line in a table goes through ParsePaperLine, and its verdict is compared with the
// expected one, followed by the rc value, label and numbers where the line is well formed. Samples
// that begin with "A4:" or ":" and ask for two or four numbers are then read a second time by a
// plain sscanf, which acts as an independent reference. An expectation for such a sample therefore
// has to agree with both readers, and changing the table alone cannot hide a difference between
// them.
struct PaperLineCase {
    const char* pszName;
    std::string line;
    // This is how many numbers the caller asks for, not how many the line has: "A4:x\t1\t2\t3"
    // yields {1, 2} when asked for 2 but is refused when asked for 4.
    size_t nCount;
    bool bWellFormed;
    // This and the next two expectations are compared for well-formed rows only, so the malformed
    // rows leave them empty.
    const char* pszRcValue;
    std::string label;
    std::vector<long long> numbers;
};

// googletest prints a failing parameter through this operator; without it the message would show
// the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const PaperLineCase& c) { return os << c.pszName; }

// With "A4:" in front these make words of 255 and 256 characters, the longest accepted and the
// first refused. They have to stand before kCases, because objects in one file are initialized in
// order and the table copies from them.
const std::string k252(252, 'x');
const std::string k253(253, 'x');
constexpr bool kOk = true;
constexpr bool kBad = false;

// A number ends at the first character that cannot belong to it, and the next must start there or
// after white space. In "A4:x\t1.5\t2" the second number would have to start at ".5", so the line
// is refused; in "2.5mm" at the end nothing more is needed and the rest stays unread.
const PaperLineCase kCases[] = {
    {"a PaperDimension line", "A4:210x297mm\t595\t842", 2, kOk, "A4", "210x297mm", {595, 842}},
    {"an ImagingArea line",
     "A4:210x297mm\t12\t12\t583\t830",
     4,
     kOk,
     "A4",
     "210x297mm",
     {12, 12, 583, 830}},
    {"blanks instead of tabs", "A4:x 1  2", 2, kOk, "A4", "x", {1, 2}},
    {"any white space between the numbers", "A4:x \t\v1\f\r2", 2, kOk, "A4", "x", {1, 2}},
    {"negative numbers", "A4:x\t-5\t-32769", 2, kOk, "A4", "x", {-5, -32769}},
    {"a plus sign and leading zeros", "A4:x\t+7\t007", 2, kOk, "A4", "x", {7, 7}},
    {"a sign glued to the number before it starts the next",
     "A4:x\t1-2",
     2,
     kOk,
     "A4",
     "x",
     {1, -2}},
    {"numbers beyond 64 bits are saturated",
     "A4:x\t99999999999999999999\t-99999999999999999999",
     2,
     kOk,
     "A4",
     "x",
     {LLONG_MAX, LLONG_MIN}},
    {"extra words after the numbers", "A4:x\t1\t2\tsome words", 2, kOk, "A4", "x", {1, 2}},
    {"an extra number", "A4:x\t1\t2\t3", 2, kOk, "A4", "x", {1, 2}},
    {"text glued to the last number", "A4:x\t1\t2.5mm", 2, kOk, "A4", "x", {1, 2}},
    {"a carriage return at the end", "A4:x\t1\t2\r", 2, kOk, "A4", "x", {1, 2}},
    {"an empty label", "A4:\t1\t2", 2, kOk, "A4", "", {1, 2}},
    {"an empty rc value", ":x\t1\t2", 2, kOk, "", "x", {1, 2}},
    {"the rc value ends at the first colon", "A4:x:y\t1\t2", 2, kOk, "A4", "x:y", {1, 2}},
    {"a word of 255 characters", "A4:" + k252 + "\t1\t2", 2, kOk, "A4", k252, {1, 2}},
    {"a word of 256 characters", "A4:" + k253 + "\t1\t2", 2, kBad, "", "", {}},
    {"a word of 1000 characters", "A4:" + std::string(997, 'x') + "\t1\t2", 2, kBad, "", "", {}},
    {"one number short", "A4:x\t1", 2, kBad, "", "", {}},
    {"three numbers for ImagingArea", "A4:x\t1\t2\t3", 4, kBad, "", "", {}},
    {"the word alone", "A4:x", 2, kBad, "", "", {}},
    {"a decimal fraction before the last number", "A4:x\t1.5\t2", 2, kBad, "", "", {}},
    {"text glued to a number before the last", "A4:x\t1mm\t2", 2, kBad, "", "", {}},
    {"a hexadecimal number", "A4:x\t0x10\t2", 2, kBad, "", "", {}},
    {"a sign without digits", "A4:x\t- 1\t2", 2, kBad, "", "", {}},
    {"a word for a number", "A4:x\tten\t2", 2, kBad, "", "", {}},
    {"no colon", "A4\t1\t2", 2, kBad, "", "", {}},
    {"the colon after the first word", "A4 x:y\t1\t2", 2, kBad, "", "", {}},
    {"white space before the word", " A4:x\t1\t2", 2, kBad, "", "", {}},
    {"a tab before the word", "\tA4:x\t1\t2", 2, kBad, "", "", {}},
    {"an empty line", "", 2, kBad, "", "", {}},
    {"no numbers asked for", "A4:x\t1\t2", 0, kBad, "", "", {}},
    {"more numbers asked for than a line holds", "A4:x\t1\t2\t3\t4\t5", 5, kBad, "", "", {}},
};

// pwgfilter's former reading of a line that applies to a paper: one scan,
// then the word's length.
bool FormerScan(const char* pszLine, size_t nCount, long long* pNumbers) {
    // "%256s" stores up to 256 characters and a terminating zero, which fills these 257 bytes.
    // Reading one character beyond the limit is what lets strlen tell a word that is too long from
    // one that just fits.
    char szWord[kPaperWordMax + 2];
    long long* n = pNumbers;
    // sscanf counts the word as a conversion too, hence 3 for two numbers and 5 for four.
    if (nCount == 2)
        return sscanf(pszLine, "%256s\t%lld\t%lld\n", szWord, &n[0], &n[1]) >= 3 &&
               strlen(szWord) <= kPaperWordMax;
    // Any count other than 2 ends up here, so pNumbers must have room for four values.
    return sscanf(pszLine, "%256s\t%lld\t%lld\t%lld\t%lld\n", szWord, &n[0], &n[1], &n[2], &n[3]) >=
               5 &&
           strlen(szWord) <= kPaperWordMax;
}

class PaperLineTest : public ::testing::TestWithParam<PaperLineCase> {};

TEST_P(PaperLineTest, ReadsTheWordAndNumbersOrRefusesTheLine) {
    const PaperLineCase& c = GetParam();
    PaperLine line;
    memset(&line, 0, sizeof line);
    // A wrong verdict ends the test here, so no fields are compared for a line that was
    // unexpectedly refused.
    ASSERT_EQ(ParsePaperLine(c.line.c_str(), c.nCount, &line), c.bWellFormed);
    if (c.bWellFormed) {
        EXPECT_STREQ(line.szRcValue, c.pszRcValue);
        EXPECT_EQ(line.szLabel, c.label);
        EXPECT_EQ(std::vector<long long>(line.anNumbers, line.anNumbers + c.nCount), c.numbers);
    }

    // A line pwgfilter looks at begins with "<paper>:"; for those the
    // verdict and the numbers are what its former scan gave.
    const bool bApplies =
        AppliesToPaper(c.line.c_str(), "A4", 2) || AppliesToPaper(c.line.c_str(), "", 0);
    // The former scan has a form for two and for four numbers only, so the rows asking for 0 or 5
    // stop here.
    if (!bApplies || (c.nCount != 2 && c.nCount != 4)) return;
    long long anFormer[kPaperNumbersMax] = {};
    EXPECT_EQ(FormerScan(c.line.c_str(), c.nCount, anFormer), c.bWellFormed);
    // A refused line may still have filled some of the numbers before the scan stopped, so they
    // are compared for accepted lines only.
    if (c.bWellFormed) {
        EXPECT_EQ(std::vector<long long>(anFormer, anFormer + c.nCount), c.numbers);
    }
}

// Each row becomes a test of its own, so one failing line does not keep the others from running.
INSTANTIATE_TEST_SUITE_P(Lines, PaperLineTest, ::testing::ValuesIn(kCases),
                         qdtest::CaseName<PaperLineCase>);

}  // namespace
