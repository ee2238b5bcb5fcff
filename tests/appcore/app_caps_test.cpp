// The Printer Application's view of a printer comes from the printer's own
// files: papers and their PWG names, margins, the items and ranges the
// function list offers, and the rc file's values as defaults.

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "driver/ipp_choices.h"
#include "driver/printer_caps.h"
#include "test_support.h"

namespace {

using qdtest::TempDir;

// Checks the printer view against files laid out in a temporary data root. LayOutPrinter copies
// the example files listed here under a printer's name, a test may then rewrite or remove one, and
// Load or LoadPrinterCaps reads the result, so changes must come before the load they are meant
// for. Other tests work without printer files: they parse paper labels, send the words of the
// parameter table g_RcInfo to IPP and back, and hold vendor values against CUPS attributes built
// in memory.
const char* const kFiles[] = {"qdqdcolor600func", "qdqdcolor600rc", "ImagingArea", "PaperDimension",
                              "paperinfo"};

// A data root holding the example printer, optionally with its own
// function list.
void LayOutPrinter(const TempDir& root, const std::string& name, const std::string& func = "") {
    const std::string inf = root / (name + "/inf");
    qdtest::MakeDirs(inf);
    for (const char* file : kFiles) {
        std::string target = file;
        // The function list and rc file carry the printer's name: for "mono" they become
        // qdmonofunc and qdmonorc, while for "qdcolor600" the names stay as they are.
        if (target == "qdqdcolor600func") target = "qd" + name + "func";
        if (target == "qdqdcolor600rc") target = "qd" + name + "rc";
        std::string content = qdtest::ReadFile(std::string(QD_EXAMPLE_DIR) + "/" + file);
        // An empty func keeps the example's list, so a printer with an empty function list cannot
        // be laid out through this argument.
        if (target == "qd" + name + "func" && !func.empty()) content = func;
        if (target == "qd" + name + "rc") {
            // The section name must follow the printer's name: everything before the first "]" is
            // replaced, so for "mono" the file begins with "[mono]". A file without "]" would make
            // substr throw.
            const size_t end = content.find(']');
            content = "[" + name + content.substr(end);
        }
        qdtest::WriteFile(inf + "/" + target, content);
    }
}

PrinterCaps Load(const TempDir& root, const std::string& name) {
    PrinterCaps caps;
    std::string why;
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. After a failure
    // the test goes on with whatever caps holds.
    EXPECT_EQ(LoadPrinterCaps(root.path(), name, &caps, &why), 0) << why;
    return caps;
}

TEST(PrinterCaps, ExamplePrinterOffersEveryPaperWithAUniquePwgNameOfItsSize) {
    TempDir root;
    LayOutPrinter(root, "qdcolor600");
    const PrinterCaps caps = Load(root, "qdcolor600");
    const std::vector<PaperName> papers = PaperNames(caps);
    // The count belongs to the example files and changes with them.
    ASSERT_EQ(papers.size(), 25u);

    std::set<std::string> names;
    for (const PaperName& paper : papers) {
        EXPECT_TRUE(names.insert(paper.pwgName).second) << paper.pwgName;
        // Every name, standard or custom, reads back as the paper's size.
        const pwg_media_t* pMedia = pwgMediaForPWG(paper.pwgName.c_str());
        // ASSERT, because the next lines follow the pointer.
        ASSERT_NE(pMedia, nullptr) << paper.pwgName;
        // Sizes are in hundredths of a millimetre, so 10 allows 0.1 mm for the rounding in a name.
        EXPECT_NEAR(pMedia->width, paper.width, 10) << paper.pwgName;
        EXPECT_NEAR(pMedia->length, paper.length, 10) << paper.pwgName;
        EXPECT_EQ(PaperRcForPwg(papers, paper.pwgName), paper.rcValue);
    }
    // Both kinds of name are sampled: four standard ones, and two custom ones made of the rc value
    // in lower case and the size in millimetres.
    const struct {
        const char* rc;
        const char* pwg;
    } kExpected[] = {
        {"A4", "iso_a4_210x297mm"},
        {"Letter", "na_letter_8.5x11in"},
        {"Qd3x5", "na_index-3x5_3x5in"},
        {"JISB5", "jis_b5_182x257mm"},
        {"PRA5Rotated", "custom_pra5rotated_210x148mm"},
        {"IndianLegal", "custom_indianlegal_215x345mm"},
    };
    for (const auto& expected : kExpected) {
        // Without the flag, a paper missing from the list would skip its comparison and pass
        // unnoticed.
        bool found = false;
        for (const PaperName& paper : papers)
            if (paper.rcValue == expected.rc) {
                EXPECT_EQ(paper.pwgName, expected.pwg);
                found = true;
            }
        EXPECT_TRUE(found) << expected.rc;
    }
    // A valid PWG name of a paper this printer lacks gives an empty rc value.
    EXPECT_EQ(PaperRcForPwg(papers, "iso_a3_297x420mm"), "");
}

TEST(PrinterCaps, MarginsAreTheWidestTheImagingAreaLeaves) {
    TempDir root;
    LayOutPrinter(root, "qdcolor600");
    // 12 points is 4.233 mm, rounded up to hundredths.
    const PrinterCaps caps = Load(root, "qdcolor600");
    EXPECT_EQ(caps.marginLeftRight, 424);
    EXPECT_EQ(caps.marginBottomTop, 424);

    // One paper with a wider bottom margin widens the margins of all.
    std::string area = qdtest::ReadFile(root / "qdcolor600/inf/ImagingArea");
    const size_t a4 = area.find("A4:210x297mm");
    // A4 is 595 by 842 points, so these edges leave 12 points at the left, right and top (595 -
    // 583, 842 - 830) and 36 at the bottom.
    area.replace(a4, area.find('\n', a4) - a4, "A4:210x297mm\t12\t36\t583\t830");
    qdtest::WriteFile(root / "qdcolor600/inf/ImagingArea", area);
    const PrinterCaps wider = Load(root, "qdcolor600");
    EXPECT_EQ(wider.marginLeftRight, 424);
    // 36 points are 36 / 72 * 25.4 = 12.7 mm, which is 1270 with nothing to round up.
    EXPECT_EQ(wider.marginBottomTop, 1270);
}

TEST(PrinterCaps, OnlyWhatTheFunctionListOffersIsOffered) {
    TempDir root;
    LayOutPrinter(root, "mono",
                  "[SelectionItem]\n"
                  "MediaType={Plain,Label}\n"
                  "PageSize={A4,Letter,NoSuchPaper}\n"
                  "InputSlot={AutoSelect,Tray1}\n"
                  "QDMonoColor={Mono}\n"
                  "TonerSaveMode={OFF}\n"
                  "QDColorMatching={Auto,Vivid}\n"
                  "Copies={\"1~99\"}\n"
                  "Brightness={\"-5~5\"}\n"
                  "QDDuplex={None,DuplexNoTumble}\n");
    const PrinterCaps caps = Load(root, "mono");
    const std::vector<PaperName> papers = PaperNames(caps);
    // Three papers are listed, but NoSuchPaper is expected to be dropped. ASSERT guards the two
    // index accesses below.
    ASSERT_EQ(papers.size(), 2u);
    EXPECT_EQ(papers[0].pwgName, "iso_a4_210x297mm");
    EXPECT_EQ(papers[1].pwgName, "na_letter_8.5x11in");
    // The words are expected in the order of the function list: Plain gives stationery, Label
    // gives labels.
    EXPECT_EQ(AvailableIppWords(caps, kMediaType),
              (std::vector<std::string>{"stationery", "labels"}));
    EXPECT_EQ(AvailableIppWords(caps, kInputSlot), (std::vector<std::string>{"auto", "tray-1"}));
    // A single item still has its IPP word here, although a setting with one item is not offered
    // as a choice below.
    EXPECT_EQ(AvailableIppWords(caps, kQDMonoColor), (std::vector<std::string>{"monochrome"}));
    EXPECT_EQ(AvailableIppWords(caps, kQDDuplex),
              (std::vector<std::string>{"one-sided", "two-sided-long-edge"}));

    // A setting with one item or a one-value range is no choice; skip blank
    // pages is outside the function list and always offered.
    std::set<std::string> vendor;
    for (const VendorSetting& setting : OfferedVendorSettings(caps)) vendor.insert(setting.ippName);
    // TonerSaveMode drops out with its one item. Copies, media type, input slot and duplex have
    // several values, yet are not expected among the vendor settings.
    EXPECT_EQ(vendor, (std::set<std::string>{"color-matching", "brightness", "skip-blank-pages"}));
    // The limits are those of the function list above, "-5~5".
    EXPECT_EQ(caps.params[kBrightness].min, -5);
    EXPECT_EQ(caps.params[kBrightness].max, 5);
}

TEST(PrinterCaps, DefaultsAreTheRcFilesValues) {
    TempDir root;
    LayOutPrinter(root, "qdcolor600");
    std::string rc = qdtest::ReadFile(root / "qdcolor600/inf/qdqdcolor600rc");
    // 11 is the length of "PageSize=A4", as 12 is that of "Brightness=0" below. If the example no
    // longer held the text, find would give npos and replace would throw, so the test cannot pass
    // by accident.
    rc.replace(rc.find("PageSize=A4"), 11, "PageSize=Letter");
    rc.replace(rc.find("Brightness=0"), 12, "Brightness=-7");
    qdtest::WriteFile(root / "qdcolor600/inf/qdqdcolor600rc", rc);
    const PrinterCaps caps = Load(root, "qdcolor600");
    EXPECT_EQ(CurrentRcValue(caps, kPageSize), "Letter");
    // The resolution and the media type are not touched by the replacements, so these expectations
    // rest on the example's own values.
    EXPECT_EQ(CurrentRcValue(caps, kQDResolution), "Fine");
    EXPECT_EQ(caps.params[kBrightness].value, -7);
    EXPECT_EQ(caps.params[kMediaType].option, "-md");
}

TEST(PrinterCaps, AMissingFileIsNamed) {
    TempDir root;
    LayOutPrinter(root, "qdcolor600");
    PrinterCaps caps;
    std::string why;
    // The root exists and holds a printer, just not this one, so the message has to name the path
    // looked for.
    EXPECT_EQ(LoadPrinterCaps(root.path(), "other", &caps, &why), 1);
    EXPECT_NE(why.find("other/inf/qdotherfunc"), std::string::npos) << why;
    unlink((root / "qdcolor600/inf/PaperDimension").c_str());
    // why still holds the first message, which does not mention PaperDimension, so the check below
    // needs a new one.
    EXPECT_EQ(LoadPrinterCaps(root.path(), "qdcolor600", &caps, &why), 1);
    EXPECT_NE(why.find("PaperDimension"), std::string::npos) << why;
}

TEST(PrinterCaps, PrintersAreTheDirectoriesWithAFunctionList) {
    TempDir root;
    LayOutPrinter(root, "qdcolor600");
    LayOutPrinter(root, "alpha");
    // A dot within a name is allowed; ".x" below shows that a leading one is not.
    LayOutPrinter(root, "qd.mono");
    // Has the inf directory but no function list, so it must not appear in the result.
    qdtest::MakeDirs(root / "empty/inf");
    // Names no host may use (IsPrinterName) are passed over.
    for (const std::string name : {"bad name", "-x", ".x"}) {
        qdtest::MakeDirs(root / (name + "/inf"));
        // Each gets a function list file, though an empty one, so that a missing file cannot be
        // why the name is passed over.
        qdtest::WriteFile(root / (name + "/inf/qd" + name + "func"), "");
    }
    // The expected list is in alphabetical order, unlike the order of creation, so the result must
    // not depend on how the directory is read.
    EXPECT_EQ(FindPrinters(root.path()),
              (std::vector<std::string>{"alpha", "qd.mono", "qdcolor600"}));
    EXPECT_TRUE(FindPrinters(root / "missing").empty());
}

// One label and what parsing it should give. width and length are compared only when ok is true,
// so the failing cases carry zeros.
struct LabelCase {
    const char* pszName;
    const char* label;
    bool ok;
    int32_t width;
    int32_t length;
};

class PaperLabel : public ::testing::TestWithParam<LabelCase> {};

TEST_P(PaperLabel, GivesTheSizeInHundredthsOfAMillimetre) {
    const LabelCase& c = GetParam();
    int32_t width = 0, length = 0;
    // ASSERT, so that sizes are not compared after a wrong verdict.
    ASSERT_EQ(ParsePaperLabel(c.label, &width, &length), c.ok);
    if (c.ok) {
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(length, c.length);
    }
}

// Inches are multiplied by 2540 and halves go up: 4.125 gives 10477.5 and so 10478, 3.875 gives
// 9842.5 and so 9843. Three decimals are accepted and four are not, and a label needs two sides
// and one of the units mm or in.
INSTANTIATE_TEST_SUITE_P(
    Labels, PaperLabel,
    ::testing::Values(LabelCase{"millimetres", "210x297mm", true, 21000, 29700},
                      LabelCase{"inches with decimals", "4.125x9.5in", true, 10478, 24130},
                      LabelCase{"three decimals", "3.875x7.5in", true, 9843, 19050},
                      LabelCase{"no unit", "210x297", false, 0, 0},
                      LabelCase{"points are no unit here", "595x842pt", false, 0, 0},
                      LabelCase{"one side", "210mm", false, 0, 0},
                      LabelCase{"empty side", "x297mm", false, 0, 0},
                      LabelCase{"four decimals", "1.1234x2in", false, 0, 0},
                      LabelCase{"a letter in it", "2l0x297mm", false, 0, 0}),
    qdtest::CaseName<LabelCase>);

TEST(IppWords, GoBothWaysForEveryItemThatHasOne) {
    // These are the settings whose items must each have an IPP word; kLanguage is left out and is
    // shown below to have none for "us".
    for (int param : {kMediaType, kInputSlot, kQDDuplex, kQDMonoColor, kQDColorMatching,
                      kQDImproveOutput, kQDResolution, kTonerSaveMode, kQDSkipBlank}) {
        const ParamInfo& row = g_RcInfo.pParamTable[param];
        for (int k = 0; k < row.nItemCount; ++k) {
            const std::string ipp = IppWordForRc(param, row.ppszRcValue[k]);
            ASSERT_FALSE(ipp.empty()) << row.pszName << " " << row.ppszRcValue[k];
            // Two items sharing one IPP word would fail here, because the way back can give only
            // one of them.
            EXPECT_EQ(RcWordForIpp(param, ipp), row.ppszRcValue[k]);
        }
    }
    EXPECT_EQ(IppWordForRc(kTonerSaveMode, "ON"), "true");
    EXPECT_EQ(RcWordForIpp(kQDDuplex, "two-sided-long-edge"), "DuplexNoTumble");
    // A mere beginning of a known word must not match.
    EXPECT_EQ(RcWordForIpp(kQDDuplex, "two-sided"), "");
    EXPECT_EQ(IppWordForRc(kLanguage, "us"), "");
}

TEST(IppWords, VendorNamesAreIppStyleAndUnique) {
    std::set<std::string> names;
    for (const VendorSetting& setting : VendorSettings()) {
        const std::string name = setting.ippName;
        EXPECT_TRUE(names.insert(name).second) << name;
        // Digits, capitals and underscores fail as well, so a new setting has to be named in
        // lower-case letters and hyphens.
        for (char c : name) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '-') << name;
    }
    // Only these five must be there; further settings may be added without changing the test.
    for (const char* required :
         {"toner-save", "skip-blank-pages", "color-matching", "brightness", "contrast"})
        EXPECT_TRUE(names.count(required)) << required;
}

TEST(IppWords, EnglishNamesComeFromTheParameterTable) {
    TempDir root;
    LayOutPrinter(root, "qdcolor600");
    const PrinterCaps caps = Load(root, "qdcolor600");
    const std::string strings = EnglishStrings({&caps});
    // One line for each kind of key: a setting's own name, a media type, a vendor setting's
    // choice, and a custom paper, whose text is its rc value.
    for (const char* line : {"\"toner-save\" = \"Toner Save\";\n",
                             "\"media-type.stationery-extra-heavyweight\" = \"Thicker Paper\";\n",
                             "\"improve-output.less-paper-curl\" = \"Reduce Paper Curl\";\n",
                             "\"media.custom_pra5rotated_210x148mm\" = \"PRA5Rotated\";\n"})
        EXPECT_NE(strings.find(line), std::string::npos) << line << strings;
    // A4 has a standard PWG name and is expected to get no string, unlike the custom paper above.
    EXPECT_EQ(strings.find("media.iso_a4"), std::string::npos);
}

}  // namespace

// A vendor default's value against its -supported attribute, as PAPPL
// hands both over from Set-Printer-Attributes and the web form.
struct SupportedCase {
    const char* pszName;
    const char* pszKind;  // "range" (-20..20), "keywords" (auto, vivid) or "boolean"
    const char* pszValue;
    bool supported;
};

class VendorValue : public ::testing::TestWithParam<SupportedCase> {};

TEST_P(VendorValue, IsTakenOnlyWithinItsSupportedValues) {
    const SupportedCase& c = GetParam();
    ipp_t* pAttrs = ippNew();
    // A std::string, so that the comparisons below test the text and not the pointers. A kind that
    // is neither "range" nor "keywords" is treated as boolean.
    const std::string kind = c.pszKind;
    static const char* const kWords[] = {"auto", "vivid"};
    ipp_attribute_t* pSupported =
        kind == "range"      ? ippAddRange(pAttrs, IPP_TAG_PRINTER, "x-supported", -20, 20)
        : kind == "keywords" ? ippAddStrings(pAttrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD,
                                             "x-supported", 2, nullptr, kWords)
                             : ippAddBoolean(pAttrs, IPP_TAG_PRINTER, "x-supported", 1);
    // EXPECT lets the test go on to ippDelete after a mismatch, where ASSERT would leave and leak
    // the attributes.
    EXPECT_EQ(VendorValueSupported(pSupported, c.pszValue), c.supported);
    ippDelete(pAttrs);
}

// The range cases sit on and just beyond the limits. "5x" begins with a number in range, so the
// whole text must be examined, and the twenty-digit number exceeds 64 bits, so an overflow must be
// refused rather than wrapped into range.
INSTANTIATE_TEST_SUITE_P(
    Values, VendorValue,
    ::testing::Values(SupportedCase{"lowest", "range", "-20", true},
                      SupportedCase{"highest", "range", "20", true},
                      SupportedCase{"above", "range", "99", false},
                      SupportedCase{"below", "range", "-21", false},
                      SupportedCase{"trailing letters", "range", "5x", false},
                      SupportedCase{"empty", "range", "", false},
                      SupportedCase{"beyond any integer", "range", "99999999999999999999", false},
                      SupportedCase{"a listed keyword", "keywords", "vivid", true},
                      SupportedCase{"an unlisted keyword", "keywords", "bogus", false},
                      SupportedCase{"a form's checkbox", "boolean", "on", true},
                      SupportedCase{"false", "boolean", "false", true},
                      SupportedCase{"no boolean", "boolean", "maybe", false}),
    qdtest::CaseName<SupportedCase>);
