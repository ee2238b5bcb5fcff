// Very large numbers and very long words wherever the programs read one:
// paper sizes, copies, ranges, names, PPM tokens, rc values, paths. Each
// gives a clear error or a defined value; nothing overflows (the sanitizer
// build checks that) and nothing is written past a buffer.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "fault_support.h"
#include "qdfiletool.h"
#include "rcsetup_printer.h"

namespace {

using faulttest::DecodeComplete;
using faulttest::FilterPrinter;
using faulttest::PagePixels;
using faulttest::PixelsOf;
using faulttest::Ppm;

// Shared by the two cases whose paper-information file breaks the word-length limits. The test
// compares standard error byte for byte, so the spelling here has to match the program's output
// exactly.
const std::string kPaperFormat = "Error: A4 :invalid format found in paperinf !!\n";
// A successful run still writes this line to standard error, so a passing case expects this text
// and not an empty string.
const std::string kReady = "INFO: The printer is ready to print.\n";

// The sizes are strings because the message shows the number the program ended up with, which can
// differ from the digits in the file: a width of twenty nines is reported as 9223372036854775807,
// the largest signed 64-bit value. The cases sit just past the bounds, with width 7201 against
// 7200 and height 32768 against 32767.
std::string RasterRange(const std::string& width, const std::string& height) {
    return "ERROR: Paper A4: raster size " + width + " x " + height +
           " pixels is out of range (width 1 to 7200, height 1 to 32767)\n";
}

// One row of the table: the input files to replace and the result to expect. Rows are filled by
// position and most fields are strings, so moving a field would silently shift values in the rows.
// Because empty means "keep the printer's own", a row cannot ask for an empty file.
struct FilterCase {
    const char* pszName;
    std::string paperInfo;       // empty: the printer's own (8 x 4)
    std::string imagingArea;     // empty: the printer's own
    std::string paperDimension;  // empty: the printer's own
    std::string rc;              // empty: the printer's own rc file
    std::string pages;           // empty: one page
    int nStatus;
    std::string err;
    // Zero is not the same as -1: it would still require a complete job on standard output, only
    // one without pages.
    int nPagesPrinted;  // -1: nothing on standard output
};

// Cases show by name in test output.
void PrintTo(const FilterCase& param, std::ostream* pOut) { *pOut << param.pszName; }

// Seed 7 is also the seed the test compares printed pages with, so a case that supplies its own
// PPM and expects a page must use the same pixels.
const std::string kPage = Ppm(PagePixels(7));
// The lengths are chosen against integer sizes: 20 nines exceed even an unsigned 64-bit number,
// while 11 nines exceed 32 bits but still fit in 64.
std::string Digits(size_t n) { return std::string(n, '9'); }
// Puts a well-formed header before the entry, so only the entry can be at fault. The entry brings
// its own newline; the case with an overlong header word writes the whole file itself.
std::string PaperInfoEntry(const std::string& entry) {
    return "Paper WidthPx HeightPx 600dpi\n" + entry;
}

class FilterLimits : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterLimits, GiveAClearResult) {
    QD_REQUIRE_SPAWN();
    const FilterCase& param = GetParam();
    // A new printer for each case, 8 x 4 pixels with no extra rc settings, so files replaced by
    // one case cannot affect the next.
    FilterPrinter printer;
    // These two files belong to the printer's directory under the data root, while the paper
    // information and the rc file are in the work directory; hence the two sources of paths.
    const std::string infDir = std::string(QD_PRINTERS_ROOT) + "/" + printer.name() + "/inf/";
    // The replacements have to come after the constructor, which lays out the default files, and
    // before Print, which starts the filter that reads them.
    if (!param.paperInfo.empty()) qdtest::WriteFile(printer.paperInfoPath(), param.paperInfo);
    if (!param.imagingArea.empty()) qdtest::WriteFile(infDir + "ImagingArea", param.imagingArea);
    if (!param.paperDimension.empty())
        qdtest::WriteFile(infDir + "PaperDimension", param.paperDimension);
    if (!param.rc.empty()) {
        // "%s" in the case stands for the printer's section line.
        std::string rc = param.rc;
        // The printer name is made unique at run time, so the table cannot contain it. Only the
        // first marker is replaced. An rc text without one, such as the 32-character section name,
        // is written as it stands; the check matters because replace at npos would throw.
        const size_t nAt = rc.find("%s");
        if (nAt != std::string::npos) rc.replace(nAt, 2, "[" + printer.name() + "]");
        // Written directly because the rc text already holds its section line, or deliberately a
        // different one, whereas WriteRc takes only the lines after it.
        qdtest::WriteFile(printer.rcPath(), rc);
    }
    const qdtest::ProcessResult result = printer.Print(param.pages.empty() ? kPage : param.pages);

    EXPECT_EQ(result.termSignal, 0);
    EXPECT_EQ(result.exitStatus, param.nStatus);
    // Comparing the whole text also fails the test on extra output, such as a sanitizer report.
    EXPECT_EQ(result.err, param.err);
    // A refused job must send nothing, not even a header. The return is needed because
    // DecodeComplete fails the test on output that is not a complete job.
    if (param.nPagesPrinted < 0) {
        EXPECT_EQ(result.out, "");
        return;
    }
    const PwgJob job = DecodeComplete(result.out);
    ASSERT_EQ(job.pages.size(), static_cast<size_t>(param.nPagesPrinted));
    for (const PwgPage& page : job.pages) EXPECT_EQ(PixelsOf(page), PagePixels(7));
}

// Several rows mark a limit from its edge: "A4:" plus 1022 characters is 1025 and refused, plus
// 1021 is 1024 and prints. The exit status tells which input was refused: 6 paper information, 13
// imaging area, 14 paper dimension, 5 rc section, 1 page data. An oversized number is not an error
// everywhere: twenty digits in the imaging area still print the page. The last argument turns the
// case names into test names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilterLimits,
    ::testing::Values(
        FilterCase{"a_paper_wider_than_the_line_buffers", PaperInfoEntry("A4:x 7201 4\n"), "", "",
                   "", "", 6, RasterRange("7201", "4"), -1},
        FilterCase{"a_paper_higher_than_16_bits", PaperInfoEntry("A4:x 8 32768\n"), "", "", "", "",
                   6, RasterRange("8", "32768"), -1},
        FilterCase{"a_paper_width_of_20_digits", PaperInfoEntry("A4:x " + Digits(20) + " 4\n"), "",
                   "", "", "", 6, RasterRange("9223372036854775807", "4"), -1},
        FilterCase{"a_negative_paper_height", PaperInfoEntry("A4:x 8 -4\n"), "", "", "", "", 6,
                   RasterRange("8", "-4"), -1},
        FilterCase{"a_paperinfo_header_word_of_64_characters",
                   std::string(64, 'w') + " b c d\nA4:x 8 4\n", "", "", "", "", 6, kPaperFormat,
                   -1},
        FilterCase{"a_paperinfo_name_of_1025_characters",
                   PaperInfoEntry("A4:" + std::string(1022, 'n') + " 8 4\n"), "", "", "", "", 6,
                   kPaperFormat, -1},
        FilterCase{"a_paperinfo_name_of_1024_characters",
                   PaperInfoEntry("A4:" + std::string(1021, 'n') + " 8 4\n"), "", "", "", "", 0,
                   kReady, 1},
        FilterCase{"an_imaging_area_word_of_256_characters", "",
                   "A4:" + std::string(253, 'w') + "\t12\t12\t583\t830\n", "", "", "", 13, "", -1},
        FilterCase{"an_imaging_area_number_of_20_digits", "",
                   "A4:x\t12\t12\t583\t" + Digits(20) + "\n", "", "", "", 0, kReady, 1},
        FilterCase{"a_paper_dimension_beyond_16_bits", "", "", "A4:x\t595\t32768\n", "", "", 14,
                   "ERROR: Paper A4: paper size 595 x 32768 points is out of range "
                   "(-32768 to 32767)\n",
                   -1},
        FilterCase{"a_paper_dimension_of_20_digits", "", "", "A4:x\t-" + Digits(20) + "\t842\n", "",
                   "", 14,
                   "ERROR: Paper A4: paper size -9223372036854775808 x 842 points is out of range "
                   "(-32768 to 32767)\n",
                   -1},
        // The number is clamped to 32 bits and keeps its low 16: -1, so
        // one copy.
        FilterCase{"copies_of_20_digits", "", "", "",
                   "%s\nCopies=" + Digits(20) + "\nCollate=OFF\n", "", 0, kReady, 1},
        // Read in pieces of 1023 characters; no piece names a paper.
        FilterCase{"an_rc_value_of_3000_characters", "", "", "",
                   "%s\nPageSize=" + std::string(3000, 'L') + "\n", "", 0, kReady, 1},
        FilterCase{"an_rc_section_name_of_32_characters", "", "", "",
                   "[" + std::string(32, 'p') + "]\n", "", 5,
                   "Error: invalid printer name at rc-file !!\n", -1},
        FilterCase{"a_ppm_token_of_80_digits", "", "", "", "",
                   "P6\n" + Digits(80) + " 4\n255\n" + PagePixels(7), 1,
                   "Error: error occurred at print phase !!\nERROR: No pages found!\n", -1},
        // The header's own size is not used; the paper's is.
        FilterCase{"a_ppm_width_beyond_32_bits", "", "", "", "",
                   "P6\n" + Digits(20) + " 4\n255\n" + PagePixels(7), 0, kReady, 1}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return info.param.pszName; });

// rcsetup with a function list that allows two media and 1 to 999 copies
// (or the given extra lines), and the rc file in its written form.
struct SetupCase {
    const char* pszName;
    // Added after the base list, so a second Copies line here replaces the 1 to 999 range: the
    // case with 32767 copies is accepted only because the later line counts.
    std::string funcExtra;
    std::vector<std::string> args;
    std::string programTail;  // set: the program is named rcsetup_<tail>
    int nStatus;
    std::string err;
    // The file starts with 1 copy, so "1" after a refused call shows that nothing was changed, and
    // the accepted calls use other numbers.
    std::string copiesAfter;  // the Copies line of the rc file afterwards
};

// Cases show by name in test output.
void PrintTo(const SetupCase& param, std::ostream* pOut) { *pOut << param.pszName; }

// Serves as both the starting file and the expected one, compared byte for byte. The order and
// form of its lines must therefore be those rcsetup writes, or the accepted cases fail.
std::string RcFile(const std::string& name, const std::string& copies) {
    return "[" + name +
           "]\nMediaType=Plain\nPageSize=A4\nInputSlot=AutoSelect\nQDResolution=Fine\n"
           "Copies=" +
           copies +
           "\nCollate=OFF\nQDReverse=OFF\nQDMonoColor=Auto\nQDColorMatching=Auto\nQDGray=OFF\n"
           "QDEnhanceBlkPrt=OFF\nTonerSaveMode=OFF\nQDImproveOutput=OFF\nBrightness=0\nContrast=0\n"
           "RedKey=0\nGreenKey=0\nBlueKey=0\nSaturation=0\nQDDuplex=None\nQDSkipBlank=OFF\n"
           "Language=us\n";
}

// The pair is the option and its value as typed, joined by one space; the message repeats the
// digits given, not a clamped number.
std::string OutOfRange(const std::string& pair) {
    return "Error: " + pair + " :out of setting range !!\n";
}

class SetupLimits : public ::testing::TestWithParam<SetupCase> {};

TEST_P(SetupLimits, GiveAClearResult) {
    QD_REQUIRE_SPAWN();
    const SetupCase& param = GetParam();
    qdtest::TestPrinter printer("lim");
    printer.WriteFunc("[SelectionItem]\nMediaType={Plain,Thin}\nCopies={\"1~999\"}\n" +
                      param.funcExtra);
    printer.WriteRc(RcFile(printer.name(), "1"));
    // The printer name comes from the name the program is started under, so an overlong name needs
    // a link of its own. The rc file checked below is still that of the test printer.
    const std::string program = param.programTail.empty()
                                    ? printer.linkPath()
                                    : printer.MakeLink("rcsetup_" + param.programTail);
    const qdtest::ProcessResult result = qdtest::RunProcess(program, param.args);

    EXPECT_EQ(result.termSignal, 0);
    EXPECT_EQ(result.exitStatus, param.nStatus);
    EXPECT_EQ(result.err, param.err);
    // Checks the whole file, so a refused call that rewrote or cut off any other setting would
    // fail too.
    EXPECT_EQ(qdtest::ReadFile(printer.rcPath()), RcFile(printer.name(), param.copiesAfter));
}

// Status 12 stands for a value out of range, 2 for an argument or name that is too long. The value
// 2147483648 is one more than a signed 32-bit number holds and would turn negative if it wrapped.
// With bounds of eleven nines clamped to 16 bits, 32767 is accepted and 32768 refused. In the last
// case 5 copies are still accepted, so the overlong line does not spoil the Copies range read
// before it.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetupLimits,
    ::testing::Values(SetupCase{"copies_of_20_digits",
                                "",
                                {"-copies", Digits(20)},
                                "",
                                12,
                                OutOfRange("-copies " + Digits(20)),
                                "1"},
                      SetupCase{"negative_copies_of_20_digits",
                                "",
                                {"-copies", "-" + Digits(20)},
                                "",
                                12,
                                OutOfRange("-copies -" + Digits(20)),
                                "1"},
                      SetupCase{"copies_of_two_to_the_31",
                                "",
                                {"-copies", "2147483648"},
                                "",
                                12,
                                OutOfRange("-copies 2147483648"),
                                "1"},
                      // Bounds beyond 16 bits are clamped to the ends of the field.
                      SetupCase{"the_largest_copies_a_clamped_range_allows",
                                "Copies={\"-" + Digits(11) + "~" + Digits(11) + "\"}\n",
                                {"-copies", "32767"},
                                "",
                                0,
                                "",
                                "32767"},
                      SetupCase{"copies_beyond_a_clamped_range",
                                "Copies={\"-" + Digits(11) + "~" + Digits(11) + "\"}\n",
                                {"-copies", "32768"},
                                "",
                                12,
                                OutOfRange("-copies 32768"),
                                "1"},
                      SetupCase{"an_option_and_value_too_long_for_the_message",
                                "",
                                {"-md", std::string(1100, 'x')},
                                "",
                                2,
                                "Error: option and value longer than 1023 characters !!\n",
                                "1"},
                      SetupCase{"a_printer_name_of_32_characters",
                                "",
                                {"-copies", "2"},
                                std::string(32, 'p'),
                                2,
                                "Error: printer name longer than 31 characters !!\n",
                                "1"},
                      SetupCase{"an_rc_path_of_1100_characters",
                                "",
                                {"-rcfile", "/" + std::string(1099, 'r')},
                                "",
                                2,
                                "Error: -rcfile path longer than 1024 characters !!\n",
                                "1"},
                      // Read in pieces of 1023 characters; the piece after the long
                      // item list is no setting and nothing of it is available.
                      SetupCase{"a_function_list_line_of_3000_characters",
                                "PageSize={" + std::string(3000, 'A') + ",A4}\n",
                                {"-copies", "5"},
                                "",
                                0,
                                "",
                                "5"}),
    [](const ::testing::TestParamInfo<SetupCase>& info) { return info.param.pszName; });

}  // namespace
