// The Ghostscript page size comes from the paper-information entry that
// pwgfilter itself would pick for the paper, within the sizes it prints.

#include "raster_size.h"
#include "param_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Starts with a four-word heading, then name:description, width and height per entry. LetterX
// catches a match by prefix, and the second Letter entry catches a lookup that does not stop at
// the first.
const char* const kPaperInfo =
    "Paper WidthPx HeightPx 600dpi\n"
    "LetterX:wrong 1 1\n"
    "Letter:8.5x11in 5100 6600\n"
    "Letter:second 1 1\n"
    "A4:210x297mm 4958 7017\n";

// Width and height count only when status is 0; failing rows put zeros there.
struct SizeCase {
    const char* paperInfo;
    const char* paper;
    int status;
    int32_t width;
    int32_t height;
};

class PaperInfoLookup : public ::testing::TestWithParam<SizeCase> {};

TEST_P(PaperInfoLookup, GivesTheFirstEntryForThePaperOrFails) {
    const SizeCase& c = GetParam();
    RasterSize size;
    ASSERT_EQ(FindRasterSize(c.paperInfo, c.paper, &size), c.status) << c.paper;
    if (c.status == 0) {
        EXPECT_EQ(size.width, c.width);
        EXPECT_EQ(size.height, c.height);
    }
}

// The heading is skipped as four words, not as a line: after "only three words" it swallows "A4:"
// too, and no entry is left. Widths pass up to 7200 and heights of 32767 pass. An earlier B5 entry
// with "1x" spoils the lookup of A4, while one with out-of-range numbers does not.
INSTANTIATE_TEST_SUITE_P(
    Table, PaperInfoLookup,
    ::testing::Values(SizeCase{kPaperInfo, "Letter", 0, 5100, 6600},
                      SizeCase{kPaperInfo, "A4", 0, 4958, 7017},
                      SizeCase{kPaperInfo, "Lette", 1, 0, 0},
                      SizeCase{kPaperInfo, "Legal", 1, 0, 0}, SizeCase{"", "A4", 1, 0, 0},
                      SizeCase{"only three words\nA4: 1 1\n", "A4", 1, 0, 0},
                      SizeCase{"a b c d\nA4:x 4958\n", "A4", 1, 0, 0},
                      SizeCase{"a b c d\nA4:x 0 7017\n", "A4", 1, 0, 0},
                      SizeCase{"a b c d\nA4:x 32768 7017\n", "A4", 1, 0, 0},
                      SizeCase{"a b c d\nA4:x -5 7017\n", "A4", 1, 0, 0},
                      SizeCase{"a b c d\nB5:x 1 1x\nA4:x 1 1\n", "A4", 1, 0, 0},
                      SizeCase{"a b c d\nB5:x 0 99999\nA4:x 1 1\n", "A4", 0, 1, 1},
                      SizeCase{"a b c d A4:x 7200 32767", "A4", 0, 7200, 32767},
                      SizeCase{"a b c d A4:x 7201 1", "A4", 1, 0, 0}),
    QD_CASE_NAMES(SizeCase, paper));

}  // namespace
