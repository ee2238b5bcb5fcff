// pwgfilter end to end: PPM pages in, a job out that decodes back to the
// pages the printer should print, whatever the settings; no spool file left
// behind after a job or a broken input (SIGTERM: fault/sigterm_test.cpp).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qdfiletool.h"
#include "test_support.h"
#include "writer_harness.h"

namespace {

using namespace writertest;

// The pixel bytes follow the header unchecked, so pixels must hold nWidth * nHeight * 3 of them.
// Several results joined end to end make an input of several pages.
std::string Ppm(int32_t nWidth, int32_t nHeight, const Pixels& pixels) {
    return "P6\n" + std::to_string(nWidth) + " " + std::to_string(nHeight) + "\n255\n" +
           std::string(pixels.begin(), pixels.end());
}

// A printer under the data root with A4 paper of the given raster size, its
// rc file and paper-information file; removed afterwards.
class TestPrinter {
public:
    // The process id and the counter keep the directories of parallel test runs and of successive
    // printers apart. m_root is built from m_name, so m_name has to stay declared before it.
    TestPrinter(const std::string& settings, int32_t nWidth, int32_t nHeight)
        : m_name("wr" + std::to_string(getpid()) + "_" + std::to_string(++s_nCount)),
          m_root(std::string(QD_PRINTERS_ROOT) + "/" + m_name) {
        const std::string inf = m_root + "/inf";
        qdtest::MakeDirs(inf);
        qdtest::WriteFile(inf + "/ImagingArea", "A4:210x297mm\t12\t12\t583\t830\n");
        qdtest::WriteFile(inf + "/PaperDimension", "A4:210x297mm\t595\t842\n");
        // The settings go in as they are, behind the section line and PageSize, so each setting a
        // test passes has to end with its own line feed.
        qdtest::WriteFile(rc(), "[" + m_name + "]\nPageSize=A4\n" + settings);
        qdtest::WriteFile(paperInfo(), "Paper WidthPx HeightPx 600dpi\nA4:210x297mm " +
                                           std::to_string(nWidth) + " " + std::to_string(nHeight) +
                                           "\n");
    }
    ~TestPrinter() { qdtest::RemoveTree(m_root); }
    std::string rc() const { return m_root + "/rc"; }
    std::string paperInfo() const { return m_root + "/paperinfo"; }

private:
    // Counts up for each printer made in this process and is not taken back, so a directory name
    // is not used twice in one run.
    static int s_nCount;
    std::string m_name;
    std::string m_root;
};
int TestPrinter::s_nCount = 0;

struct FilterRun {
    qdtest::ProcessResult result;
    std::string pid;  // of the filter process
    std::string err;  // standard error without the pid line
};

// Runs pwgfilter through a shell that reports the process id first (exec
// keeps it), so the test can look for that process's spool files.
FilterRun RunFilter(const TestPrinter& printer, const qdtest::ProcessOptions& options) {
    FilterRun run;
    // With sh -c, the first argument after the script becomes $0 and the rest become $@. The
    // script therefore runs QD_PWGFILTER_PATH with the -pi and -rc options, and paths with blanks
    // survive the quoting.
    run.result = qdtest::RunProcess("/bin/sh",
                                    {"-c", "echo $$ >&2; exec \"$0\" \"$@\"", QD_PWGFILTER_PATH,
                                     "-pi", printer.paperInfo(), "-rc", printer.rc()},
                                    options);
    // The shell writes its id before exec, so the first line is the pid and everything after it is
    // the filter's own. Without any line feed the whole text becomes the pid and err stays empty.
    const size_t nEnd = run.result.err.find('\n');
    run.pid = run.result.err.substr(0, nEnd);
    run.err = nEnd == std::string::npos ? "" : run.result.err.substr(nEnd + 1);
    return run;
}

// Looks for the numbers 1 to 16 under the given process id, which covers the short jobs used here.
// A test that spools more pages needs a higher bound.
bool SpoolFilesLeft(const std::string& pid) {
    for (int n = 1; n <= 16; ++n)
        if (qdtest::FileExists("/tmp/ec_tmppage_" + pid + "_" + std::to_string(n))) return true;
    return false;
}

qdtest::ProcessOptions Input(const std::string& data) {
    qdtest::ProcessOptions options;
    options.stdinData = data;
    // The variables are removed so that the environment of whoever runs the tests cannot leak into
    // the job. A test that wants one of them replaces this list first.
    options.unsetEnv = {"PASSWORD", "OWNER", "TITLE", "OUTPUTTRAY"};
    return options;
}

// One row of the settings table. printedSeeds and turned run in parallel, one entry for each page
// expected in the job, while inputSeeds may be shorter or longer because of copies and skipped
// pages.
struct RoundTripCase {
    const char* pszName;
    std::string settings;
    std::vector<uint32_t> inputSeeds;  // 0: an all-white page
    std::vector<uint32_t> printedSeeds;
    std::vector<bool> turned;
    bool bGrey;
};

// GoogleTest prints a failing parameter with this operator; without it the message would show the
// bytes of the struct.
std::ostream& operator<<(std::ostream& os, const RoundTripCase& c) { return os << c.pszName; }

class RoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

// The width exceeds the 128 pixels one group can code, so each line takes at least two groups, for
// example 128 + 45.
constexpr int32_t kWidth = 173, kHeight = 61;

// Called once to build the input and again for the expected page, so the same seed has to give the
// same pixels both times.
Pixels SeedPage(uint32_t nSeed) {
    return nSeed == 0 ? SolidPage(kWidth, kHeight, 255, 255, 255)
                      : PatternPage(kWidth, kHeight, nSeed);
}

TEST_P(RoundTripTest, TheDecodedJobHoldsThePagesThePrinterShouldPrint) {
    QD_REQUIRE_SPAWN();
    const RoundTripCase& c = GetParam();
    TestPrinter printer(c.settings, kWidth, kHeight);
    std::string input;
    for (uint32_t nSeed : c.inputSeeds) input += Ppm(kWidth, kHeight, SeedPage(nSeed));
    const FilterRun run = RunFilter(printer, Input(input));
    EXPECT_EQ(run.result.exitStatus, 0);
    // The whole of standard error is compared, so one additional message from the filter fails
    // every case.
    EXPECT_EQ(run.err, "INFO: The printer is ready to print.\n");
    EXPECT_FALSE(SpoolFilesLeft(run.pid));

    const PwgJob job = DecodeJobOutput(run.result.out);
    // This must stop the test, not just report: the loop below indexes printedSeeds and turned by
    // the job's page number and would run past them if the counts differed.
    ASSERT_EQ(job.pages.size(), c.printedSeeds.size());
    for (size_t i = 0; i < job.pages.size(); ++i) {
        EXPECT_EQ(job.pages[i].width, static_cast<uint32_t>(kWidth));
        EXPECT_EQ(job.pages[i].height, static_cast<uint32_t>(kHeight));
        EXPECT_EQ(job.pages[i].bitsPerPixel, c.bGrey ? 8u : 24u);
        EXPECT_EQ(job.pages[i].pixels, ExpectedPixels(SeedPage(c.printedSeeds[i]), kWidth, kHeight,
                                                      c.bGrey, c.turned[i]))
            << "printed page " << i + 1;
    }
}

// Turning goes by the printed page, not the input page. Seeds 1, 0, 2, 3 with blanks skipped print
// as 1, 2, 3, and seed 2 is turned because it comes out second, though it was third in the input.
// Uncollated copies count as pages too: 1, 1, 2, 2 in duplex puts the second copy of each page on
// a back side.
INSTANTIATE_TEST_SUITE_P(
    Settings, RoundTripTest,
    ::testing::Values(
        RoundTripCase{
            "FullColor", "QDMonoColor=FullColor\n", {1, 2}, {1, 2}, {false, false}, false},
        RoundTripCase{
            "AutoPrintsLikeFullColor", "QDMonoColor=Auto\n", {1, 2}, {1, 2}, {false, false}, false},
        RoundTripCase{
            "MonoGivesExactGreys", "QDMonoColor=Mono\n", {1, 2}, {1, 2}, {false, false}, true},
        RoundTripCase{"DuplexNoTumbleTurnsBackSides",
                      "QDDuplex=DuplexNoTumble\n",
                      {1, 2, 3},
                      {1, 2, 3},
                      {false, true, false},
                      false},
        RoundTripCase{"DuplexTumbleTurnsNothing",
                      "QDDuplex=DuplexTumble\n",
                      {1, 2, 3},
                      {1, 2, 3},
                      {false, false, false},
                      false},
        RoundTripCase{"SkipBlankLeavesOutWhitePages",
                      "QDSkipBlank=ON\n",
                      {0, 1, 0, 2, 0},
                      {1, 2},
                      {false, false},
                      false},
        RoundTripCase{"SkipBlankOffPrintsWhitePages",
                      "QDSkipBlank=OFF\n",
                      {0, 1},
                      {0, 1},
                      {false, false},
                      false},
        RoundTripCase{"SkipBlankWithDuplexCountsPrintedPagesOnly",
                      "QDSkipBlank=ON\nQDDuplex=DuplexNoTumble\n",
                      {1, 0, 2, 3},
                      {1, 2, 3},
                      {false, true, false},
                      false},
        RoundTripCase{"CopiesWithCollateOffRepeatEachPage",
                      "Copies=2\nCollate=OFF\n",
                      {1, 2},
                      {1, 1, 2, 2},
                      {false, false, false, false},
                      false},
        RoundTripCase{"CopiesOfAMonoDuplexJob",
                      "Copies=2\nCollate=OFF\nQDMonoColor=Mono\nQDDuplex=DuplexNoTumble\n",
                      {1, 2},
                      {1, 1, 2, 2},
                      {false, true, false, true},
                      true}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) {
        // GoogleTest builds the test name from this, so each pszName must be unique and hold only
        // letters, digits and underscores.
        return std::string(info.param.pszName);
    });

TEST(WriterProcessTest, RunsOfEqualLinesOfEveryLengthComeBackIntact) {
    QD_REQUIRE_SPAWN();
    // Runs of 1, 255, 256, 257 and 1000 equal lines, each a different colour.
    const int32_t nWidth = 9;
    // The lengths lie around the 256 lines one record can cover: 256 fits in one record, 257 needs
    // at least two and 1000 at least four.
    const int32_t runs[] = {1, 255, 256, 257, 1000};
    Pixels page;
    for (int32_t i = 0; i < 5; ++i) {
        const Pixels block = SolidPage(nWidth, runs[i], uint8_t(10 * i), uint8_t(200 - i), 7);
        page.insert(page.end(), block.begin(), block.end());
    }
    // Must stay the sum of runs, 1769 lines, or the PPM header would disagree with the pixel data
    // behind it.
    const int32_t nHeight = 1 + 255 + 256 + 257 + 1000;
    TestPrinter printer("QDMonoColor=FullColor\n", nWidth, nHeight);
    const FilterRun run = RunFilter(printer, Input(Ppm(nWidth, nHeight, page)));
    EXPECT_EQ(run.result.exitStatus, 0);
    const PwgJob job = DecodeJobOutput(run.result.out);
    ASSERT_EQ(job.pages.size(), 1u);
    EXPECT_EQ(job.pages[0].pixels, page);
}

TEST(WriterProcessTest, TheJobCarriesTheTitleInHeaderAndFooter) {
    QD_REQUIRE_SPAWN();
    TestPrinter printer("", 4, 4);
    qdtest::ProcessOptions options = Input(Ppm(4, 4, PatternPage(4, 4, 1)));
    // The list is set anew without TITLE, since this test supplies that variable itself.
    options.unsetEnv = {"PASSWORD", "OWNER", "OUTPUTTRAY"};
    // The title carries quotes, which would end the quoted NAME early, and an escape byte, which
    // would form an exit sequence inside the job. The expected lines lack both, while the
    // remaining characters stay as plain text.
    options.setEnv = {"TITLE=Q3 \"plan\"\x1b%-12345X"};
    const FilterRun run = RunFilter(printer, options);
    const PwgJob job = DecodeJobOutput(run.result.out);
    EXPECT_NE(
        std::find(job.pjlLines.begin(), job.pjlLines.end(), "@PJL JOB NAME=\"Q3 plan%-12345X\""),
        job.pjlLines.end());
    EXPECT_EQ(job.footer, "\x1b%-12345X@PJL EOJ NAME=\"Q3 plan%-12345X\"\n\x1b%-12345X\n");
}

TEST(WriterProcessTest, ABrokenSecondPageStillEndsTheJobProperly) {
    QD_REQUIRE_SPAWN();
    TestPrinter printer("", kWidth, kHeight);
    const Pixels first = PatternPage(kWidth, kHeight, 1);
    // The second page starts with the magic of a plain-text PPM instead of P6 and then ends. The
    // first page is already complete by then and must still come out whole, with exit status 0.
    const FilterRun run = RunFilter(printer, Input(Ppm(kWidth, kHeight, first) + "P3\n"));
    EXPECT_EQ(run.result.exitStatus, 0);
    EXPECT_FALSE(SpoolFilesLeft(run.pid));
    const PwgJob job = DecodeJobOutput(run.result.out);
    ASSERT_EQ(job.pages.size(), 1u);
    EXPECT_EQ(job.pages[0].pixels, first);
}

}  // namespace
