// The Printer Application and pwgfilter read a printer's ImagingArea and
// PaperDimension with one line reader: the application offers a paper
// exactly when pwgfilter takes a size for it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/printer_caps.h"
#include "filter_entry.h"
#include "test_support.h"

namespace {

// Writes a small printer tree for each case and asks two readers about it: LoadPrinterCaps for the
// papers the application offers, and ReadPaperGeometry for the size pwgfilter takes. The offered
// list must match the table, and the two readers must agree on A4 and on Letter. The filter's side
// works on the global g_RcInfo, so it is reset before each paper and once more at the end.
struct PaperLinesCase {
    const char* pszName;
    std::string dimension;
    std::string area;
    std::vector<std::string> offered;
};

// Lets gtest print a case by its name instead of dumping the bytes of the struct.
std::ostream& operator<<(std::ostream& os, const PaperLinesCase& c) { return os << c.pszName; }

const std::string kLetterDimension = "Letter:8.5x11in\t612\t792\n";
// A margin of 12 points on each side: 612 - 12 = 600 and 792 - 12 = 780.
const std::string kLetterArea = "Letter:8.5x11in\t12\t12\t600\t780\n";
const std::string kDimensions = "A4:210x297mm\t595\t842\n" + kLetterDimension;
const std::string kAreas = "A4:210x297mm\t12\t12\t583\t830\n" + kLetterArea;
const std::vector<std::string> kBoth = {"A4", "Letter"};
const std::vector<std::string> kLetter = {"Letter"};

// The lengths sit right at the limits. "A4:" and 252 letters make a word of 255 characters, one
// letter more makes 256. In the last case 16 characters and 1007 blanks fill a piece of 1023, so
// A4 begins the next piece and is read as a line of its own.
const PaperLinesCase kPaperLinesCases[] = {
    {"both papers are well formed", kDimensions, kAreas, kBoth},
    {"a malformed first line is not mended by a later one",
     "A4:x\t595\nA4:x\t595\t842\n" + kLetterDimension, kAreas, kLetter},
    {"a line that begins with a blank applies to no paper", " A4:x\t595\t842\n" + kLetterDimension,
     kAreas, kLetter},
    {"a word without a colon applies to no paper", "A4\t595\t842\n" + kLetterDimension, kAreas,
     kLetter},
    {"a word of 255 characters", "A4:" + std::string(252, 'x') + "\t595\t842\n" + kLetterDimension,
     kAreas, kBoth},
    {"a word of 256 characters", "A4:" + std::string(253, 'x') + "\t595\t842\n" + kLetterDimension,
     kAreas, kLetter},
    {"words after the numbers and negative area numbers",
     "A4:x 595 842 portrait\n" + kLetterDimension, "A4:x -1 -1 596 843\n" + kLetterArea, kBoth},
    {"an area beyond 64 bits is well formed", kDimensions,
     "A4:x\t99999999999999999999\t12\t583\t830\n" + kLetterArea, kBoth},
    {"a malformed ImagingArea line refuses the paper", kDimensions,
     "A4:x\t12\t12\t583\n" + kLetterArea, kLetter},
    {"a paper without an ImagingArea line is offered", kDimensions, kLetterArea, kBoth},
    {"a size beyond 16 bits", "A4:x\t595\t99999\n" + kLetterDimension, kAreas, kLetter},
    {"a size of 0", "A4:x\t0\t842\n" + kLetterDimension, kAreas, kLetter},
    {"a line over 1023 characters is read in pieces",
     "Letter:x\t612\t792" + std::string(1023 - 16, ' ') + "A4:x\t595\t842\n", kAreas, kBoth},
};

class PaperLinesTest : public ::testing::TestWithParam<PaperLinesCase> {};

TEST_P(PaperLinesTest, TheApplicationOffersWhatPwgfilterPrints) {
    const PaperLinesCase& c = GetParam();
    // pwgfilter reads the printer under the built-in data root.
    static int s_nCount = 0;
    const std::string root = QD_PRINTERS_ROOT;
    // The process id and the counter keep test processes and cases apart under the shared root.
    const std::string name =
        "appcaps" + std::to_string(getpid()) + "_" + std::to_string(++s_nCount);
    // Removes the tree in its destructor, so it also goes when an ASSERT leaves the test early.
    struct TreeRemover {
        std::string path;
        ~TreeRemover() { qdtest::RemoveTree(path); }
    } remover{root + "/" + name};
    const std::string inf = root + "/" + name + "/inf";
    qdtest::MakeDirs(inf);
    // Both papers can be selected in all cases, so only the two files below decide which is
    // offered.
    qdtest::WriteFile(inf + "/qd" + name + "func", "[SelectionItem]\nPageSize={A4,Letter}\n");
    qdtest::WriteFile(inf + "/qd" + name + "rc", "[" + name + "]\n");
    qdtest::WriteFile(inf + "/PaperDimension", c.dimension);
    qdtest::WriteFile(inf + "/ImagingArea", c.area);

    PrinterCaps caps;
    std::string why;
    ASSERT_EQ(LoadPrinterCaps(root, name, &caps, &why), 0) << why;
    std::vector<std::string> offered;
    for (const PaperCaps& paper : caps.papers) offered.push_back(paper.rcValue);
    EXPECT_EQ(offered, c.offered);

    for (const char* pszPaper : {"A4", "Letter"}) {
        // Comes first, so that nothing of the previous paper or case is left when the name and
        // paper are set.
        ResetRcInfo();
        snprintf(g_RcInfo.szPrinterName, sizeof g_RcInfo.szPrinterName, "%s", name.c_str());
        ASSERT_EQ(SetSelectionParam(kPageSize, pszPaper, &g_RcInfo, 0), 0);
        JobOptions options = {};
        ::testing::internal::CaptureStderr();
        const int nStatus = ReadPaperGeometry(&options, &g_RcInfo);
        ::testing::internal::GetCapturedStderr();
        // A status of 0 is not enough: both sides must also be above 0.
        const bool bPrints =
            nStatus == 0 && options.nPaperWidthPt > 0 && options.nPaperHeightPt > 0;
        EXPECT_EQ(bPrints, std::count(offered.begin(), offered.end(), pszPaper) == 1) << pszPaper;
    }
    ResetRcInfo();
}

INSTANTIATE_TEST_SUITE_P(Files, PaperLinesTest, ::testing::ValuesIn(kPaperLinesCases),
                         qdtest::CaseName<PaperLinesCase>);

}  // namespace
