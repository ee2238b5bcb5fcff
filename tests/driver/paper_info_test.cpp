// pwgfilter and the CUPS wrapper read the paper-information file with one
// lookup: on every file either both find the same raster size, and the
// filter prints pages of it, or the wrapper refuses the file and the filter
// ends with its code and message before writing anything.
#include <gtest/gtest.h>

#include <string>

#include "fault_support.h"
#include "paper_info.h"
#include "qd_resources.h"
#include "raster_size.h"
#include "test_support.h"

namespace {

// The cases that follow this header rely on its four words being accepted. The cases about a bad
// header write their own first line.
const std::string kHeader = "Paper WidthPx HeightPx 600dpi\n";
// The paper named is the one asked for, so A4 appears here even where the broken entry belongs to
// Letter.
const std::string kFormatError = "Error: A4 :invalid format found in paperinf !!\n";

// One paperinfo file and what the lookup, the wrapper and the filter should make of it. Refused
// files carry 0 x 0 as their size.
struct PaperInfoCase {
    const char* pszName;
    std::string content;
    int nLookup;        // FindPaperRaster's status for A4
    int nFilterStatus;  // pwgfilter's exit status
    // Compared when the filter should fail; on success the test shows this output without checking
    // it.
    std::string err;    // pwgfilter's standard error
    int32_t nWidth;     // the size found, when there is one
    int32_t nHeight;
};

// The range is checked for the paper asked for, while the format is checked for each entry up to
// it. The two long names fix the limit: "Letter:" and 1017 letters make a word of 1024 characters,
// which is read, and one letter more refuses the file. Malformed and out of range both end the
// filter with 6, a missing paper with 7.
const PaperInfoCase kCases[] = {
    {"the first entry for the paper wins", kHeader + "Letter:x 10 10\nA4:x 8 4\nA4:y 6 6\n",
     kPaperInfoFound, 0, "", 8, 4},
    {"an out of range entry for another paper is passed over",
     kHeader + "Letter:x 99999 0\nB5:x -3 7201\nA4:x 8 4\n", kPaperInfoFound, 0, "", 8, 4},
    {"an entry for a paper whose name only begins with the paper's is passed over",
     kHeader + "A4X:x 0 0\nA4:x 7 3\n", kPaperInfoFound, 0, "", 7, 3},
    {"a malformed entry after the paper's is never read", kHeader + "A4:x 8 4\nLetter:x ten\n",
     kPaperInfoFound, 0, "", 8, 4},
    {"a malformed entry for another paper before the paper's refuses the file",
     kHeader + "Letter:x 10 ten\nA4:x 8 4\n", kPaperInfoMalformed, 6, kFormatError, 0, 0},
    {"an entry with one number refuses the file", kHeader + "Letter:x 10\nA4:x 8 4\n",
     kPaperInfoMalformed, 6, kFormatError, 0, 0},
    {"an overlong name for another paper refuses the file",
     kHeader + "Letter:" + std::string(1018, 'x') + " 10 10\nA4:x 8 4\n", kPaperInfoMalformed, 6,
     kFormatError, 0, 0},
    {"a name of the longest length is read",
     kHeader + "Letter:" + std::string(1017, 'x') + " 10 10\nA4:x 8 4\n", kPaperInfoFound, 0, "", 8,
     4},
    {"an overlong header word refuses the file",
     "Paper WidthPx HeightPx " + std::string(64, 'd') + "\nA4:x 8 4\n", kPaperInfoMalformed, 6,
     kFormatError, 0, 0},
    {"a header of three words refuses the file", "Paper WidthPx HeightPx\n", kPaperInfoMalformed, 6,
     kFormatError, 0, 0},
    {"an empty file is refused", "", kPaperInfoMalformed, 6, kFormatError, 0, 0},
    {"a file without the paper is refused", kHeader + "Letter:x 10 10\n", kPaperInfoNotFound, 7,
     "Error: A4: paper info not found in paperinf !!\n", 0, 0},
    {"a header alone has no paper", kHeader, kPaperInfoNotFound, 7,
     "Error: A4: paper info not found in paperinf !!\n", 0, 0},
    {"a width beyond the line buffers is refused", kHeader + "A4:x 7201 4\n", kPaperInfoOutOfRange,
     6,
     "ERROR: Paper A4: raster size 7201 x 4 pixels is out of range (width 1 to 7200, height 1 "
     "to 32767)\n",
     0, 0},
    {"a height of no lines is refused", kHeader + "A4:x 8 0\n", kPaperInfoOutOfRange, 6,
     "ERROR: Paper A4: raster size 8 x 0 pixels is out of range (width 1 to 7200, height 1 to "
     "32767)\n",
     0, 0},
};

class PaperInfoAgreement : public ::testing::TestWithParam<PaperInfoCase> {};

// The same content goes through the three readers in turn: the lookup on an open file, the
// wrapper's function on a string, and the filter as a process with a real page.
TEST_P(PaperInfoAgreement, TheLookupTheWrapperAndTheFilterAgree) {
    const PaperInfoCase& c = GetParam();

    // The lookup itself.
    qdtest::TempDir dir;
    qdtest::WriteFile(dir / "paperinfo", c.content);
    UniqueFile pFile(fopen((dir / "paperinfo").c_str(), "r"));
    ASSERT_TRUE(pFile);
    PaperRaster raster = {0, 0};
    ASSERT_EQ(FindPaperRaster(pFile.get(), "A4", &raster), c.nLookup);
    if (c.nLookup == kPaperInfoFound) {
        EXPECT_EQ(raster.nWidth, c.nWidth);
        EXPECT_EQ(raster.nHeight, c.nHeight);
    }

    // The wrapper's page size.
    RasterSize size;
    // The wrapper's function gives 1 for all three kinds of refusal, so here the lookup's status
    // is reduced to found or not.
    ASSERT_EQ(FindRasterSize(c.content, "A4", &size), c.nLookup == kPaperInfoFound ? 0 : 1);
    if (c.nLookup == kPaperInfoFound) {
        EXPECT_EQ(size.width, c.nWidth);
        EXPECT_EQ(size.height, c.nHeight);
    }

    // pwgfilter on the same file, with a page of the size found.
    QD_REQUIRE_SPAWN();
    // A refused file has no size, but the filter still needs a well-formed page on its input. A 2
    // x 2 page serves, so the refusal comes from the paper file and not from broken input.
    const int32_t nWidth = c.nWidth > 0 ? c.nWidth : 2;
    const int32_t nHeight = c.nHeight > 0 ? c.nHeight : 2;
    const faulttest::FilterPrinter printer;
    // Replaces the valid paper file that the printer's constructor wrote, so it has to come before
    // Print.
    qdtest::WriteFile(printer.paperInfoPath(), c.content);
    std::string pixels(static_cast<size_t>(nWidth * nHeight * 3), '\0');
    // The bytes run 11, 48, 85 and so on modulo 256. As 37 is odd, no value returns within 256
    // bytes, and the largest page here has 8 * 4 * 3 = 96, so a shifted or swapped byte shows.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<char>(i * 37 + 11);
    const qdtest::ProcessResult run = printer.Print(faulttest::Ppm(pixels, nWidth, nHeight));
    ASSERT_EQ(run.exitStatus, c.nFilterStatus) << run.err;
    if (c.nFilterStatus != 0) {
        EXPECT_EQ(run.err, c.err);
        EXPECT_TRUE(run.out.empty());
        // A refusal leaves no job to decode.
        return;
    }
    const PwgJob job = faulttest::DecodeComplete(run.out);
    // DecodeComplete reports a bad job without ending the test, so this has to stop it before
    // pages[0] is read.
    ASSERT_EQ(job.pages.size(), 1u);
    EXPECT_EQ(job.pages[0].width, static_cast<uint32_t>(c.nWidth));
    EXPECT_EQ(job.pages[0].height, static_cast<uint32_t>(c.nHeight));
    EXPECT_EQ(faulttest::PixelsOf(job.pages[0]), pixels);
}

INSTANTIATE_TEST_SUITE_P(Files, PaperInfoAgreement, ::testing::ValuesIn(kCases),
                         qdtest::CaseName<PaperInfoCase>);

}  // namespace
