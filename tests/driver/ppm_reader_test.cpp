// ReadPpmHeader takes exactly one P6 header off the stream, leaving the next
// byte to be the first pixel, and tells the end of the pages from a broken
// header.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <memory>
#include <string>

#include "ppm_reader.h"
#include "qd_resources.h"
#include "test_support.h"

namespace {

using qdtest::CaseName;

// An anonymous temporary file holding the bytes, positioned at the start.
UniqueFile StreamOf(const std::string& bytes) {
    // The file disappears when it is closed. If it cannot be made, the null handle goes back and
    // the caller's ASSERT_TRUE ends the test.
    UniqueFile pFile(tmpfile());
    if (!pFile) return pFile;
    fwrite(bytes.data(), 1, bytes.size(), pFile.get());
    // C requires a repositioning call between writing and reading on one stream, so this does more
    // than move to the start.
    rewind(pFile.get());
    return pFile;
}

// The expected result is 0 for a header, 1 for the end of the pages and -1 for a malformed header.
struct HeaderCase {
    const char* pszName;
    std::string input;
    int nExpected;
    int nNextByte;  // what the stream gives right after the call
};

// Lets GoogleTest print a failing case by its name.
std::ostream& operator<<(std::ostream& os, const HeaderCase& c) { return os << c.pszName; }

// The longest token accepted. As a number it fits no integer type, so the case that uses it also
// shows that the width's value is not checked.
const std::string k70Digits(70, '7');

// In the malformed cases the next byte shows where reading stopped. With two blanks after P6, the
// first ends the magic and the second ends an empty token, so '6' comes next. With 71 digits, the
// last digit has been taken and the blank is still there.
const HeaderCase kHeaderCases[] = {
    {"an empty stream has no more pages", "", 1, EOF},
    {"a header with line feeds and a blank", "P6\n600 800\n255\nX", 0, 'X'},
    {"the pixel data may begin with white space", "P6\n600 800\n255\n \n", 0, ' '},
    {"every white-space character separates tokens", "P6\t1\v2\f255\rQ", 0, 'Q'},
    {"a comment line between magic and width is skipped", "P6\n# made by a test\n600 800\n255\nZ",
     0, 'Z'},
    {"a carriage return ends a comment", "P6\n#note\r1 1 255\nZ", 0, 'Z'},
    {"a comment may stand before the magic", "#first\nP6 1 1 255\nZ", 0, 'Z'},
    {"a hash inside a token is a token character", "P6 6#0 800 255\nZ", 0, 'Z'},
    {"a token of 70 characters is accepted", "P6 " + k70Digits + " 1 255\nZ", 0, 'Z'},
    {"a token of 71 characters is malformed", "P6 " + k70Digits + "7 1 255\nZ", -1, ' '},
    {"carriage return and line feed after the magic are malformed", "P6\r\n600 800\n255\n", -1,
     '6'},
    {"two blanks in a row are malformed", "P6  600 800 255\n", -1, '6'},
    {"leading white space is malformed", "\nP6 1 1 255\n", -1, 'P'},
    {"P3 is not a binary RGB page", "P3\n1 1\n255\n", -1, '1'},
    {"P6X is not a magic", "P6X\n1 1\n255\n", -1, '1'},
    {"a stream that ends after the maximum value is malformed", "P6\n600 800\n255", -1, EOF},
    {"a stream that ends inside a comment is malformed", "P6\n# no end", -1, EOF},
    {"a header that stops after the height is malformed", "P6 1 1\n", -1, EOF},
};

class PpmHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(PpmHeaderTest, ReturnsItsResultAndStopsRightAfterTheHeader) {
    const HeaderCase& c = GetParam();
    UniqueFile pStream = StreamOf(c.input);
    ASSERT_TRUE(pStream);
    EXPECT_EQ(ReadPpmHeader(pStream.get()), c.nExpected);
    // getc gives EOF as a value apart from all bytes, so a stream that has run out cannot pass for
    // one with a pixel left.
    EXPECT_EQ(getc(pStream.get()), c.nNextByte);
}

INSTANTIATE_TEST_SUITE_P(Headers, PpmHeaderTest, ::testing::ValuesIn(kHeaderCases),
                         CaseName<HeaderCase>);

TEST(PpmHeaderSequence, PagesFollowEachOtherAndTheEndOfTheStreamEndsThem) {
    UniqueFile pStream = StreamOf("P6 1 1 255\nabcP6\n1 1\n255\ndef");
    ASSERT_TRUE(pStream);
    // Three bytes are read into four, so the last stays zero and ends the string for the
    // comparisons below.
    char abPixels[4] = {};
    ASSERT_EQ(ReadPpmHeader(pStream.get()), 0);
    // A 1 x 1 page has three bytes. The caller must take exactly these, or the next header would
    // be looked for in the wrong place.
    ASSERT_EQ(fread(abPixels, 1, 3, pStream.get()), 3u);
    EXPECT_EQ(std::string(abPixels), "abc");
    ASSERT_EQ(ReadPpmHeader(pStream.get()), 0);
    ASSERT_EQ(fread(abPixels, 1, 3, pStream.get()), 3u);
    EXPECT_EQ(std::string(abPixels), "def");
    EXPECT_EQ(ReadPpmHeader(pStream.get()), 1);
}

TEST(PpmHeaderSequence, ALineFeedAfterTheLastPageIsAMalformedHeaderNotTheEnd) {
    UniqueFile pStream = StreamOf("P6 1 1 255\nabc\n");
    ASSERT_TRUE(pStream);
    ASSERT_EQ(ReadPpmHeader(pStream.get()), 0);
    // Steps over the three pixel bytes and leaves the line feed as the one byte before the end.
    ASSERT_EQ(fseek(pStream.get(), 3, SEEK_CUR), 0);
    EXPECT_EQ(ReadPpmHeader(pStream.get()), -1);
}

// A negative width, a height too big for 64 bits and a maximum of 0 still give 0, because the
// result speaks for the header's form and not its numbers.
TEST(PpmHeaderSequence, ASizeOtherThanThePapersIsStillAHeader) {
    UniqueFile pStream = StreamOf("P6 -5 99999999999999999999 0\n");
    ASSERT_TRUE(pStream);
    EXPECT_EQ(ReadPpmHeader(pStream.get()), 0);
}

}  // namespace
