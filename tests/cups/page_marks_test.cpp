// Ghostscript's messages reach the log unchanged and every page mark among
// them is counted once, however the stream is cut into reads; a message
// line is passed on before its end comes, unless it may begin a mark.

#include "page_marks.h"
#include "param_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

const std::string kMark = kPageMark;

struct StreamCase {
    const char* name;
    std::string stream;
    std::string text;  // what reaches the log
    uint32_t marks;
};

class PageMarks : public ::testing::TestWithParam<StreamCase> {};

TEST_P(PageMarks, AreCountedAndCutFromTheMessagesInReadsOfAnySize) {
    const StreamCase& c = GetParam();
    for (size_t piece = 1; piece <= c.stream.size(); ++piece) {
        PageMarkReader reader;
        std::string text;
        uint32_t marks = 0;
        for (size_t at = 0; at < c.stream.size(); at += piece)
            marks +=
                reader.Feed(c.stream.data() + at, std::min(piece, c.stream.size() - at), &text);
        reader.Finish(&text);
        EXPECT_EQ(text, c.text) << "reads of " << piece;
        EXPECT_EQ(marks, c.marks) << "reads of " << piece;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PageMarks,
    ::testing::Values(StreamCase{"marks between messages",
                                 kMark + "Warning: font substituted\n" + kMark,
                                 "Warning: font substituted\n", 2},
                      StreamCase{"mark after a line without its end",
                                 "Loading font" + kMark + "done\n", "Loading fontdone\n", 1},
                      // A document that prints a piece of the mark, or the mark itself,
                      // cannot hide a real one; it can only add to the count.
                      StreamCase{"piece of a mark before a mark", kMark.substr(0, 9) + kMark,
                                 kMark.substr(0, 9), 1},
                      StreamCase{"stream ending inside a mark", "note\n" + kMark.substr(0, 12),
                                 "note\n" + kMark.substr(0, 12), 0},
                      StreamCase{"Ghostscript's own bracketed note", "%%[ Error: undefined ]%%\n",
                                 "%%[ Error: undefined ]%%\n", 0},
                      StreamCase{"mark without its line end",
                                 kMark.substr(0, kMark.size() - 1) + " x\n",
                                 kMark.substr(0, kMark.size() - 1) + " x\n", 0}),
    QD_CASE_NAMES(StreamCase, name));

TEST(PageMarkReader, PassesOnALineBeforeItsEndUnlessItMayBeginAMark) {
    PageMarkReader reader;
    std::string text;
    EXPECT_EQ(reader.Feed("Processing", 10, &text), 0u);
    EXPECT_EQ(text, "Processing");
    text.clear();
    EXPECT_EQ(reader.Feed(" page%%", 7, &text), 0u);
    EXPECT_EQ(text, " page");
    text.clear();
    EXPECT_EQ(reader.Feed("!", 1, &text), 0u);
    EXPECT_EQ(text, "%%!");
}

}  // namespace
