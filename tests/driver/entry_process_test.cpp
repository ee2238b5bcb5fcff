// pwgfilter as the spooler starts it: every failure of the command line and
// the job settings ends the run with its code and its exact message, and
// nothing reaches standard output.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <vector>

#include "qdfiletool.h"
#include "test_support.h"

namespace {

using qdtest::CaseName;

using qdtest::WriteFile;

constexpr const char* kNone = nullptr;  // the file is not created

// One run of pwgfilter with its files, exit status and exact error text. A null file pointer means
// that the file does not exist, and an empty string that it exists without content. Placeholders
// are filled in in args, pszRc and err; the paper files and the pages are written as they stand.
struct EntryCase {
    const char* pszName;
    std::vector<std::string> args;
    const char* pszRc;
    const char* pszPaperInfo;
    const char* pszImagingArea;
    const char* pszPaperDimension;
    int nStatus;
    std::string err;
    const char* pszPages = "";  // content of {dir}/pages
};

// Lets GoogleTest print a failing case by its name instead of as raw bytes.
std::ostream& operator<<(std::ostream& os, const EntryCase& c) { return os << c.pszName; }

// Placeholders in arguments, file contents and messages.
std::string Expand(std::string text, const std::vector<std::pair<std::string, std::string>>& vars) {
    // The search goes on behind the inserted value, so a value that contains its own placeholder
    // cannot cause an endless loop. The variables are applied in list order to the text as it then
    // stands.
    for (const auto& var : vars) {
        for (size_t pos = text.find(var.first); pos != std::string::npos;
             pos = text.find(var.first, pos + var.second.size()))
            text.replace(pos, var.first.size(), var.second);
    }
    return text;
}

const char* const kRc = "[{printer}]\n";
const char* const kPaperInfo = "Paper WidthPx HeightPx 600dpi\nA4:210x297mm 4958 7017\n";
const char* const kArea = "A4:210x297mm\t12\t12\t583\t830\n";
const char* const kDimension = "A4:210x297mm\t595\t842\n";
const std::vector<std::string> kGoodArgs = {"-pi", "{pi}", "-rc", "{rc}", "{dir}/pages"};
// Three characters of "A4:" and 253 more make a word of exactly 256. The lines built from it are
// otherwise well formed, so the length alone is the reason for the refusal.
const std::string kLong256 = "A4:" + std::string(253, 'w');
const std::string kLongArea = kLong256 + "\t12\t12\t583\t830\n";
const std::string kLongDimension = kLong256 + "\t595\t842\n";
// The header has a word of 64 characters, while the A4 entry below it is complete.
const std::string kLongHeader = "Paper " + std::string(64, 'w') + " a b\nA4: 1 1\n";

const std::string kInvalidOption = "Error: invalid option !!\n";
const std::string kA4Format = "Error: A4 :invalid format found in paperinf !!\n";
const std::string kA4Missing = "Error: A4: paper info not found in paperinf !!\n";

// Some rows point into the long strings above through c_str(). Those strings have to stay defined
// before this table, since objects in a file are initialised in order. Status 2 stands for the
// command line, 5 for the rc file, 6 and 7 for the paper information, 13 for ImagingArea and 14
// for PaperDimension, while 1 covers files that cannot be opened and jobs without pages. The
// raster width row uses 7201, one more than the largest width allowed.
const EntryCase kEntryCases[] = {
    {"no arguments", {}, kRc, kPaperInfo, kArea, kDimension, 2, kInvalidOption},
    {"a second input file",
     {"-pi", "{pi}", "-rc", "{rc}", "{dir}/pages", "y"},
     kRc,
     kPaperInfo,
     kArea,
     kDimension,
     2,
     "Error: y :invalid option !!\n"},
    {"no path after -rc",
     {"-pi", "a", "-rc"},
     kRc,
     kPaperInfo,
     kArea,
     kDimension,
     2,
     kInvalidOption},
    {"no -pi", {"-rc", "{rc}"}, kRc, kPaperInfo, kArea, kDimension, 2, kInvalidOption},
    {"a dash is an input file name",
     {"-pi", "a", "-rc", "b", "-"},
     kRc,
     kPaperInfo,
     kArea,
     kDimension,
     1,
     "Error: - :cannot open file !!\n"},
    {"an input file that cannot be opened",
     {"{dir}/none", "-pi", "{pi}", "-rc", "{rc}"},
     kRc,
     kPaperInfo,
     kArea,
     kDimension,
     1,
     "Error: {dir}/none :cannot open file !!\n"},
    {"an rc file that cannot be opened", kGoodArgs, kNone, kPaperInfo, kArea, kDimension, 1,
     "Error: {rc} :cannot open file !!\n"},
    {"an rc file without its section line", kGoodArgs, "MediaType=Plain\n", kPaperInfo, kArea,
     kDimension, 5, "Error: invalid printer name at rc-file !!\n"},
    {"a paper-information file that cannot be opened", kGoodArgs, kRc, kNone, kArea, kDimension, 1,
     "Error: {pi} :cannot open file !!\n"},
    {"an empty paper-information file", kGoodArgs, kRc, "", kArea, kDimension, 6, kA4Format},
    {"a paper-information entry without its height", kGoodArgs, kRc, "a b c d\nA4: 10\n", kArea,
     kDimension, 6, kA4Format},
    {"a paper-information header word of 64 characters", kGoodArgs, kRc, kLongHeader.c_str(), kArea,
     kDimension, 6, kA4Format},
    {"no paper-information entry for the paper", kGoodArgs, kRc, "a b c d\nLetter: 1 1\n", kArea,
     kDimension, 7, kA4Missing},
    {"a raster width the filter cannot carry", kGoodArgs, kRc, "a b c d\nA4: 7201 100\n", kArea,
     kDimension, 6,
     "ERROR: Paper A4: raster size 7201 x 100 pixels is out of range (width 1 to 7200, height 1 "
     "to 32767)\n"},
    {"no ImagingArea file", kGoodArgs, kRc, kPaperInfo, kNone, kDimension, 1,
     "Error: {inf}/ImagingArea :cannot open file !!\n"},
    {"no PaperDimension file", kGoodArgs, kRc, kPaperInfo, kArea, kNone, 1,
     "Error: {inf}/PaperDimension :cannot open file !!\n"},
    {"an ImagingArea line with three numbers", kGoodArgs, kRc, kPaperInfo, "A4:\t1\t2\t3\n",
     kDimension, 13, ""},
    {"an ImagingArea word of 256 characters", kGoodArgs, kRc, kPaperInfo, kLongArea.c_str(),
     kDimension, 13, ""},
    {"a PaperDimension line with one number", kGoodArgs, kRc, kPaperInfo, kArea, "A4:\t595\n", 14,
     ""},
    {"a PaperDimension word of 256 characters", kGoodArgs, kRc, kPaperInfo, kArea,
     kLongDimension.c_str(), 14, ""},
    {"neither ImagingArea nor PaperDimension has the paper", kGoodArgs, kRc, kPaperInfo,
     "Letter:\t1\t2\t3\t4\n", "Letter:\t1\t2\n", 7, kA4Missing},
    {"good settings and no pages", kGoodArgs, kRc, kPaperInfo, kArea, kDimension, 1,
     "ERROR: No pages found!\n"},
    {"good settings and input that is no page", kGoodArgs, kRc, kPaperInfo, kArea, kDimension, 1,
     "Error: error occurred at print phase !!\nERROR: No pages found!\n", "%!PS\n"},
};

class EntryProcessTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(EntryProcessTest, ExitsWithItsCodeAndMessageAndWritesNothingToStandardOutput) {
    QD_REQUIRE_SPAWN();
    const EntryCase& c = GetParam();
    qdtest::TempDir dir;
    // The process id keeps test runs that go on at the same time from sharing a directory under
    // the common printers root.
    const std::string printer = "drventry" + std::to_string(getpid());
    const std::string printerDir = std::string(QD_PRINTERS_ROOT) + "/" + printer;
    const std::string inf = printerDir + "/inf";
    // The filter looks for ImagingArea and PaperDimension in the directory of the printer named in
    // the rc file, so they cannot simply lie in the temporary directory with the other files.
    qdtest::MakeDirs(inf);
    const std::vector<std::pair<std::string, std::string>> vars = {
        {"{pi}", dir / "paperinfo"}, {"{rc}", dir / "rc"}, {"{dir}", dir.path()}, {"{inf}", inf},
        {"{printer}", printer},
    };
    WriteFile(dir / "pages", c.pszPages);
    // The section line gets the unique printer name here, which leads the filter to the directory
    // made above.
    if (c.pszRc) WriteFile(dir / "rc", Expand(c.pszRc, vars));
    if (c.pszPaperInfo) WriteFile(dir / "paperinfo", c.pszPaperInfo);
    if (c.pszImagingArea) WriteFile(inf + "/ImagingArea", c.pszImagingArea);
    if (c.pszPaperDimension) WriteFile(inf + "/PaperDimension", c.pszPaperDimension);
    std::vector<std::string> args;
    for (const auto& arg : c.args) args.push_back(Expand(arg, vars));

    qdtest::ProcessOptions options;
    // Relative names such as "-" are looked up in this new directory, where no such file exists,
    // so the result does not depend on where the test was started.
    options.workDir = dir.path();
    const qdtest::ProcessResult result = qdtest::RunProcess(QD_PWGFILTER_PATH, args, options);
    // This directory lies outside the temporary one and is not removed with it. It is deleted
    // before the checks, so it goes away whatever they find.
    qdtest::RemoveTree(printerDir);

    EXPECT_EQ(result.exitStatus, c.nStatus);
    // The complete text is compared, so an additional message fails the case as well. The rows for
    // statuses 13 and 14 expect no text.
    EXPECT_EQ(result.err, Expand(c.err, vars));
    EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(Failures, EntryProcessTest, ::testing::ValuesIn(kEntryCases),
                         CaseName<EntryCase>);

}  // namespace
