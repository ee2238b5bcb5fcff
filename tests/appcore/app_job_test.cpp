// A job's IPP choices become rcsetup steps (the job's value, then the
// printer's default), raster lines become RGB lines of the paper's raster
// width, and a panel message becomes its PJL job.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/identify_pjl.h"
#include "driver/job_settings.h"
#include "example_printer.h"
#include "jobs/raster_lines.h"
#include "test_support.h"

namespace {

// Checks four kinds of conversion made for a job, mostly with tables of cases. PlanJobSettings
// turns one IPP choice into at most one rcsetup step, whose values are listed in the order they
// are to be tried. PanelMessagePjl wraps a text for the printer's panel, and LineFormatOf with
// LineToRgb brings a raster line to RGB at the paper's width. The tests share no changing state;
// the one thing kept between cases is the example printer's list of paper names.
struct StepCase {
    const char* pszName;
    // The table gives its parts in this order: IPP attribute, setting, the job's value, the
    // printer's default. An empty string means that this side gave no value.
    IppChoice choice;
    const char* option;  // "" when no step is made
    std::vector<qdpipeline::SettingValue> values;
};

class JobSettingSteps : public ::testing::TestWithParam<StepCase> {};

TEST_P(JobSettingSteps, TryTheJobsValueThenThePrintersDefault) {
    // Static, so the printer's files are laid out and read once for all cases. The list is what
    // turns na_letter_8.5x11in into the printer's word Letter.
    static const std::vector<PaperName> papers = PaperNames(ExampleCaps());
    const StepCase& c = GetParam();
    const std::vector<qdpipeline::SettingStep> steps = PlanJobSettings(papers, {c.choice});
    // An empty option stands for no step at all, not for a step without values.
    if (std::string(c.option).empty()) {
        EXPECT_TRUE(steps.empty());
        return;
    }
    // An ASSERT, because steps[0] is read next; the check on the number of values guards the
    // loop's index in the same way.
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].name, c.choice.attribute);
    EXPECT_EQ(steps[0].rcsetupOption, c.option);
    ASSERT_EQ(steps[0].values.size(), c.values.size());
    for (size_t i = 0; i < c.values.size(); ++i) {
        // The word is what rcsetup is given, while "given" keeps the value as the job or the
        // printer named it: DuplexTumble for two-sided-short-edge.
        EXPECT_EQ(steps[0].values[i].word, c.values[i].word) << i;
        EXPECT_EQ(steps[0].values[i].given, c.values[i].given) << i;
        EXPECT_EQ(steps[0].values[i].origin, c.values[i].origin) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Choices, JobSettingSteps,
    ::testing::Values(
        // Paper and copies are required: the job's own value or none.
        StepCase{"paper by PWG name",
                 {"media", kPageSize, "na_letter_8.5x11in", "iso_a4_210x297mm"},
                 "-pt",
                 {{"Letter", "na_letter_8.5x11in", "job option"}}},
        StepCase{"paper by default",
                 {"media", kPageSize, "", "iso_a4_210x297mm"},
                 "-pt",
                 {{"A4", "iso_a4_210x297mm", "printer default"}}},
        StepCase{"custom paper",
                 {"media", kPageSize, "custom_pra5rotated_210x148mm", ""},
                 "-pt",
                 {{"PRA5Rotated", "custom_pra5rotated_210x148mm", "job option"}}},
        StepCase{"unknown paper goes to rcsetup as it is, to be refused",
                 {"media", kPageSize, "iso_a3_297x420mm", "iso_a4_210x297mm"},
                 "-pt",
                 {{"iso_a3_297x420mm", "iso_a3_297x420mm", "job option"}}},
        StepCase{"default only",
                 {"sides", kQDDuplex, "", "two-sided-short-edge"},
                 "-duplex",
                 {{"DuplexTumble", "two-sided-short-edge", "printer default"}}},
        StepCase{"same value once",
                 {"print-color-mode", kQDMonoColor, "monochrome", "monochrome"},
                 "-corm",
                 {{"Mono", "monochrome", "job option"}}},
        StepCase{"switch",
                 {"toner-save", kTonerSaveMode, "true", "false"},
                 "-ts",
                 {{"ON", "true", "job option"}, {"OFF", "false", "printer default"}}},
        StepCase{"number",
                 {"brightness", kBrightness, "-21", "3"},
                 "-brit",
                 {{"-21", "-21", "job option"}, {"3", "3", "printer default"}}},
        StepCase{"copies", {"copies", kCopies, "4", "1"}, "-copies", {{"4", "4", "job option"}}},
        StepCase{
            "tray",
            {"media-source", kInputSlot, "by-pass-tray", "auto"},
            "-inslot",
            {{"MPTray", "by-pass-tray", "job option"}, {"AutoSelect", "auto", "printer default"}}},
        StepCase{"nothing to set", {"color-matching", kQDColorMatching, "", ""}, "", {}},
        StepCase{"a setting rcsetup has no option for", {"language", kLanguage, "us", ""}, "", {}}),
    qdtest::CaseName<StepCase>);

TEST(JobSettingSteps, CollateFollowsMultipleDocumentHandling) {
    EXPECT_EQ(CollateFromDocumentHandling("separate-documents-collated-copies"), "true");
    EXPECT_EQ(CollateFromDocumentHandling("separate-documents-uncollated-copies"), "false");
    EXPECT_EQ(CollateFromDocumentHandling("single-document"), "true");
    EXPECT_EQ(CollateFromDocumentHandling("single-document-new-sheet"), "true");
    // An unknown word gives an empty value, which in an IppChoice stands for no value.
    EXPECT_EQ(CollateFromDocumentHandling("unknown"), "");
}

TEST(JobSettingSteps, ResolutionFollowsPrintQuality) {
    EXPECT_EQ(ResolutionFromQuality(3), "normal");  // draft: the printer has none
    EXPECT_EQ(ResolutionFromQuality(4), "normal");
    EXPECT_EQ(ResolutionFromQuality(5), "fine");
    // IPP print qualities run from 3 to 5, so 6 has no resolution.
    EXPECT_EQ(ResolutionFromQuality(6), "");
}

struct PanelCase {
    const char* pszName;
    std::string message;
    std::string shown;  // what stands between the quotes
};

class PanelMessage : public ::testing::TestWithParam<PanelCase> {};

TEST_P(PanelMessage, IsOneCleanRdymsgLineBetweenExitSequences) {
    const PanelCase& c = GetParam();
    // The Universal Exit Language sequence, which PJL needs before its first command and again at
    // the end of the job.
    const std::string uel = "\x1b%-12345X";
    // Quotes, ESC, CR and LF are dropped from the message and a tab stays. Without its ESC byte, a
    // %-12345X inside the message is plain text and cannot end the job, and without line breaks
    // the message cannot begin a second PJL command.
    EXPECT_EQ(PanelMessagePjl(c.message),
              uel + "@PJL RDYMSG DISPLAY = \"" + c.shown + "\"\r\n" + uel);
}

// These names hold letters only, so they go to gtest unchanged; it takes no blanks in a
// parameter's name.
INSTANTIATE_TEST_SUITE_P(
    Messages, PanelMessage,
    ::testing::Values(
        PanelCase{"Plain", "Office 2", "Office 2"},
        PanelCase{"QuotesAndControlBytesGo", "a\"b\x1b%-12345X@PJL\r\nc\td", "ab%-12345X@PJLc\td"},
        PanelCase{"LongIsCut", std::string(100, 'x'), std::string(kPanelMessageMax, 'x')},
        // 79 bytes, then a two-byte character that would end past the limit.
        PanelCase{"CutNeverSplitsACharacter", std::string(79, 'x') + "\xc3\xa9z",
                  std::string(79, 'x')}),
    [](const ::testing::TestParamInfo<PanelCase>& info) { return info.param.pszName; });

struct LineCase {
    const char* pszName;
    unsigned bitsPerPixel;
    unsigned colorSpace;
    std::vector<uint8_t> in;
    // Widths count pixels, not bytes: the one-bit cases hold two pixels in the top bits of the
    // single byte 0x80.
    uint32_t inWidth;
    uint32_t outWidth;
    std::vector<uint8_t> out;
};

class RasterLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(RasterLine, BecomesAnRgbLineOfThePapersWidth) {
    const LineCase& c = GetParam();
    // Filled with 0x55, which no case expects, so that a pixel LineToRgb leaves unwritten shows up
    // as a difference, above all in the white padding.
    std::vector<uint8_t> out(c.outWidth * 3, 0x55);
    LineToRgb(LineFormatOf(c.bitsPerPixel, c.colorSpace), c.in.data(), c.inWidth, out.data(),
              c.outWidth);
    // In the K space a set bit or 255 is ink and comes out as 0; in the W space a set bit is
    // white. One-bit 0x80 thus gives black then white as K, and white then black as W. An
    // unsupported format gives a white line.
    EXPECT_EQ(out, c.out);
}

// CUPS colour spaces: 0 W, 1 RGB, 3 K, 18 sGray, 19 sRGB.
INSTANTIATE_TEST_SUITE_P(
    Lines, RasterLine,
    ::testing::Values(
        LineCase{
            "srgb cut to the paper", 24, 19, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 3, 2, {1, 2, 3, 4, 5, 6}},
        LineCase{"rgb padded with white", 24, 1, {1, 2, 3}, 1, 2, {1, 2, 3, 255, 255, 255}},
        LineCase{"grey widened", 8, 18, {0, 128}, 2, 3, {0, 0, 0, 128, 128, 128, 255, 255, 255}},
        LineCase{"black inverted", 8, 3, {255, 0}, 2, 2, {0, 0, 0, 255, 255, 255}},
        LineCase{"one-bit black", 1, 3, {0x80}, 2, 2, {0, 0, 0, 255, 255, 255}},
        LineCase{"one-bit white", 1, 0, {0x80}, 2, 2, {255, 255, 255, 0, 0, 0}},
        LineCase{"cmyk cannot be printed", 32, 6, {0, 0, 0, 0}, 1, 1, {255, 255, 255}}),
    qdtest::CaseName<LineCase>);

TEST(RasterLine, UnsupportedFormatsAreKnown) {
    EXPECT_EQ(LineFormatOf(32, 6), LineFormat::kUnsupported);
    EXPECT_EQ(LineFormatOf(16, 18), LineFormat::kUnsupported);
    EXPECT_EQ(LineFormatOf(24, 19), LineFormat::kRgb8);
    // A binary PPM header: width, height, then 255 as the largest sample, which fits the three
    // bytes a pixel takes.
    EXPECT_EQ(PpmHeader(4958, 7017), "P6\n4958 7017\n255\n");
}

}  // namespace
