// qdpwg-wrapper run as CUPS runs it, on a real PDF: the printer receives a
// complete PJL job whose header carries the job's settings, refused values
// fall back with a warning, copies are made once, a held job keeps its PIN,
// and no temporary file outlives the job, whether it ends well, fails or
// is cancelled.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "param_name.h"
#include "pwgdecode.h"
#include "rcsetup_printer.h"
#include "test_support.h"

namespace {

using qdtest::ListDir;
using qdtest::ProcessOptions;
using qdtest::ProcessResult;
using qdtest::ReadFile;
using qdtest::RunProcess;
using qdtest::TempDir;
using qdtest::WriteFile;

// Page 1 red, page 2 blank, page 3 black: colour, blank and mono content.
const char* const kThreePages =
    "%!PS\n"
    "1 0 0 setrgbcolor 20 20 150 150 rectfill showpage\n"
    "showpage\n"
    "0 setgray 20 20 150 150 rectfill showpage\n";

// The whole line has to match, so a longer value does not pass for a shorter one: "@PJL SET
// MEDIATYPE=THICK2" is no match for "@PJL SET MEDIATYPE=THICK".
bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Newlines are dropped, a last line without one is still returned, and empty text gives an empty
// list. A carriage return stays at the end of its line and would make an exact comparison fail.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    std::string line;
    while (std::getline(stream, line)) lines.push_back(line);
    return lines;
}

// Keeps the lines complete and in order, so comparing the result with an expected list checks
// number, order and text at once, and an unexpected extra line fails it too.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : Lines(text))
        if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
    return found;
}

// The printer's output may hold several PJL jobs (one per collated copy);
// each starts with the exit sequence followed by "@PJL \n".
std::vector<PwgJob> DecodeJobs(const std::string& output) {
    // The blank before the newline belongs to the start mark. The exit sequence that closes a job
    // is followed directly by a newline, as the cancel test expects, and so is not taken for the
    // start of another job.
    const std::string start = "\x1b%-12345X@PJL \n";
    std::vector<size_t> starts;
    for (size_t pos = output.find(start); pos != std::string::npos;
         pos = output.find(start, pos + 1))
        starts.push_back(pos);
    std::vector<PwgJob> jobs;
    // A job reaches from its own start mark to the next one, or to the end of the output. With
    // marks at 0 and 500 in 900 bytes the jobs get 500 and 400 bytes, so stray bytes between two
    // jobs go to the decoder with the first.
    for (size_t i = 0; i < starts.size(); ++i) {
        const size_t end = i + 1 < starts.size() ? starts[i + 1] : output.size();
        PwgJob job;
        DecodeError error;
        const auto* pData = reinterpret_cast<const uint8_t*>(output.data()) + starts[i];
        // EXPECT rather than ASSERT, because a fatal check can only stand in a function that
        // returns void. A job that fails to decode is still added below, so the number of jobs
        // stays the number of start marks.
        EXPECT_TRUE(DecodeJob(pData, end - starts[i], &job, &error))
            << "job " << i << " at " << error.offset << ": " << error.message;
        jobs.push_back(std::move(job));
    }
    // An empty list passes this check, so the callers compare the number of jobs themselves.
    EXPECT_TRUE(starts.empty() || starts[0] == 0) << "bytes before the first job";
    return jobs;
}

// The documents are made once for a suite and shared by its tests, while the printer, the PPD text
// and the job's temporary directory are new for each test. The suites derived from this class
// inherit the suite setup, so each of them makes and deletes its own set of documents. A test
// edits m_ppd first and then calls Run, which writes the PPD to disk.
class WrapperJob : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_pDocs = new TempDir();
        const std::string gs = FindInPath("gs");
        // Without gs the documents are not made. SetUp asks for Ghostscript again before a test
        // gets to use them.
        if (gs.empty()) return;
        WriteFile(*s_pDocs / "three.ps", kThreePages);
        WriteFile(*s_pDocs / "one.ps", "%!PS\n0 0 1 setrgbcolor 10 10 50 50 rectfill showpage\n");
        for (const char* name : {"three", "one"}) {
            // pdfwrite turns the small PostScript sources into PDF files, so the wrapper is given
            // real PDF input without binary files in the source tree. A failed conversion stops
            // the suite setup with Ghostscript's own messages.
            const ProcessResult made =
                RunProcess(gs, {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                                "-sOutputFile=" + (*s_pDocs / (std::string(name) + ".pdf")),
                                *s_pDocs / (std::string(name) + ".ps")});
            ASSERT_EQ(made.exitStatus, 0) << made.err;
        }
    }
    static void TearDownTestSuite() {
        // The pointer is static and outlives the suite, so it is cleared for the next suite, which
        // sets it to a new directory.
        delete s_pDocs;
        s_pDocs = nullptr;
    }

    void SetUp() override {
        QD_REQUIRE_SPAWN();
        QD_REQUIRE_GHOSTSCRIPT();

        // The example printer under a unique name, with the real programs.
        const std::string name = m_printer.name();
        m_printer.WriteFunc(ReadFile(QD_EXAMPLE_DIR "/qdqdcolor600func"));
        std::string rc = ReadFile(QD_EXAMPLE_DIR "/qdqdcolor600rc");
        // The length 12 is that of "[qdcolor600]", ten characters and two brackets. The section
        // name has to become the unique printer name. If the example file had no such section,
        // find would give npos and replace would throw.
        rc.replace(rc.find("[qdcolor600]"), 12, "[" + name + "]");
        m_printer.WriteRc(rc);
        for (const char* file : {"paperinfo", "ImagingArea", "PaperDimension"})
            WriteFile(m_printer.infDir() + "/" + file,
                      ReadFile(std::string(QD_EXAMPLE_DIR "/") + file));
        // A copy, not a link: removing the temporary tree must not touch
        // the built program.
        const std::string binDir = m_printer.tempDir().path();
        WriteFile(binDir + "/pwgfilter", ReadFile(QD_PWGFILTER_PATH));
        // Only the bytes of the program went through ReadFile, so the permission to execute it is
        // not carried over and has to be set here.
        ASSERT_EQ(chmod((binDir + "/pwgfilter").c_str(), 0755), 0);

        // The PPD stays in memory until Run writes it, so a test can change queue defaults with
        // ReplaceLine after this setup. The two replacements below lead the wrapper to this test's
        // printer and to the copied pwgfilter.
        m_ppd = ReadFile(QD_SHIPPED_PPD);
        ReplaceLine("*QDPrinterName:", "*QDPrinterName: \"" + name + "\"");
        ReplaceLine("*QDBinDir:", "*QDBinDir: \"" + binDir + "\"");
    }

    // Replaces the PPD line that begins with prefix (a queue default set by
    // lpadmin -o lands in the PPD the same way).
    void ReplaceLine(const std::string& prefix, const std::string& line) {
        // The newline in the search ties the prefix to the start of a line. The replaced length
        // leaves both newlines in place: in "\n*A: x\n" pos is 0 and the next newline is at 6, so
        // the 5 characters "*A: x" are exchanged. If the prefix is missing, the check ends this
        // helper and leaves m_ppd unchanged, but the test itself goes on.
        const size_t pos = m_ppd.find("\n" + prefix);
        ASSERT_NE(pos, std::string::npos) << prefix;
        m_ppd.replace(pos + 1, m_ppd.find('\n', pos + 1) - pos - 1, line);
    }

    // Builds the CUPS argument list: job id, user, title, copies, options and, unless doc is
    // empty, the file. The PPD is written anew on each call, so a test can run several jobs and
    // change the queue between them.
    ProcessResult Run(const std::string& copies, const std::string& options,
                      const std::string& doc = "three.pdf",
                      ProcessOptions process = ProcessOptions()) {
        WriteFile(m_printer.tempDir() / "queue.ppd", m_ppd);
        // PPD and TMPDIR are added to what the caller put into setEnv, so a test can pass a PATH
        // of its own through the same list.
        process.setEnv.push_back("PPD=" + (m_printer.tempDir() / "queue.ppd"));
        process.setEnv.push_back("TMPDIR=" + m_jobTmp.path());
        std::vector<std::string> args = {"42", "alice", "Report", copies, options};
        if (!doc.empty()) args.push_back(*s_pDocs / doc);
        return RunProcess(QD_WRAPPER_PATH, args, process);
    }

    // Decodes the output as exactly one job.
    PwgJob OneJob(const ProcessResult& result) {
        const std::vector<PwgJob> jobs = DecodeJobs(result.out);
        EXPECT_EQ(jobs.size(), 1u) << result.err;
        // Without a job an empty one is returned, so the caller's checks fail normally instead of
        // reading past the end of the list. Callers that index pages check the page count first.
        return jobs.empty() ? PwgJob() : jobs[0];
    }

    // Some tests add documents of their own here, under names that differ from the shared three
    // and one.
    static TempDir* s_pDocs;
    qdtest::TestPrinter m_printer{"cups"};
    // Kept apart from the printer's own directory, which holds the PPD and pwgfilter. This one
    // starts empty, so whatever is found in it after a run was left there by the job.
    TempDir m_jobTmp;
    std::string m_ppd;
};

TempDir* WrapperJob::s_pDocs = nullptr;

// A row gives the options of one job and the header lines they must lead to. Further header lines
// are not checked, so a row lists just those it is about.
struct SettingCase {
    const char* options;
    std::vector<std::string> pjlLines;
};

class JobOptionsOfAQueue : public WrapperJob, public ::testing::WithParamInterface<SettingCase> {};

// The row's options follow PageSize=Qd3x5, and the Env10 row counts on the later value winning:
// the string is then "PageSize=Qd3x5 PageSize=Env10" and the header must name COM10. A warning
// fails the case even if the lines are right, because accepted values must not be reported as
// ignored.
TEST_P(JobOptionsOfAQueue, ReachThePjlHeader) {
    const ProcessResult result =
        Run("1", std::string("PageSize=Qd3x5 ") + GetParam().options, "one.pdf");
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const PwgJob job = OneJob(result);
    for (const std::string& line : GetParam().pjlLines)
        EXPECT_TRUE(HasLine(job.pjlLines, line)) << GetParam().options << " lacks " << line;
    EXPECT_TRUE(LinesStartingWith(result.err, "WARNING:").empty()) << result.err;
}

// The first row has no options and shows the header of a job that names nothing but its paper. The
// rows after it show what one option changes. Gray and CMYK both switch COLORADAPT off, but CMYK
// keeps RENDERMODE=COLOR.
INSTANTIATE_TEST_SUITE_P(
    Table, JobOptionsOfAQueue,
    ::testing::Values(
        SettingCase{"",
                    {"@PJL SET PAPER=P3X5", "@PJL SET MEDIATYPE=REGULAR", "@PJL SET DUPLEX=OFF",
                     "@PJL SET RENDERMODE=COLOR", "@PJL SET COLORADAPT=ON", "@PJL SET APTMODE=ON"}},
        SettingCase{"MediaType=Thick", {"@PJL SET MEDIATYPE=THICK"}},
        SettingCase{"Duplex=DuplexNoTumble", {"@PJL SET DUPLEX=ON"}},
        SettingCase{"ColorModel=Gray",
                    {"@PJL SET RENDERMODE=GRAYSCALE", "@PJL SET COLORADAPT=OFF"}},
        SettingCase{"ColorModel=CMYK", {"@PJL SET RENDERMODE=COLOR", "@PJL SET COLORADAPT=OFF"}},
        SettingCase{"InputSlot=Manual", {"@PJL SET MANUALFEED=ON"}},
        SettingCase{"InputSlot=MPTray", {"@PJL SET SOURCETRAY=MPTRAY"}},
        SettingCase{"QDResolution=Normal", {"@PJL SET APTMODE=OFF"}},
        SettingCase{"TonerSaveMode=True", {"@PJL SET ECONOMODE=ON"}},
        SettingCase{"QDColorMatching=Vivid", {"@PJL SET COLORMODE=VIVID"}},
        SettingCase{"PageSize=Env10", {"@PJL SET PAPER=COM10"}}),
    QD_CASE_NAMES(SettingCase, options));

// Page 2 of the document is blank and still counts, because the job does not ask to skip blank
// pages.
TEST_F(WrapperJob, RendersEveryPageAtThePrintersRasterSizeForThePaper) {
    const ProcessResult result = Run("1", "PageSize=A6");
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const PwgJob job = OneJob(result);
    ASSERT_EQ(job.pages.size(), 3u);
    for (const PwgPage& page : job.pages) {
        EXPECT_EQ(page.width, 2483u);  // A6 in paperinfo
        EXPECT_EQ(page.height, 3500u);
    }
    // The first number is the page and the second the copies made of it. The complete list is
    // compared, so a page reported twice or out of order fails.
    EXPECT_EQ(LinesStartingWith(result.err, "PAGE:"),
              (std::vector<std::string>{"PAGE: 1 1", "PAGE: 2 1", "PAGE: 3 1"}));
    EXPECT_TRUE(HasLine(Lines(result.err), "INFO: Applying the job's settings"));
}

// Ghostscript writes its pages through a large buffer given by stdbuf
// where it is found; without it the job prints the same.
TEST_F(WrapperJob, PrintsTheSamePagesWhereStdbufIsNotInstalled) {
    const ProcessResult usual = Run("1", "");
    ASSERT_EQ(usual.exitStatus, 0) << usual.err;
    TempDir onlyGs;
    ASSERT_EQ(symlink(FindInPath("gs").c_str(), (onlyGs / "gs").c_str()), 0);
    ProcessOptions process;
    // PATH holds nothing but the link to gs, so stdbuf cannot be found through it. pwgfilter is
    // still found, since the PPD names its directory.
    process.setEnv.push_back("PATH=" + onlyGs.path());
    const ProcessResult plain = Run("1", "", "three.pdf", process);
    ASSERT_EQ(plain.exitStatus, 0) << plain.err;
    // Compared byte for byte, so the buffer may change how the data is passed on but not the data.
    EXPECT_EQ(plain.out, usual.out);
    EXPECT_EQ(LinesStartingWith(plain.err, "PAGE:"),
              (std::vector<std::string>{"PAGE: 1 1", "PAGE: 2 1", "PAGE: 3 1"}));
}

// CUPS passes an IPP media name it cannot map to a PageSize unchanged; a
// size the printer has is printed on that paper, and the log says so.
TEST_F(WrapperJob, PrintsAMediaNameOnThePaperOfItsSize) {
    const ProcessResult result = Run("1", "media=DL", "one.pdf");
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const PwgJob job = OneJob(result);
    // Fatal, because the next lines read pages[0].
    ASSERT_EQ(job.pages.size(), 1u);
    EXPECT_EQ(job.pages[0].width, 2600u);  // EnvDL in paperinfo
    EXPECT_EQ(job.pages[0].height, 5200u);
    EXPECT_TRUE(HasLine(Lines(result.err), "INFO: Paper DL is printed on EnvDL (Envelope DL)"))
        << result.err;
}

// The job's colour choice wins over a grey queue default, also when it
// comes only as print-color-mode.
TEST_F(WrapperJob, PrintsInColourWhenTheJobAsksOnAGreyQueue) {
    ReplaceLine("*DefaultColorModel:", "*DefaultColorModel: Gray");
    const ProcessResult colour = Run("1", "PageSize=Qd3x5 print-color-mode=color", "one.pdf");
    ASSERT_EQ(colour.exitStatus, 0) << colour.err;
    EXPECT_TRUE(HasLine(OneJob(colour).pjlLines, "@PJL SET RENDERMODE=COLOR"));
    // The second run shows that the queue really is grey by default. Without it the first result
    // could come from a queue default that had not changed.
    const ProcessResult grey = Run("1", "PageSize=Qd3x5", "one.pdf");
    ASSERT_EQ(grey.exitStatus, 0) << grey.err;
    EXPECT_TRUE(HasLine(OneJob(grey).pjlLines, "@PJL SET RENDERMODE=GRAYSCALE"));
}

TEST_F(WrapperJob, ReadsTheDocumentFromStandardInputWhenNoFileIsGiven) {
    ProcessOptions process;
    // The empty document name below makes Run leave out the sixth argument, so the wrapper has to
    // read this file from its standard input.
    process.stdinPath = *s_pDocs / "one.pdf";
    const ProcessResult result = Run("1", "PageSize=Qd3x5", "", process);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(OneJob(result).pages.size(), 1u);
    EXPECT_TRUE(ListDir(m_jobTmp.path()).empty());
}

// Three queue defaults are changed but the job names only Duplex. Media type and paper must come
// from the queue, while Duplex=None has to beat DuplexTumble.
TEST_F(WrapperJob, TakesTheQueueDefaultsOfTheOptionsTheJobLeavesOut) {
    ReplaceLine("*DefaultMediaType:", "*DefaultMediaType: Thicker");
    ReplaceLine("*DefaultDuplex:", "*DefaultDuplex: DuplexTumble");
    ReplaceLine("*DefaultPageSize:", "*DefaultPageSize: Qd3x5");
    const ProcessResult result = Run("1", "Duplex=None", "one.pdf");
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const PwgJob job = OneJob(result);
    // The PPD choice Thicker has a different name in PJL, THICK2.
    EXPECT_TRUE(HasLine(job.pjlLines, "@PJL SET MEDIATYPE=THICK2"));
    EXPECT_TRUE(HasLine(job.pjlLines, "@PJL SET DUPLEX=OFF"));  // the job's own choice wins
    EXPECT_TRUE(HasLine(job.pjlLines, "@PJL SET PAPER=P3X5"));
}

// The warnings are the complete expected list in order, one for each refused value, and pjlLine is
// the setting that takes effect in the end.
struct FallbackCase {
    const char* copies;
    const char* options;
    const char* queueDefault;  // replaces the *DefaultMediaType line, or nullptr
    std::vector<std::string> warnings;
    const char* pjlLine;
};

class RefusedValues : public WrapperJob, public ::testing::WithParamInterface<FallbackCase> {};

// A refused option must not cost the user the job: it ends with status 0 and its page is printed.
// The value falls back in steps, from the job's option to the queue default and then to the
// printer's own setting.
TEST_P(RefusedValues, FallBackWithAWarningAndNeverReachThePrinter) {
    const FallbackCase& c = GetParam();
    if (c.queueDefault) ReplaceLine("*DefaultMediaType:", c.queueDefault);
    const ProcessResult result =
        Run(c.copies, std::string("PageSize=Qd3x5 ") + c.options, "one.pdf");
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(LinesStartingWith(result.err, "WARNING:"), c.warnings);
    const PwgJob job = OneJob(result);
    EXPECT_TRUE(HasLine(job.pjlLines, c.pjlLine)) << c.options;
    EXPECT_EQ(job.pages.size(), 1u);
}

// The second row goes through the whole chain: Bogus is refused as the job's option, then Nonsense
// as the queue default, and REGULAR remains. In the -rcfile row a value that looks like a
// command-line option has to be handled as a plain value and refused like the others.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedValues,
    ::testing::Values(
        FallbackCase{
            "1",
            "MediaType=Bogus",
            "*DefaultMediaType: Thick",
            {"WARNING: Ignoring MediaType=Bogus (job option): the printer does not accept it"},
            "@PJL SET MEDIATYPE=THICK"},
        FallbackCase{
            "1",
            "MediaType=Bogus",
            "*DefaultMediaType: Nonsense",
            {"WARNING: Ignoring MediaType=Bogus (job option): the printer does not accept it",
             "WARNING: Ignoring MediaType=Nonsense (queue default): the printer does not accept "
             "it"},
            "@PJL SET MEDIATYPE=REGULAR"},
        // An rc value that the function list does not allow is refused too.
        FallbackCase{
            "1",
            "InputSlot=Tray3",
            nullptr,
            {"WARNING: Ignoring InputSlot=Tray3 (job option): the printer does not accept it"},
            "@PJL SET SOURCETRAY=AUTO"},
        FallbackCase{
            "1",
            "MediaType=-rcfile",
            nullptr,
            {"WARNING: Ignoring MediaType=-rcfile (job option): the printer does not accept it"},
            "@PJL SET MEDIATYPE=REGULAR"},
        // A media type the printer lacks falls back even when the job
        // names it through its paper list.
        FallbackCase{"1",
                     "MediaType=Glossy2",
                     nullptr,
                     {"WARNING: Ignoring MediaType=Glossy2 (job option): the printer does not "
                      "accept it"},
                     "@PJL SET MEDIATYPE=REGULAR"}),
    QD_CASE_NAMES(FallbackCase, options));

TEST_F(WrapperJob, MakesUncollatedCopiesOnceInsideOneJob) {
    const ProcessResult result = Run("2", "PageSize=Qd3x5");
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const PwgJob job = OneJob(result);
    // Three pages in two copies make six, in the order 1 1 2 2 3 3. The pairs 0 and 1, 2 and 3, 4
    // and 5 must therefore be equal. The red page 0 and the black page 4 must differ, or six equal
    // pages would pass as well.
    ASSERT_EQ(job.pages.size(), 6u);
    for (size_t i = 0; i < 6; i += 2) EXPECT_EQ(job.pages[i].pixels, job.pages[i + 1].pixels) << i;
    EXPECT_NE(job.pages[0].pixels, job.pages[4].pixels);
    EXPECT_EQ(LinesStartingWith(result.err, "PAGE:"),
              (std::vector<std::string>{"PAGE: 1 2", "PAGE: 2 2", "PAGE: 3 2"}));
}

// Here the order is 1 2 3 1 2 3, with a complete PJL job for each round, so the output splits into
// two jobs of three pages. Both are compared with the first one.
TEST_F(WrapperJob, MakesCollatedCopiesAsOneCompleteJobPerCopy) {
    const ProcessResult result = Run("2", "PageSize=Qd3x5 Collate=True");
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const std::vector<PwgJob> jobs = DecodeJobs(result.out);
    ASSERT_EQ(jobs.size(), 2u);
    for (const PwgJob& job : jobs) {
        ASSERT_EQ(job.pages.size(), 3u);
        EXPECT_EQ(job.pages[0].pixels, jobs[0].pages[0].pixels);
        EXPECT_EQ(job.pages[2].pixels, jobs[0].pages[2].pixels);
        EXPECT_NE(job.pages[0].pixels, job.pages[2].pixels);
    }
    // Page numbers run on across the copies and each line reports one copy, so two rounds of three
    // pages end at "PAGE: 6 1". Without collation the same job reports three lines with a 2.
    EXPECT_EQ(LinesStartingWith(result.err, "PAGE:"),
              (std::vector<std::string>{"PAGE: 1 1", "PAGE: 2 1", "PAGE: 3 1", "PAGE: 4 1",
                                        "PAGE: 5 1", "PAGE: 6 1"}));
    EXPECT_TRUE(HasLine(Lines(result.err), "INFO: Printing copy 2 of 2"));
}

// Pages are counted from marks Ghostscript prints among its messages: a
// document's own EndPage procedure, one that replaces the one it finds or
// one that calls it, still gives one PAGE: line a page, and what the
// document prints still reaches the log.
TEST_F(WrapperJob, CountsThePagesAndKeepsTheMessagesOfADocumentWithItsOwnEndPage) {
    // EndPage finds a page count and a reason code on the stack and leaves a boolean that says
    // whether to print the page. The first procedure answers itself: it drops the count and
    // refuses only reason 2, the device being deactivated. The second fetches the procedure
    // already installed and calls it.
    const char* const endPages[] = {"<< /EndPage { exch pop 2 ne } >> setpagedevice\n",
                                    "/found currentpagedevice /EndPage get def\n"
                                    "<< /EndPage { found } >> setpagedevice\n"};
    for (const char* endPage : endPages) {
        // The message is printed in two parts with a showpage between them, so the mark of page 1
        // falls in the middle of a line. The log must still show the parts joined as "Note from
        // the document, two pages".
        WriteFile(*s_pDocs / "endpage.ps", std::string("%!PS\n") + endPage +
                                               "(Note from the document) print flush\n"
                                               "showpage (, two pages\\n) print showpage\n");
        const ProcessResult result = Run("1", "PageSize=Qd3x5", "endpage.ps");
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(OneJob(result).pages.size(), 2u);
        EXPECT_EQ(LinesStartingWith(result.err, "PAGE:"),
                  (std::vector<std::string>{"PAGE: 1 1", "PAGE: 2 1"}))
            << endPage;
        EXPECT_TRUE(HasLine(Lines(result.err), "Note from the document, two pages")) << result.err;
    }
}

TEST_F(WrapperJob, LeavesOutBlankPagesWhenAsked) {
    const ProcessResult result = Run("1", "PageSize=Qd3x5 QDSkipBlank=True");
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    // The document has three pages and the second is blank, which leaves two.
    EXPECT_EQ(OneJob(result).pages.size(), 2u);
}

TEST_F(WrapperJob, HoldsAJobWithItsPasswordAndNamesItsOwnerAndTitle) {
    const ProcessResult result = Run("1", "PageSize=Qd3x5 job-password=4711", "one.pdf");
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const PwgJob job = OneJob(result);
    for (const char* line :
         {"@PJL SET HOLD=STORE", "@PJL SET HOLDTYPE=PRIVATE", "@PJL SET HOLDKEY=4711",
          "@PJL SET USERNAME=\"alice\"", "@PJL SET JOBNAME=\"Report\""})
        EXPECT_TRUE(HasLine(job.pjlLines, line)) << line;
}

TEST_F(WrapperJob, DropsControlCharactersFromTheOwnerAndTitle) {
    // Run fixes the user and the title, so this test writes the PPD and starts the wrapper itself.
    WriteFile(m_printer.tempDir() / "queue.ppd", m_ppd);
    ProcessOptions process;
    process.setEnv = {"PPD=" + (m_printer.tempDir() / "queue.ppd"), "TMPDIR=" + m_jobTmp.path()};
    // The user name is split into two literals because the compiler would read the following b as
    // another digit of the hex escape. From the title the escape, carriage return and line feed
    // must go, so the text after them stays inside the quoted job name and cannot begin a PJL line
    // of its own.
    const ProcessResult result =
        RunProcess(QD_WRAPPER_PATH,
                   {"7",
                    "bo\x1b"
                    "b",
                    "a\x1b%-12345X\r\n@PJL x\tz", "1", "PageSize=Qd3x5", *s_pDocs / "one.pdf"},
                   process);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    const PwgJob job = OneJob(result);
    EXPECT_TRUE(HasLine(job.pjlLines, "@PJL SET USERNAME=\"bob\""));
    // The tab is a PJL string byte and stays, as pwgfilter keeps it.
    EXPECT_TRUE(HasLine(job.pjlLines, "@PJL SET JOBNAME=\"a%-12345X@PJL x\tz\""));
}

// The copy count comes last and has a default, so that a row names it only where the count is the
// reason for the refusal.
struct RefusedJob {
    const char* options;
    const char* error;
    const char* copies = "1";
};

class RefusedJobs : public WrapperJob, public ::testing::WithParamInterface<RefusedJob> {};

// The output has to be completely empty: the refusal must come before the first byte is sent,
// since a started job could not be taken back.
TEST_P(RefusedJobs, PrintNothingAndFailWithAnErrorLine) {
    const ProcessResult result = Run(GetParam().copies, GetParam().options, "one.pdf");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_TRUE(result.out.empty());
    EXPECT_TRUE(HasLine(Lines(result.err), GetParam().error)) << result.err;
    EXPECT_TRUE(ListDir(m_jobTmp.path()).empty());
}

// The password rows fail for different reasons: letters, an empty value, 17 digits where 16 are
// allowed, a blank inside a quoted value, and an encrypted password. In the encrypted row the
// digits 1234 would be accepted on their own.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedJobs,
    ::testing::Values(
        // A held job whose PIN cannot be used must not print unheld.
        RefusedJob{"job-password=abcd",
                   "ERROR: The job password must be 1 to 16 digits, sent unencrypted"},
        RefusedJob{"job-password=",
                   "ERROR: The job password must be 1 to 16 digits, sent unencrypted"},
        RefusedJob{"job-password=12345678901234567",
                   "ERROR: The job password must be 1 to 16 digits, sent unencrypted"},
        RefusedJob{"job-password='12 4'",
                   "ERROR: The job password must be 1 to 16 digits, sent unencrypted"},
        RefusedJob{"job-password=1234 job-password-encryption=sha2-256",
                   "ERROR: The job password must be 1 to 16 digits, sent unencrypted"},
        // Paper and copies the printer cannot take are never replaced.
        RefusedJob{"media=Custom.100x150mm",
                   "ERROR: Settings: The printer has no paper Custom.100x150mm (100 x 150 mm); "
                   "its papers are A4, Letter, Legal, Executive, A5, PRA5Rotated, A6, ISOB5, "
                   "JISB5, JISB6, EnvDL, EnvC5, Env10, EnvMonarch, Qd3x5, FanFoldGermanLegal, "
                   "Postcard, EnvYou4, EnvChou3, 210x270mm, 195x270mm, 184x260mm, 197x273mm, "
                   "MexicanLegal, IndianLegal"},
        RefusedJob{"PageSize=A3",
                   "ERROR: Settings: The printer has no paper A3 (297 x 420 mm); "
                   "its papers are A4, Letter, Legal, Executive, A5, PRA5Rotated, A6, ISOB5, "
                   "JISB5, JISB6, EnvDL, EnvC5, Env10, EnvMonarch, Qd3x5, FanFoldGermanLegal, "
                   "Postcard, EnvYou4, EnvChou3, 210x270mm, 195x270mm, 184x260mm, 197x273mm, "
                   "MexicanLegal, IndianLegal"},
        RefusedJob{"PageSize=Qd3x5",
                   "ERROR: Settings: the printer does not accept copies=1000 (job option)",
                   "1000"}),
    QD_CASE_NAMES(RefusedJob, options));

TEST_F(WrapperJob, FailsOnADocumentGhostscriptCannotRender) {
    // The file begins like a PDF but has no objects behind the header, so the failure comes from
    // Ghostscript and not from a missing file.
    WriteFile(*s_pDocs / "broken.pdf", "%PDF-1.4\nthis is not a PDF\n");
    const ProcessResult result = Run("1", "PageSize=Qd3x5", "broken.pdf");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_TRUE(result.out.empty());
    EXPECT_FALSE(LinesStartingWith(result.err, "ERROR: ").empty()) << result.err;
    EXPECT_TRUE(ListDir(m_jobTmp.path()).empty());
}

TEST_F(WrapperJob, FailsWithoutAPpdOrWithWrongArguments) {
    // Started directly, because Run would set PPD. The five arguments are a valid call without a
    // file, which leaves the PPD as the reason to fail.
    const ProcessResult noPpd =
        RunProcess(QD_WRAPPER_PATH, {"1", "u", "t", "1", ""}, ProcessOptions{});
    EXPECT_EQ(noPpd.exitStatus, 1);
    EXPECT_TRUE(noPpd.out.empty());
    EXPECT_TRUE(
        HasLine(Lines(noPpd.err), "ERROR: Cannot read the queue's PPD file (PPD is not set)"))
        << noPpd.err;

    // With four arguments the options are missing, and the usage text has to appear.
    const ProcessResult tooFew = RunProcess(QD_WRAPPER_PATH, {"1", "u", "t", "1"});
    EXPECT_EQ(tooFew.exitStatus, 1);
    EXPECT_TRUE(tooFew.out.empty());
    EXPECT_NE(tooFew.err.find("job-id user title copies options [file]"), std::string::npos);
}

TEST_F(WrapperJob, FailsWhenThePrinterDataIsMissing) {
    // SetUp wrote this file, so the queue still names a known printer whose settings have
    // disappeared.
    unlink(m_printer.rcPath().c_str());
    const ProcessResult result = Run("1", "PageSize=Qd3x5", "one.pdf");
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_TRUE(result.out.empty());
    EXPECT_TRUE(
        HasLine(Lines(result.err),
                "ERROR: Settings: cannot copy the printer's settings from " + m_printer.rcPath()));
    EXPECT_TRUE(ListDir(m_jobTmp.path()).empty());
}

// Whenever SIGTERM comes (while settings are applied, while a page is
// rendered or passed on), the job ends with status 0 and either nothing
// or one job that pwgfilter closed with its footer, and no file is left
// behind. (pwgfilter pads a job it ends on SIGTERM with NUL bytes, so the
// job is checked by its frame rather than decoded.) A signal that comes
// before the wrapper has set up anything, as under a slow emulator, ends
// it by the signal with nothing written.
TEST_F(WrapperJob, EndsACancelledJobCleanlyWheneverTheSignalComes) {
    const std::string jobStart = "\x1b%-12345X@PJL \n";
    const std::string jobEnd = "\x1b%-12345X\n";
    // The three delays aim at different stages of the job. Which stage is hit depends on the speed
    // of the machine, so the checks below accept each outcome that is allowed instead of expecting
    // a certain one.
    for (int delayMs : {50, 400, 1200}) {
        ProcessOptions process;
        process.termAfterMs = delayMs;
        const ProcessResult result = Run("1", "PageSize=A4", "three.pdf", process);
        // If the signal itself ended the wrapper, it must have done so before writing anything,
        // even a message.
        if (result.termSignal == SIGTERM) {
            EXPECT_TRUE(result.out.empty()) << delayMs << " ms";
            EXPECT_TRUE(result.err.empty()) << delayMs << " ms: " << result.err;
        } else {
            EXPECT_EQ(result.exitStatus, 0) << delayMs << " ms: " << result.err;
        }
        if (!result.out.empty()) {
            EXPECT_EQ(result.out.compare(0, jobStart.size(), jobStart), 0) << delayMs << " ms";
            // The search begins at 1 to pass over the start mark at 0, so another match would mean
            // a second job.
            EXPECT_EQ(result.out.find(jobStart, 1), std::string::npos) << delayMs << " ms";
            // Fatal, because the subtraction below would wrap around if the output were shorter
            // than the end mark.
            ASSERT_GE(result.out.size(), jobEnd.size());
            EXPECT_EQ(result.out.substr(result.out.size() - jobEnd.size()), jobEnd)
                << delayMs << " ms";
            // The language line shows that the header was completed before the job was closed.
            EXPECT_NE(result.out.find("@PJL ENTER LANGUAGE=PWGRASTER\n"), std::string::npos);
        }
        EXPECT_TRUE(ListDir(m_jobTmp.path()).empty()) << delayMs << " ms";
    }
}

}  // namespace
