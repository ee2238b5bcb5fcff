// The job settings: the rc file's items become JobOptions, the
// paper-information file gives the raster size of the selected paper, and
// ImagingArea and PaperDimension give its size in points. Malformed or
// oversized input is refused with its code and message.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "filter_entry.h"
#include "test_support.h"

namespace {

using qdtest::CaseName;

using qdtest::TempDir;
using qdtest::WriteFile;

std::string Repeat(char c, size_t n) { return std::string(n, c); }

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // g_RcInfo is a global that outlives each test, so without the reset a paper or printer
        // name chosen by one test would carry over to the next.
        ResetRcInfo();
        // Gives the failing cases a known 0 to expect in the size fields.
        memset(&m_options, 0, sizeof m_options);
    }

    // The paper reaches the readers through g_RcInfo, so this has to run before them. A failed
    // ASSERT leaves only this helper, not the test that called it.
    void SelectPaper(const char* pszPaper) {
        ASSERT_EQ(SetSelectionParam(kPageSize, pszPaper, &g_RcInfo, 0), 0);
    }

    // Runs a reader and returns its status, keeping what it printed.
    template <typename Reader>
    int Capture(Reader reader) {
        ::testing::internal::CaptureStderr();
        // The reader takes no arguments, so callers wrap the real call in a lambda. Each capture
        // replaces the text kept in m_err by the one before.
        const int nStatus = reader();
        m_err = ::testing::internal::GetCapturedStderr();
        return nStatus;
    }

    TempDir m_dir;
    JobOptions m_options;
    std::string m_err;
};

// --- Paper-information file ---

struct PaperInfoCase {
    const char* pszName;
    const char* pszPaper;
    std::string content;
    // In this table 0 is success, 6 a malformed file or a size out of range, and 7 no entry for
    // the paper. The failing rows expect both sizes to stay 0.
    int nStatus;
    int nWidth;
    int nHeight;
    // The whole of stderr, compared exactly; the successful rows expect it to be empty.
    std::string err;
};

// GoogleTest prints a parameter through this operator, so a failure shows the row's name instead
// of its raw bytes.
std::ostream& operator<<(std::ostream& os, const PaperInfoCase& c) { return os << c.pszName; }

// Four words, as the reader demands of the first line. These strings must stay above the table:
// objects in one source file are initialized in the order of their definitions, and the table
// copies them.
const std::string kHeader = "Paper WidthPx HeightPx 600dpi\n";
const std::string kLetterFormat = "Error: Letter :invalid format found in paperinf !!\n";
const std::string kLetterMissing = "Error: Letter: paper info not found in paperinf !!\n";

// Takes the size as text because the message repeats the numbers as the file gave them, even those
// too large for an int.
std::string OutOfRange(const char* pszSize) {
    return std::string("ERROR: Paper Letter: raster size ") + pszSize +
           " pixels is out of range (width 1 to 7200, height 1 to 32767)\n";
}

// The limits come in pairs. "Letter:" has 7 characters, so 1017 more make the accepted 1024 and
// 1018 the refused 1025. The large sizes would look valid if they wrapped: 70000 would become 4464
// in 16 bits, and 4294967396 would become 100 in 32. A broken entry stops the reading even when it
// belongs to another paper: after "A4: 1" the word "Letter:" is met where a number is due. The
// range, by contrast, is checked only for the selected paper.
const PaperInfoCase kPaperInfoCases[] = {
    {"the entry for the paper gives the raster size", "Letter",
     kHeader + "A4:210x297mm 4958 7017\nLetter:8.5x11in 5100 6600\n", 0, 5100, 6600, ""},
    {"anything may follow the colon", "Letter", kHeader + "Letter:xyz 10 20\n", 0, 10, 20, ""},
    {"a longer name or a shorter one does not apply", "Letter",
     kHeader + "LetterX: 1 1\nLette: 2 2\nLetter 3 3\nLetter:ok 4 4\n", 0, 4, 4, ""},
    {"the first entry for the paper wins", "Letter", kHeader + "Letter:a 5 6\nLetter:b 7 8\n", 0, 5,
     6, ""},
    {"line ends are only white space", "Letter", "a b\nc d Letter:x 1\n2", 0, 1, 2, ""},
    {"the last entry needs no line feed", "Letter", kHeader + "Letter:x 9 9", 0, 9, 9, ""},
    {"an empty file is malformed", "Letter", "", 6, 0, 0, kLetterFormat},
    {"a first line of three words is malformed", "Letter", "a b c\n", 6, 0, 0, kLetterFormat},
    {"a file with only its first line has no entry", "Letter", kHeader, 7, 0, 0, kLetterMissing},
    {"no entry for the paper", "Letter", kHeader + "A4: 1 1\n", 7, 0, 0, kLetterMissing},
    {"an entry with one number is malformed", "Letter", kHeader + "A4: 1\nLetter: 1 1\n", 6, 0, 0,
     kLetterFormat},
    {"an entry with a word for a number is malformed", "Letter", kHeader + "Letter: 1 x\n", 6, 0, 0,
     kLetterFormat},
    {"a first-line word of 63 characters is accepted", "Letter",
     Repeat('w', 63) + " b c d\nLetter: 1 1\n", 0, 1, 1, ""},
    {"a first-line word of 64 characters is malformed", "Letter",
     "a b c " + Repeat('w', 64) + "\nLetter: 1 1\n", 6, 0, 0, kLetterFormat},
    {"an entry name of 1024 characters is accepted", "Letter",
     kHeader + "Letter:" + Repeat('n', 1017) + " 3 4\n", 0, 3, 4, ""},
    {"an entry name of 1025 characters is malformed", "Letter",
     kHeader + "Letter:" + Repeat('n', 1018) + " 3 4\n", 6, 0, 0, kLetterFormat},
    {"the widest line and the tallest page are accepted", "Letter",
     kHeader + "Letter: 7200 32767\n", 0, 7200, 32767, ""},
    {"a width of 0 is refused", "Letter", kHeader + "Letter: 0 10\n", 6, 0, 0,
     OutOfRange("0 x 10")},
    {"a width beyond the writer's line is refused", "Letter", kHeader + "Letter: 7201 10\n", 6, 0,
     0, OutOfRange("7201 x 10")},
    {"a height of 0 is refused", "Letter", kHeader + "Letter: 10 0\n", 6, 0, 0,
     OutOfRange("10 x 0")},
    {"a negative height is refused", "Letter", kHeader + "Letter: 10 -3\n", 6, 0, 0,
     OutOfRange("10 x -3")},
    {"a height beyond 16 bits is refused, not wrapped", "Letter", kHeader + "Letter: 10 70000\n", 6,
     0, 0, OutOfRange("10 x 70000")},
    {"a width beyond 32 bits is refused, not wrapped", "Letter",
     kHeader + "Letter: 4294967396 10\n", 6, 0, 0, OutOfRange("4294967396 x 10")},
    {"a size outside the range is fine for another paper", "A4", kHeader + "Letter: 0 0\nA4: 8 9\n",
     0, 8, 9, ""},
};

class PaperInfoTest : public SettingsTest, public ::testing::WithParamInterface<PaperInfoCase> {};

TEST_P(PaperInfoTest, GivesStatusSizeAndMessage) {
    const PaperInfoCase& c = GetParam();
    SelectPaper(c.pszPaper);
    const std::string path = m_dir / "paperinfo";
    WriteFile(path, c.content);
    // ReadPaperInfo is given no paper name; it uses the one SelectPaper stored.
    EXPECT_EQ(Capture([&] { return ReadPaperInfo(path.c_str(), &m_options); }), c.nStatus);
    EXPECT_EQ(m_err, c.err);
    // The sizes are checked after failures too, so a refused entry must not leave its numbers in
    // the options.
    EXPECT_EQ(m_options.nPageWidth, c.nWidth);
    EXPECT_EQ(m_options.nPageHeight, c.nHeight);
}

INSTANTIATE_TEST_SUITE_P(Files, PaperInfoTest, ::testing::ValuesIn(kPaperInfoCases),
                         CaseName<PaperInfoCase>);

TEST_F(SettingsTest, AMissingPaperInformationFileCannotBeOpened) {
    const std::string path = m_dir / "none";
    // No paper is selected here, since the file fails to open before an entry could matter.
    EXPECT_EQ(Capture([&] { return ReadPaperInfo(path.c_str(), &m_options); }), 1);
    EXPECT_EQ(m_err, "Error: " + path + " :cannot open file !!\n");
}

// --- ImagingArea and PaperDimension ---

// A printer tree under the data root, removed with the test.
class PrinterTree {
public:
    // Makes only the inf directory; each test writes the files it wants, so one can be left out on
    // purpose. The process id separates test processes and the counter separates the trees within
    // one process.
    PrinterTree() {
        static int s_nCount = 0;
        m_name = "drvset" + std::to_string(getpid()) + "_" + std::to_string(++s_nCount);
        m_inf = std::string(QD_PRINTERS_ROOT) + "/" + m_name + "/inf";
        qdtest::MakeDirs(m_inf);
    }
    // Removes the printer's whole directory, the parent of inf, and not just m_inf.
    ~PrinterTree() { qdtest::RemoveTree(std::string(QD_PRINTERS_ROOT) + "/" + m_name); }
    // A copy would remove the same tree in its own destructor, while the other object might still
    // be using it.
    PrinterTree(const PrinterTree&) = delete;
    PrinterTree& operator=(const PrinterTree&) = delete;

    const std::string& name() const { return m_name; }
    // Only builds the path. The file need not exist, which lets a test name a missing one.
    std::string File(const char* pszName) const { return m_inf + "/" + pszName; }

private:
    std::string m_name;
    std::string m_inf;
};

constexpr const char* kNoFile = nullptr;

struct GeometryCase {
    const char* pszName;
    const char* pszImagingArea;  // kNoFile: the file is missing
    const char* pszPaperDimension;
    // In this table 0 is success, 1 a file that cannot be opened, 7 a paper found in neither file,
    // 13 a malformed ImagingArea line and 14 a malformed PaperDimension line.
    int nStatus;
    int nWidthPt;
    int nHeightPt;
    // The path contains the process id and a counter, so it is known only once the test has made
    // its tree.
    const char* pszErr;  // "@" stands for the path of the missing file
};

std::ostream& operator<<(std::ostream& os, const GeometryCase& c) { return os << c.pszName; }

// "A4:" is 3 characters, so 252 more make 255, the longest first word the readers accept; the next
// string is one longer.
const std::string kLongWord255 = "A4:" + Repeat('x', 252);
const std::string kLongWord256 = "A4:" + Repeat('x', 253);
// The table keeps c_str() pointers into these four strings, so they must be defined before it and
// live as long as it does.
const std::string kAreaLong255 = kLongWord255 + "\t1\t2\t3\t4\n";
const std::string kAreaLong256 = kLongWord256 + "\t1\t2\t3\t4\n";
const std::string kDimLong255 = kLongWord255 + "\t5\t6\n";
const std::string kDimLong256 = kLongWord256 + "\t5\t6\n";
// Letter comes first in both texts, so the reader has to pass over a line for another paper to
// reach A4.
const char* const kArea = "Letter:8.5x11in\t12\t12\t600\t780\nA4:210x297mm\t12\t12\t583\t830\n";
const char* const kDimension = "Letter:8.5x11in\t612\t792\nA4:210x297mm\t595\t842\n";

// No row selects a paper, so A4 applies from the reset in SetUp. The expected size comes from
// PaperDimension alone; ImagingArea's numbers do not show in it. ImagingArea is read first, so its
// malformed line gives 13 even when PaperDimension is missing. A paper found in just one file is
// still a success, with size 0 if that file is ImagingArea. In "5mm" the 5 is read, and the "mm"
// left over is then no number, hence 14.
const GeometryCase kGeometryCases[] = {
    {"both files have the paper", kArea, kDimension, 0, 595, 842, ""},
    {"any white space separates the numbers", "A4: 1  2 3\t4\n", "A4:x  7 \t 8\n", 0, 7, 8, ""},
    {"a PaperDimension line alone is enough", "Letter:\t1\t2\t3\t4\n", kDimension, 0, 595, 842, ""},
    {"an ImagingArea line alone leaves the size at 0", kArea, "Letter:\t612\t792\n", 0, 0, 0, ""},
    {"neither file has the paper", "Letter:\t1\t2\t3\t4\n", "A4X:\t1\t2\nA4\t3\t4\n", 7, 0, 0,
     "Error: A4: paper info not found in paperinf !!\n"},
    {"an ImagingArea line with three numbers is malformed", "A4:\t1\t2\t3\n", kDimension, 13, 0, 0,
     ""},
    {"a malformed ImagingArea line ends before PaperDimension", "A4:\t1\t2\t3\n", kNoFile, 13, 0, 0,
     ""},
    {"a PaperDimension line with one number is malformed", kArea, "A4:\t595\n", 14, 0, 0, ""},
    {"negative numbers and words after them are read", "A4:x\t-1\t-2\t3\t4 more\n",
     "A4:x\t-5\t-6 portrait\n", 0, -5, -6, ""},
    {"text glued to a number before the last is malformed", kArea, "A4:x\t5mm\t6\n", 14, 0, 0, ""},
    {"a line that begins with a blank does not apply", kArea, " A4:x\t5\t6\n", 0, 0, 0, ""},
    {"an ImagingArea word of 255 characters is accepted", kAreaLong255.c_str(), kDimension, 0, 595,
     842, ""},
    {"an ImagingArea word of 256 characters is malformed", kAreaLong256.c_str(), kDimension, 13, 0,
     0, ""},
    {"a PaperDimension word of 255 characters is accepted", kArea, kDimLong255.c_str(), 0, 5, 6,
     ""},
    {"a PaperDimension word of 256 characters is malformed", kArea, kDimLong256.c_str(), 14, 0, 0,
     ""},
    {"a missing ImagingArea cannot be opened", kNoFile, kDimension, 1, 0, 0,
     "Error: @ :cannot open file !!\n"},
    {"a missing PaperDimension cannot be opened", kArea, kNoFile, 1, 0, 0,
     "Error: @ :cannot open file !!\n"},
};

class GeometryTest : public SettingsTest, public ::testing::WithParamInterface<GeometryCase> {};

TEST_P(GeometryTest, GivesStatusPaperSizeAndMessage) {
    const GeometryCase& c = GetParam();
    PrinterTree tree;
    // Sets the printer name directly, where LoadJobSettings takes it from the section line of the
    // rc file. snprintf cuts a name that is too long and still ends it with a zero byte.
    snprintf(g_RcInfo.szPrinterName, sizeof g_RcInfo.szPrinterName, "%s", tree.name().c_str());
    // Holds the path of the first file left out, in the order in which they are read. It may be
    // set without being needed, as in the row that ends at ImagingArea.
    std::string missing;
    if (c.pszImagingArea)
        WriteFile(tree.File("ImagingArea"), c.pszImagingArea);
    else
        missing = tree.File("ImagingArea");
    if (c.pszPaperDimension)
        WriteFile(tree.File("PaperDimension"), c.pszPaperDimension);
    else if (missing.empty())
        missing = tree.File("PaperDimension");

    EXPECT_EQ(Capture([&] { return ReadPaperGeometry(&m_options, &g_RcInfo); }), c.nStatus);
    std::string err = c.pszErr;
    // Without the test for '@', replace would be given npos as its position and throw
    // std::out_of_range.
    if (err.find('@') != std::string::npos) err.replace(err.find('@'), 1, missing);
    EXPECT_EQ(m_err, err);
    EXPECT_EQ(m_options.nPaperWidthPt, c.nWidthPt);
    EXPECT_EQ(m_options.nPaperHeightPt, c.nHeightPt);
}

INSTANTIATE_TEST_SUITE_P(Files, GeometryTest, ::testing::ValuesIn(kGeometryCases),
                         CaseName<GeometryCase>);

// --- LoadJobSettings ---

TEST_F(SettingsTest, TheRcFilesSettingsBecomeTheJobOptions) {
    PrinterTree tree;
    WriteFile(tree.File("ImagingArea"), kArea);
    WriteFile(tree.File("PaperDimension"), kDimension);
    // The options hold plain pointers into this string and rc, so both are named variables that
    // live until LoadJobSettings has returned.
    const std::string paperInfo = m_dir / "paperinfo";
    WriteFile(paperInfo, kHeader + "Letter:8.5x11in 5100 6600\n");
    const std::string rc = m_dir / "rc";
    // The section name ties the rc file to the tree above. Paper, resolution, copies, collation,
    // color mode and color matching are set to values other than the built-in ones, so a setting
    // that was ignored would show up.
    WriteFile(rc, "[" + tree.name() +
                      "]\nMediaType=Glossy\nPageSize=Letter\nInputSlot=Manual\n"
                      "QDResolution=Normal\nCopies=3\nCollate=ON\nQDMonoColor=Mono\n"
                      "QDColorMatching=Vivid\nQDGray=ON\nQDEnhanceBlkPrt=ON\nTonerSaveMode=ON\n"
                      "QDImproveOutput=QDFixIntensity\nBrightness=-4\nContrast=5\nRedKey=-6\n"
                      "GreenKey=7\nBlueKey=-8\nQDDuplex=DuplexNoTumble\n");
    m_options.pszRcPath = rc.c_str();
    m_options.pszPaperInfoPath = paperInfo.c_str();

    // Fatal, because the fields mean nothing if loading failed.
    ASSERT_EQ(Capture([&] { return LoadJobSettings(&m_options); }), 0);
    EXPECT_EQ(m_err, "");
    // Words become numeric codes: Glossy gives 12, Letter 1 and Manual 7.
    EXPECT_EQ(m_options.nMediaType, 12);
    EXPECT_EQ(m_options.nPaperSize, 1);
    EXPECT_EQ(m_options.nInputSlot, 7);
    EXPECT_EQ(m_options.nResolution, 1);
    EXPECT_EQ(m_options.nCopies, 3);
    EXPECT_EQ(m_options.nCollate, 1);
    // Mono is 0, which the cleared options also hold, but the built-in color mode is 2, so the 0
    // still shows that the setting was applied.
    EXPECT_EQ(m_options.nColorMode, 0);
    EXPECT_EQ(m_options.nColorMatching, 2);
    EXPECT_EQ(m_options.nGray, 1);
    EXPECT_EQ(m_options.nEnhanceBlack, 1);
    EXPECT_EQ(m_options.nTonerSave, 1);
    EXPECT_EQ(m_options.nImproveOutput, 2);
    EXPECT_EQ(m_options.nBrightness, -4);
    EXPECT_EQ(m_options.nContrast, 5);
    EXPECT_EQ(m_options.nRedKey, -6);
    EXPECT_EQ(m_options.nGreenKey, 7);
    EXPECT_EQ(m_options.nBlueKey, -8);
    EXPECT_EQ(m_options.nDuplex, 2);
    // The raster size is from the paper-information file. A line takes three bytes per pixel: 5100
    // * 3 = 15300.
    EXPECT_EQ(m_options.nPageWidth, 5100);
    EXPECT_EQ(m_options.nPageHeight, 6600);
    EXPECT_EQ(m_options.nBytesPerLine, 15300);
    // The size in points is from the Letter line of PaperDimension, 612 by 792.
    EXPECT_EQ(m_options.nPaperWidthPt, 612);
    EXPECT_EQ(m_options.nPaperHeightPt, 792);
}

TEST_F(SettingsTest, TheBuiltInSettingsApplyWhenTheRcFileNamesNone) {
    PrinterTree tree;
    WriteFile(tree.File("ImagingArea"), kArea);
    WriteFile(tree.File("PaperDimension"), kDimension);
    const std::string paperInfo = m_dir / "paperinfo";
    // A4 is the only entry, so loading succeeds only if the built-in paper is A4.
    WriteFile(paperInfo, kHeader + "A4:210x297mm 4958 7017\n");
    const std::string rc = m_dir / "rc";
    WriteFile(rc, "[" + tree.name() + "]\n");
    m_options.pszRcPath = rc.c_str();
    m_options.pszPaperInfoPath = paperInfo.c_str();

    ASSERT_EQ(Capture([&] { return LoadJobSettings(&m_options); }), 0);
    EXPECT_EQ(m_options.nPaperSize, 9);
    EXPECT_EQ(m_options.nResolution, 2);
    EXPECT_EQ(m_options.nCopies, 1);
    EXPECT_EQ(m_options.nCollate, 0);
    EXPECT_EQ(m_options.nColorMode, 2);
    EXPECT_EQ(m_options.nColorMatching, 3);
    EXPECT_EQ(m_options.nBytesPerLine, 4958 * 3);
}

TEST_F(SettingsTest, AnRcFileFailureIsReturnedUnchanged) {
    const std::string rc = m_dir / "rc";
    // An item with no [printer] line before it gives status 5.
    WriteFile(rc, "MediaType=Plain\n");
    m_options.pszRcPath = rc.c_str();
    // This path does not exist. Status 5 and the single message show that the rc file is read
    // first and its failure ends the loading before this file is tried.
    m_options.pszPaperInfoPath = "/nonexistent";
    EXPECT_EQ(Capture([&] { return LoadJobSettings(&m_options); }), 5);
    EXPECT_EQ(m_err, "Error: invalid printer name at rc-file !!\n");
}

// --- ParseCommandLine ---

// ParseCommandLine keeps pointers into the argument words, so they must
// outlive the call: they stay here until the next parse.
std::vector<std::string> g_parsedArgs;

// The pointers are taken after the move, so they point into g_parsedArgs. A second call replaces
// those strings, and paths kept in options from the first call must no longer be used. As in main,
// argv ends with a null pointer that argc does not count.
int Parse(std::vector<std::string> args, JobOptions* pOptions) {
    g_parsedArgs = std::move(args);
    std::vector<char*> argv;
    for (auto& arg : g_parsedArgs) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    return ParseCommandLine(static_cast<int>(g_parsedArgs.size()), argv.data(), pOptions);
}

TEST_F(SettingsTest, TheArgumentsMayComeInAnyOrderAndTheLaterPathWins) {
    const std::string input = m_dir / "pages";
    WriteFile(input, "P6");
    // The input file stands between the options, and -rc is given twice to show that the second
    // path replaces the first.
    ASSERT_EQ(Parse({"pwgfilter", "-rc", "first", input, "-pi", "pi", "-rc", "rc"}, &m_options), 0);
    EXPECT_STREQ(m_options.pszRcPath, "rc");
    EXPECT_STREQ(m_options.pszPaperInfoPath, "pi");
    // Fatal, because reading on from standard input could block the test.
    ASSERT_NE(m_options.pInputFile, stdin);
    // The first byte of "P6" shows that the right file is open and that nothing has been read from
    // it yet.
    EXPECT_EQ(getc(m_options.pInputFile), 'P');
    // ParseCommandLine leaves the file open, so closing it falls to the caller.
    fclose(m_options.pInputFile);
}

TEST_F(SettingsTest, WithoutAnInputFileThePagesComeFromStandardInput) {
    ASSERT_EQ(Parse({"pwgfilter", "-pi", "pi", "-rc", "rc"}, &m_options), 0);
    // This stream belongs to the process, so the test does not close it.
    EXPECT_EQ(m_options.pInputFile, stdin);
}

}  // namespace
