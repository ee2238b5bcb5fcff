// The wrapper reports a page to CUPS exactly when the last byte of that
// page has passed, however the stream is cut into reads.

#include "ppm_counter.h"
#include "param_name.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Builds one P6 page with three bytes per pixel. A header passed in replaces the generated one and
// must state the same width and height, or the pixel data will not fit it.
std::string Page(int width, int height, const std::string& header = "") {
    const std::string head =
        header.empty() ? "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n"
                       : header;
    // The cast comes first so that the product is computed in size_t rather than int.
    return head + std::string(static_cast<size_t>(width) * height * 3, '\x80');
}

// Returns what Feed returns: the number of pages that ended within this call, or -1 for a broken
// stream.
int FeedText(PpmPageCounter& counter, const std::string& text) {
    return counter.Feed(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST(PpmPageCounter, CountsEveryPageOfAStreamFedAtOnce) {
    PpmPageCounter counter;
    EXPECT_EQ(FeedText(counter, Page(3, 2) + Page(3, 2) + Page(1, 1)), 3);
    EXPECT_EQ(counter.PagesDone(), 3u);
}

// The wrapper reads only the headers and splices the pixels past itself.
TEST(PpmPageCounter, CountsPagesWhosePixelsAreSkippedUnseen) {
    PpmPageCounter counter;
    // A 3 by 2 page has 18 pixel bytes; two arrive with the header, so 16 are left to skip.
    ASSERT_EQ(FeedText(counter, "P6\n3 2\n255\n\x80\x80"), 0);
    EXPECT_EQ(counter.PixelBytesLeft(), 16u);
    EXPECT_EQ(counter.SkipPixels(15), 0);
    EXPECT_EQ(counter.SkipPixels(1), 1);
    EXPECT_EQ(counter.PixelBytesLeft(), 0u);
    // Once the skipped bytes complete the page, the counter must expect a new header.
    EXPECT_EQ(FeedText(counter, Page(1, 1)), 1);
    EXPECT_EQ(counter.PagesDone(), 2u);
}

TEST(PpmPageCounter, ReportsEachPageAtItsLastByteWhenFedByteByByte) {
    const std::string stream = Page(2, 2) + Page(4, 1);
    PpmPageCounter counter;
    std::vector<size_t> endings;
    for (size_t i = 0; i < stream.size(); ++i) {
        const int ended = FeedText(counter, stream.substr(i, 1));
        ASSERT_GE(ended, 0) << "at byte " << i;
        if (ended == 1) endings.push_back(i);
    }
    // Both pages are 11 header bytes plus 12 pixel bytes, so they end at indexes 22 and 45.
    EXPECT_EQ(endings, (std::vector<size_t>{Page(2, 2).size() - 1, stream.size() - 1}));
}

TEST(PpmPageCounter, DoesNotCountAPageWhosePixelsStopEarly) {
    PpmPageCounter counter;
    const std::string page = Page(5, 5);
    // Feeds 74 of the 75 pixel bytes: an unfinished page is no error, but it is not counted
    // either.
    EXPECT_EQ(FeedText(counter, page.substr(0, page.size() - 1)), 0);
    EXPECT_EQ(counter.PagesDone(), 0u);
}

// The header rules are pwgfilter's: comments, and exactly one white-space
// character of any kind between tokens.
TEST(PpmPageCounter, AcceptsCommentsAndAnyWhiteSpaceInTheHeader) {
    PpmPageCounter counter;
    EXPECT_EQ(FeedText(counter, Page(2, 3, "P6 # made by a test\n2\t3\r# maxval next\n255\n")), 1);
    // The single blank after 255 ends the header; the pixels start right behind it.
    EXPECT_EQ(FeedText(counter, Page(1, 1, "P6\v1\f1\r255 ")), 1);
    EXPECT_EQ(counter.PagesDone(), 2u);
}

// The stream is a std::string because some rows are put together at run time.
struct BrokenCase {
    const char* name;
    std::string stream;
};

class BrokenPpm : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenPpm, StopsTheCountForGood) {
    PpmPageCounter counter;
    EXPECT_EQ(FeedText(counter, GetParam().stream), -1) << GetParam().name;
    // A sound page after the fault must still give -1, as the counter cannot find its place in the
    // stream again.
    EXPECT_EQ(FeedText(counter, Page(1, 1)), -1) << GetParam().name;
}

// In the last row a whole page ends before the stray X, yet the call reports -1 and not 1. The
// \r\n row fails because those are two white-space characters where one is allowed.
INSTANTIATE_TEST_SUITE_P(
    Table, BrokenPpm,
    ::testing::Values(BrokenCase{"P5 magic", "P5\n1 1\n255\n\x80"},
                      BrokenCase{"text instead of a header", "hello"},
                      BrokenCase{"maxval 65535", "P6\n1 1\n65535\n"},
                      BrokenCase{"zero width", "P6\n0 1\n255\n"},
                      BrokenCase{"a number that is no number", "P6\nx1 1\n255\n"},
                      BrokenCase{"two line ends after the magic", "P6\r\n1 1\n255\n"},
                      BrokenCase{"an overlong width", "P6\n" + std::string(71, '1') + " 1\n255\n"},
                      BrokenCase{"garbage after a page", Page(1, 1) + "X"}),
    QD_CASE_NAMES(BrokenCase, name));

}  // namespace
