// The wrapper finds its printer and programs in the queue's PPD and refuses
// a PPD that would send it elsewhere; the shipped PPD offers exactly what
// the example printer's function list allows, with the paper geometry of
// its data files.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "param_name.h"
#include "ppd_settings.h"
#include "test_support.h"

namespace {

// Mixing \r\n and \n line ends, a commented-out printer name and trailing blanks after Letter
// shows that none of them leaks into the parsed values. The *% line comes before the real
// *QDPrinterName, so a parser that took the first match would yield "commented".
TEST(PpdSettings, TakesPrinterProgramsAndDefaultsFromMainKeywords) {
    const std::string ppd =
        "*PPD-Adobe: \"4.3\"\r\n"
        "*% *QDPrinterName: \"commented\"\n"
        "*QDPrinterName: \"qdcolor600\"\r\n"
        "*QDBinDir: \"/usr/local/bin\"\n"
        "*OpenUI *MediaType/Media Type: PickOne\n"
        "*DefaultMediaType: Thick\n"
        "*MediaType Thick/Thick Paper: \"\"\n"
        "*DefaultPageSize: Letter   \n";
    PpdSettings settings;
    std::string why;
    ASSERT_EQ(ParsePpdSettings(ppd, &settings, &why), 0) << why;
    EXPECT_EQ(settings.printerName, "qdcolor600");
    EXPECT_EQ(settings.binDir, "/usr/local/bin");
    // Only keywords that begin with Default become defaults, with that prefix cut off and in file
    // order. The *OpenUI line and the *MediaType Thick choice line add nothing, hence exactly two.
    ASSERT_EQ(settings.defaults.size(), 2u);
    EXPECT_EQ(settings.defaults[0].name, "MediaType");
    EXPECT_EQ(settings.defaults[0].value, "Thick");
    EXPECT_EQ(settings.defaults[1].name, "PageSize");
    EXPECT_EQ(settings.defaults[1].value, "Letter");
}

// One PPD text that must be refused; name describes the fault and is printed when a check fails.
struct RefusedPpd {
    const char* name;
    const char* text;
};

class UnusablePpd : public ::testing::TestWithParam<RefusedPpd> {};

TEST_P(UnusablePpd, IsRefusedWithAReason) {
    PpdSettings settings;
    std::string why;
    // A refusal is status 1 together with a non-empty reason, and both are checked because the
    // caller needs the text to report.
    EXPECT_EQ(ParsePpdSettings(GetParam().text, &settings, &why), 1) << GetParam().name;
    EXPECT_FALSE(why.empty());
}

// Each row spoils or drops one of the two required keywords and keeps the other plain, so a
// refusal points to the named fault. The length row holds 10 + 10 + 10 + 2 = 32 characters.
INSTANTIATE_TEST_SUITE_P(
    Table, UnusablePpd,
    ::testing::Values(
        RefusedPpd{"no printer", "*QDBinDir: \"/usr/bin\"\n"},
        RefusedPpd{"printer with a slash", "*QDPrinterName: \"../etc\"\n*QDBinDir: \"/usr/bin\"\n"},
        RefusedPpd{"printer dot-dot", "*QDPrinterName: \"..\"\n*QDBinDir: \"/usr/bin\"\n"},
        RefusedPpd{"printer like an option", "*QDPrinterName: \"-rcfile\"\n*QDBinDir: \"/b\"\n"},
        RefusedPpd{"printer of 32 characters",
                   "*QDPrinterName: \"abcdefghijabcdefghijabcdefghijab\"\n*QDBinDir: \"/b\"\n"},
        RefusedPpd{"no program directory", "*QDPrinterName: \"p\"\n"},
        RefusedPpd{"relative program directory", "*QDPrinterName: \"p\"\n*QDBinDir: \"bin\"\n"}),
    QD_CASE_NAMES(RefusedPpd, name));

// Choices of each option of the shipped PPD, and the main keyword lines.
struct ShippedPpd {
    // Choices stay in file order, since the tests compare these lists with the printer's own lists
    // element by element.
    std::map<std::string, std::vector<std::string>> choices;
    // A repeated keyword and choice overwrites its value here, while choices would list it twice.
    std::map<std::string, std::string> values;  // "<keyword> <choice>" -> value
    // Holds one value per keyword, so of a keyword that occurs on several lines only the last
    // survives.
    std::map<std::string, std::string> mainKeywords;
};

// Splits each line at its first colon into head and value, then the head at its first space. A
// line such as *MediaType Thick/Thick Paper: "" gives keyword MediaType, choice Thick and an empty
// value; a head without a space is a main keyword.
ShippedPpd ReadShippedPpd() {
    ShippedPpd ppd;
    std::istringstream lines(qdtest::ReadFile(QD_SHIPPED_PPD));
    std::string line;
    while (std::getline(lines, line)) {
        // The length test must come first, as it makes line[0] and line[1] valid to read. Blank
        // lines, lines without a leading star and *% comments are passed over.
        if (line.size() < 2 || line[0] != '*' || line[1] == '%') continue;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        // A value of nothing but blanks gives npos here, and erase then empties it.
        value.erase(0, value.find_first_not_of(' '));
        // Cuts the first and last characters, so it relies on the closing quote being the very
        // last character of the line.
        if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
        const std::string head = line.substr(1, colon - 1);
        const size_t space = head.find(' ');
        if (space == std::string::npos) {
            ppd.mainKeywords[head] = value;
            continue;
        }
        const std::string keyword = head.substr(0, space);
        // The choice ends at the slash before its translation: in "MediaType Thick/Thick Paper"
        // the space is at 9 and the slash at 15, so 15 - 9 - 1 = 5 characters are taken. Without a
        // slash the count is huge and substr stops at the end of the head.
        const std::string choice = head.substr(space + 1, head.find('/') - space - 1);
        ppd.choices[keyword].push_back(choice);
        ppd.values[keyword + " " + choice] = value;
    }
    return ppd;
}

// "Name={a,b,c}" lines of the example printer's function list.
std::map<std::string, std::vector<std::string>> ReadFunctionList() {
    // A name whose braces are empty never enters this map, because no item is read for it; looking
    // it up with at() then throws.
    std::map<std::string, std::vector<std::string>> items;
    std::istringstream lines(qdtest::ReadFile(QD_EXAMPLE_DIR "/qdqdcolor600func"));
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find("={");
        // Lines without a brace list, and lines that contain a quote, are not item lists.
        if (eq == std::string::npos || line.find('"') != std::string::npos) continue;
        // Leaves out "={" in front and the closing brace behind, which must end the line. For
        // Collate={ON,OFF} eq is 7 and the size 16, so 16 - 7 - 3 = 6 characters remain: ON,OFF.
        std::istringstream list(line.substr(eq + 2, line.size() - eq - 3));
        std::string item;
        while (std::getline(list, item, ',')) items[line.substr(0, eq)].push_back(item);
    }
    return items;
}

// "<paper> <numbers...>" of ImagingArea or PaperDimension.
std::map<std::string, std::string> ReadGeometry(const char* fileName) {
    // Numbers are kept as text and rejoined with single blanks, so they can be compared with the
    // PPD's strings without rounding, whatever white space the data file uses.
    std::map<std::string, std::string> geometry;
    std::istringstream lines(qdtest::ReadFile(std::string(QD_EXAMPLE_DIR "/") + fileName));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name, number, numbers;
        words >> name;
        while (words >> number) numbers += (numbers.empty() ? "" : " ") + number;
        // The paper name loses its colon and whatever follows it; a name without a colon is kept
        // whole.
        geometry[name.substr(0, name.find(':'))] = numbers;
    }
    return geometry;
}

std::vector<std::string> Translated(const std::vector<std::string>& choices,
                                    const std::map<std::string, std::string>& words) {
    // Words missing from the table pass through unchanged and the order is kept, so a comparison
    // of the result still checks the order of the choices.
    std::vector<std::string> result;
    for (const std::string& choice : choices)
        result.push_back(words.count(choice) ? words.at(choice) : choice);
    return result;
}

// Comparing whole vectors checks order and duplicates as well as membership. Lookups go through
// at(), so a missing option throws and fails the test instead of passing as an empty list.
TEST(ShippedPpd, OffersExactlyTheFunctionListItemsOfEachOption) {
    const ShippedPpd ppd = ReadShippedPpd();
    const auto func = ReadFunctionList();
    const std::map<std::string, std::string> colorWords = {
        {"RGB", "Auto"}, {"CMYK", "FullColor"}, {"Gray", "Mono"}};
    const std::map<std::string, std::string> booleanWords = {{"True", "ON"}, {"False", "OFF"}};

    EXPECT_EQ(ppd.choices.at("MediaType"), func.at("MediaType"));
    EXPECT_EQ(ppd.choices.at("PageSize"), func.at("PageSize"));
    // PageRegion has no list of its own to match; it must repeat the papers of PageSize.
    EXPECT_EQ(ppd.choices.at("PageRegion"), func.at("PageSize"));
    EXPECT_EQ(ppd.choices.at("InputSlot"), func.at("InputSlot"));
    EXPECT_EQ(ppd.choices.at("QDResolution"), func.at("QDResolution"));
    EXPECT_EQ(ppd.choices.at("QDColorMatching"), func.at("QDColorMatching"));
    EXPECT_EQ(ppd.choices.at("Duplex"), func.at("QDDuplex"));
    EXPECT_EQ(Translated(ppd.choices.at("ColorModel"), colorWords), func.at("QDMonoColor"));
    // The on/off options are compared as sets, because the PPD and the function list may name the
    // two words in different orders.
    const std::set<std::string> onOff = {"ON", "OFF"};
    for (const char* option : {"Collate", "TonerSaveMode", "QDSkipBlank"}) {
        const std::vector<std::string> words = Translated(ppd.choices.at(option), booleanWords);
        EXPECT_EQ(std::set<std::string>(words.begin(), words.end()), onOff) << option;
    }
    EXPECT_EQ(std::set<std::string>(func.at("Collate").begin(), func.at("Collate").end()), onOff);
    EXPECT_EQ(
        std::set<std::string>(func.at("TonerSaveMode").begin(), func.at("TonerSaveMode").end()),
        onOff);
}

TEST(ShippedPpd, DefaultsAreTheShippedRcValues) {
    const ShippedPpd ppd = ReadShippedPpd();
    const std::string rc = qdtest::ReadFile(QD_EXAMPLE_DIR "/qdqdcolor600rc");
    // Left is the PPD option, right the full rc line it must match. The names agree except for
    // Duplex, which the rc file calls QDDuplex.
    const std::map<std::string, std::string> rcLines = {
        {"MediaType", "MediaType=" + ppd.mainKeywords.at("DefaultMediaType")},
        {"PageSize", "PageSize=" + ppd.mainKeywords.at("DefaultPageSize")},
        {"InputSlot", "InputSlot=" + ppd.mainKeywords.at("DefaultInputSlot")},
        {"QDResolution", "QDResolution=" + ppd.mainKeywords.at("DefaultQDResolution")},
        {"QDColorMatching", "QDColorMatching=" + ppd.mainKeywords.at("DefaultQDColorMatching")},
        {"Duplex", "QDDuplex=" + ppd.mainKeywords.at("DefaultDuplex")}};
    // The added line end keeps a default from matching a longer rc value that merely begins with
    // it.
    for (const auto& entry : rcLines)
        EXPECT_NE(rc.find(entry.second + "\n"), std::string::npos) << entry.first;
    EXPECT_EQ(ppd.mainKeywords.at("DefaultColorModel"), "RGB");  // QDMonoColor=Auto
    EXPECT_NE(rc.find("QDMonoColor=Auto\n"), std::string::npos);
    // These three are checked against a fixed False, not against the rc text.
    for (const char* option : {"Collate", "TonerSaveMode", "QDSkipBlank"})
        EXPECT_EQ(ppd.mainKeywords.at(std::string("Default") + option), "False") << option;
}

TEST(ShippedPpd, GivesEachPaperTheDimensionsAndImageableAreaOfThePrinterFiles) {
    const ShippedPpd ppd = ReadShippedPpd();
    const auto dimensions = ReadGeometry("PaperDimension");
    const auto areas = ReadGeometry("ImagingArea");
    // Fixes the number of papers first, so that the loop below cannot pass by visiting a shortened
    // list.
    ASSERT_EQ(ppd.choices.at("PageSize").size(), 25u);
    for (const std::string& paper : ppd.choices.at("PageSize")) {
        EXPECT_EQ(ppd.values.at("PaperDimension " + paper), dimensions.at(paper)) << paper;
        EXPECT_EQ(ppd.values.at("ImageableArea " + paper), areas.at(paper)) << paper;
        // The PostScript code must carry the same two numbers as PaperDimension: "312 624" calls
        // for <</PageSize[312 624]/ImagingBBox null>>setpagedevice.
        EXPECT_EQ(ppd.values.at("PageSize " + paper),
                  "<</PageSize[" + dimensions.at(paper) + "]/ImagingBBox null>>setpagedevice")
            << paper;
    }
}

// The wrapper takes its PDF after pdftopdf, so CUPS's own page handling
// serves every document type; the driver makes the copies, up to what the
// function list allows.
TEST(ShippedPpd, TakesPdfAfterCupsPageHandlingAndLeavesCopiesToTheDriver) {
    // Searches the raw text, since the main keyword map would keep just one *cupsFilter2 line and
    // so could not show that the others are absent.
    const std::string text = qdtest::ReadFile(QD_SHIPPED_PPD);
    EXPECT_NE(text.find("*cupsFilter2: \"application/vnd.cups-pdf application/vnd.cups-raw 0 "
                        "qdpwg-wrapper\"\n"),
              std::string::npos);
    // The blank after the type ends its name, so only a filter line for exactly this type is
    // caught.
    EXPECT_EQ(text.find("*cupsFilter2: \"application/pdf "), std::string::npos);
    EXPECT_EQ(text.find("*cupsFilter2: \"application/postscript "), std::string::npos);
    EXPECT_NE(text.find("*cupsManualCopies: False\n"), std::string::npos);
    EXPECT_NE(text.find("*cupsMaxCopies: 999\n"), std::string::npos);
    PpdSettings settings;
    std::string why;
    // The shipped file must also pass the parser that refuses unusable PPDs.
    ASSERT_EQ(ParsePpdSettings(text, &settings, &why), 0) << why;
    EXPECT_EQ(settings.printerName, "qdcolor600");
    // One paper is examined closely: name is the part before the slash, text the readable part
    // after it, and the size is in points, width first.
    ASSERT_EQ(settings.papers.size(), 25u);
    EXPECT_EQ(settings.papers[10].name, "EnvDL");
    EXPECT_EQ(settings.papers[10].text, "Envelope DL");
    EXPECT_EQ(settings.papers[10].widthPt, 312);
    EXPECT_EQ(settings.papers[10].heightPt, 624);
}

}  // namespace
