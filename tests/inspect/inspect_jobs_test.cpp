// A file of several PJL jobs (collated copies come as one complete job per
// copy) is reported job by job with its pages numbered across the jobs and
// must end right after the last job; text taken from the file is shown
// escaped or summarised, never as raw bytes.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "inspect_support.h"
#include "test_support.h"

namespace {

using inspecttest::Gzip;
using inspecttest::Inspect;
using inspecttest::PageHeader;

// Nine bytes: ESC and the eight characters after it. A footer without a PJL line is this twice
// plus a line feed, 19 bytes, and the offsets in the cases below count on that.
const std::string kUel = "\x1b%-12345X";

// The size also stands as literal text in the expected report rows and in the PPM and PGM headers
// below, so a new value here has to be carried over there.
constexpr uint32_t kWidth = 24;
constexpr uint32_t kHeight = 16;

// Two RGB pages with every pixel different from its neighbours.
std::vector<std::vector<uint8_t>> TwoPages() {
    // The values wrap at 256. Page 1 starts 0, 7, 14 and page 2 starts 101, 108, 115, so a page
    // reported or written in place of the other shows up in the comparison.
    std::vector<std::vector<uint8_t>> pages(2, std::vector<uint8_t>(kWidth * kHeight * 3));
    for (size_t p = 0; p < pages.size(); ++p)
        for (size_t i = 0; i < pages[p].size(); ++i)
            pages[p][i] = static_cast<uint8_t>(i * 7 + p * 101);
    return pages;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    // The search resumes one byte after each hit, so overlapping occurrences count too.
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1))
        ++n;
    return n;
}

// Three jobs as the CUPS wrapper sends collated copies, the second in mono.
struct CollatedFile {
    std::string file;
    // Byte offset in file at which each job begins, in job order; the tests build the expected
    // "Job N at byte ..." lines from it.
    std::vector<size_t> jobStarts;
};

// Prints the same two pages three times, rewriting the printer's settings before each run, and
// joins the outputs. It returns a value, so it can only use EXPECT checks: gtest's ASSERT macros
// need a void function. A failed print therefore marks the test as failed but the caller goes on.
CollatedFile MakeCollatedFile(const inspecttest::TestPrinter& printer) {
    CollatedFile made;
    for (const char* settings :
         {"QDMonoColor=FullColor\n", "QDMonoColor=Mono\n", "QDMonoColor=FullColor\n"}) {
        printer.WriteRc(settings);
        const qdtest::ProcessResult job =
            printer.Print(inspecttest::Ppm(kWidth, kHeight, TwoPages()));
        EXPECT_EQ(job.exitStatus, 0) << job.err;
        // Taken before the output is appended, so the first start is 0 and the second is the
        // length of the first job.
        made.jobStarts.push_back(made.file.size());
        made.file += job.out;
    }
    return made;
}

TEST(InspectJobsTest, EveryJobOfACollatedFileIsReportedWithPagesNumberedAcrossThem) {
    QD_REQUIRE_SPAWN();
    inspecttest::TestPrinter printer("insjob", kWidth, kHeight);
    const CollatedFile collated = MakeCollatedFile(printer);
    qdtest::TempDir dir;
    qdtest::WriteFile(dir / "jobs", collated.file);
    const qdtest::ProcessResult result = Inspect({"--ppm", dir / "pages", dir / "jobs"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string& out = result.out;

    // Each job's own settings and pages come between its start and the next job's.
    std::vector<size_t> starts;
    // Finds where each job's section begins in the report. The ASSERT stops the test on a missing
    // line, since npos as a start would make the substr calls below meaningless.
    for (size_t j = 0; j < 3; ++j) {
        starts.push_back(out.find("Job " + std::to_string(j + 1) + " at byte " +
                                  std::to_string(collated.jobStarts[j]) + " of the file\n"));
        ASSERT_NE(starts.back(), std::string::npos) << out;
    }
    // The result line serves as a fourth start, so that starts[j + 1] also ends the section of the
    // last job.
    starts.push_back(out.find("Result: well formed, 3 jobs, 6 pages\n"));
    ASSERT_NE(starts.back(), std::string::npos) << out;
    // In the order of the settings in MakeCollatedFile: the middle job is the mono one.
    const char* kRender[] = {"COLOR", "GRAYSCALE", "COLOR"};
    for (size_t j = 0; j < 3; ++j) {
        SCOPED_TRACE("job " + std::to_string(j + 1));
        const std::string part = out.substr(starts[j], starts[j + 1] - starts[j]);
        EXPECT_NE(part.find("  RENDERMODE           " + std::string(kRender[j]) + "\n"),
                  std::string::npos)
            << part;
        const bool grey = j == 1;
        // Two pages a job, numbered through the file: j = 1 gives pages 3 and 4. A grey page has 8
        // bits a pixel where a colour page has 24.
        for (size_t p = 2 * j + 1; p <= 2 * j + 2; ++p) {
            const std::string row = "    " + std::to_string(p) + "     24     16   8 " +
                                    (grey ? "  8 sGray/1 " : " 24 sRGB/3 ");
            EXPECT_NE(part.find(row), std::string::npos) << row << "\n" << part;
        }
        // Exactly once in each section, so a line that is missing, repeated or placed under the
        // wrong job fails. The count is the job's own, not the running page number.
        EXPECT_EQ(Count(part, "Pages: 2\n"), 1u) << part;
        EXPECT_EQ(Count(part, "Footer: <UEL><UEL>\\n\n"), 1u) << part;
    }

    // Images numbered across the jobs; the third job's pages are the first's.
    const std::string first = qdtest::ReadFile(dir / "pages/page-001.ppm");
    // The image header is 13 bytes: 3 for the type, 6 for the size and 4 for the maximum value.
    // The pixels start at offset 13, which the last check of this test relies on.
    EXPECT_EQ(first.substr(0, 13), "P6\n24 16\n255\n");
    EXPECT_EQ(qdtest::ReadFile(dir / "pages/page-005.ppm"), first);
    EXPECT_EQ(qdtest::ReadFile(dir / "pages/page-003.pgm").substr(0, 13), "P5\n24 16\n255\n");
    const std::vector<uint8_t> page = TwoPages()[0];
    // The decoded image must give back the printed pixels byte for byte. Comparing inside
    // EXPECT_TRUE keeps 1152 raw bytes out of a failure message.
    EXPECT_TRUE(first.compare(13, std::string::npos, std::string(page.begin(), page.end())) == 0);
}

struct EndCase {
    const char* name;
    std::string tail;  // what follows the three complete jobs
    size_t cut;        // bytes taken off the end of the three jobs first
    // Counted from the end before the cut, so a fault inside the last job has a negative offset.
    long where;        // the fault's offset from the end of the three jobs
    std::string what;
    std::string shown;  // a line of the report
};

// gtest finds this by argument type and uses it to print the parameter; without it the object
// would be dumped as bytes.
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class InspectFileEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(InspectFileEndTest, TheFileMustEndRightAfterTheLastJob) {
    QD_REQUIRE_SPAWN();
    const EndCase& c = GetParam();
    inspecttest::TestPrinter printer("insend", kWidth, kHeight);
    const CollatedFile collated = MakeCollatedFile(printer);
    // The cut comes first and the tail second, so a case could replace the end of the last job as
    // well as shorten it or add to it.
    const std::string file = collated.file.substr(0, collated.file.size() - c.cut) + c.tail;
    qdtest::TempDir dir;
    qdtest::WriteFile(dir / "jobs", file);
    const qdtest::ProcessResult result = Inspect({dir / "jobs"});
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    // The size is made signed before the offset is added, so that -10 subtracts instead of
    // wrapping around.
    const std::string where = std::to_string(static_cast<long>(collated.file.size()) + c.where);
    EXPECT_NE(result.err.find("malformed job at byte " + where + " of the job file: " + c.what),
              std::string::npos)
        << result.err;
    // A fault at the end must not cost the report what was read before it: the third job is still
    // listed, at its right offset.
    EXPECT_NE(result.out.find("Job 3 at byte " + std::to_string(collated.jobStarts[2])),
              std::string::npos);
    EXPECT_NE(result.out.find(c.shown), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("Result: MALFORMED\n"), std::string::npos);
}

// Repeatable filler that starts 7, 138, 13. The factor 131 is odd, so every 256 consecutive bytes
// hold each byte value once, control characters and invalid UTF-8 included.
std::string Binary(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 131 + 7);
    return bytes;
}

// The offsets follow from the lengths. Cutting 5 bytes leaves the second exit sequence half there,
// and the fault is placed where that sequence begins: 9 bytes and the line feed before the end, so
// -10. In the half job, the exit sequence (9) and the complete line "@PJL " with its line feed (6)
// come before the unterminated line, so 15.
INSTANTIATE_TEST_SUITE_P(
    Cases, InspectFileEndTest,
    ::testing::Values(EndCase{"BinaryAfterTheLastJob", Binary(1432), 0, 0,
                              "data after the footer does not begin another job",
                              "After the last job: <1432 bytes of binary data>\n"},
                      EndCase{"TextAfterTheLastJob", "trailer\r\n", 0, 0, "data after the footer",
                              "After the last job: trailer\\x0d\\n\n"},
                      // The footer is the exit sequence twice and a line feed.
                      EndCase{"LastJobCutInItsFooter", "", 5, -10,
                              "footer does not end with the exit sequence",
                              "Footer before the fault: <UEL>"},
                      EndCase{"HalfAFourthJob", kUel + "@PJL \n@PJL SET", 0, 15,
                              "unterminated PJL line",
                              "PJL header: 1 lines read before the fault\n"}),
    [](const ::testing::TestParamInfo<EndCase>& param) { return param.param.name; });

TEST(InspectJobsTest, ARasterFaultInALaterJobNamesTheJobAndThePageAcrossTheFile) {
    QD_REQUIRE_SPAWN();
    inspecttest::TestPrinter printer("insrf", kWidth, kHeight);
    const CollatedFile collated = MakeCollatedFile(printer);
    // Control byte 128 in the first record of the fourth job's only page.
    const std::string bad = inspecttest::JobAround("RaS2" + PageHeader(4, 1, 24) +
                                                   std::string("\x00\x80\x10\x20\x30", 5));
    // The offset in the expected message counts within job 4's decompressed stream, not the file:
    // 4 bytes of sync word and a 1796-byte page header put the line repeat byte at 1800 and the
    // control byte at 1801. The page is 7 because the three good jobs hold six.
    qdtest::TempDir dir;
    qdtest::WriteFile(dir / "jobs", collated.file + bad);
    const qdtest::ProcessResult result = Inspect({dir / "jobs"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(
        result.err.find(
            "malformed job at byte 1801 of the decompressed stream of job 4 (page 7): control byte 128"),
        std::string::npos)
        << result.err;
    // Counts the pages of the faulty job alone; the six before it belong to other jobs.
    EXPECT_NE(result.out.find("Pages: 0 decoded before the fault\n"), std::string::npos)
        << result.out;
}

// A job around one small page whose PJL lines, footer line and page header
// text fields are given.
std::string JobWith(const std::vector<std::string>& pjlLines, const std::string& footerLine,
                    const std::string& mediaType = "auto", const std::string& mediaColor = "") {
    std::string header = PageHeader(4, 1, 24);
    // Each text is padded with NULs to exactly the 64 bytes it replaces, so the header keeps its
    // length and the fields behind it stay in place. A text may have at most 64 bytes, or the
    // padding length would wrap.
    header.replace(128, 64, mediaType + std::string(64 - mediaType.size(), '\0'));
    header.replace(64, 64, mediaColor + std::string(64 - mediaColor.size(), '\0'));
    std::string job = kUel;
    // Header lines get their line feed here, but footerLine is inserted as it is, so callers end
    // it with their own. The empty footerLine leaves the plain 19-byte footer.
    for (const std::string& line : pjlLines) job += line + "\n";
    // The raster data is one line used once (0) and one pixel repeated four times (3 means 3 + 1),
    // which fills the 4 by 1 page. The explicit length 5 is needed because the data begins with a
    // NUL.
    job += "@PJL ENTER LANGUAGE=PWGRASTER\n" +
           Gzip("RaS2" + header + std::string("\x00\x03\x10\x20\x30", 5));
    return job + kUel + footerLine + kUel + "\n";
}

// True when text is well-formed UTF-8 with no control character but the line feed.
bool IsPrintableUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const unsigned char ch = static_cast<unsigned char>(text[i]);
        if (ch < 0x80) {
            // Carriage return, tab and ESC are refused like the other control characters, so the
            // report has to show them escaped.
            if ((ch < 0x20 && ch != '\n') || ch == 0x7F) return false;
            ++i;
            continue;
        }
        // The lead byte gives the length of the sequence: 0xC3 starts one of 2 bytes. A stray
        // continuation byte such as 0x9B, and 0xC0, which could only begin an overlong form, give
        // 0 and are refused.
        const size_t length = ch >= 0xF0 && ch <= 0xF4   ? 4
                              : ch >= 0xE0               ? 3
                              : ch >= 0xC2 && ch <= 0xDF ? 2
                                                         : 0;
        // The length check comes before the loop, so a sequence cut off by the end of the text is
        // refused without reading past it.
        if (length == 0 || text.size() - i < length) return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

struct TextCase {
    const char* name;
    std::string file;
    // Exit status: 0 for a job that is well formed despite its odd text, 1 for a malformed one.
    int status;
    std::string shown;  // a line of the report, or part of one
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class InspectTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(InspectTextTest, TextFromTheFileIsEscapedOrSummarised) {
    QD_REQUIRE_SPAWN();
    qdtest::TempDir dir;
    qdtest::WriteFile(dir / "job", GetParam().file);
    const qdtest::ProcessResult result = Inspect({dir / "job"});
    EXPECT_EQ(result.exitStatus, GetParam().status) << result.err;
    EXPECT_NE(result.out.find(GetParam().shown), std::string::npos) << result.out;
    // Both streams are checked in full, because a raw byte could slip out somewhere other than the
    // line the case looks for.
    EXPECT_TRUE(IsPrintableUtf8(result.out)) << result.out;
    EXPECT_TRUE(IsPrintableUtf8(result.err)) << result.err;
}

// Some literals are split because a hex escape takes in every hex digit after it: "\x80A" would be
// read as one escape. The long line has 13 + 600 = 613 characters, of which 13 + 499 = 512 are
// shown and 101 counted as more. In the last case the 19 bytes taken off are the whole footer, so
// the binary data directly follows the compressed data.
INSTANTIATE_TEST_SUITE_P(
    Cases, InspectTextTest,
    ::testing::Values(
        TextCase{"BytesThatAreNotUtf8InAPjlValue",
                 JobWith({"@PJL SET JOBNAME=\"\xff\xfe\x80"
                          "A\""},
                         ""),
                 0, "  JOBNAME              \"\\xff\\xfe\\x80A\"\n"},
        TextCase{"ALongBinaryPjlValue",
                 JobWith({"@PJL SET JOBNAME=" + std::string(200, '\x90')}, ""), 0,
                 "  JOBNAME              <200 bytes of binary data>\n"},
        TextCase{"AUtf8TitleStaysReadable",
                 JobWith({},
                         "@PJL EOJ NAME=\"Gr\xc3\xbc\xc3\x9f"
                         "e\"\n"),
                 0,
                 "Footer: <UEL>@PJL EOJ NAME=\"Gr\xc3\xbc\xc3\x9f"
                 "e\"\\n<UEL>\\n\n"},
        TextCase{"AnOverlongUtf8SequenceInTheFooter", JobWith({}, "@PJL EOJ NAME=\"\xc0\xaf\"\n"),
                 0, "EOJ NAME=\"\\xc0\\xaf\"\\n<UEL>\\n\n"},
        TextCase{"ATerminalEscapeInTheMediaType", JobWith({}, "", "\x1b[31mred"), 0,
                 "  \\x1b[31mred  "},
        TextCase{"AnotherTextFieldOfThePageHeader",
                 JobWith({}, "", "auto",
                         "\x9b"
                         "2J"),
                 0, " page 1: other header fields set: MediaColor=\"\\x9b2J\"\n"},
        TextCase{"ALongPjlLineIsCut", JobWith({"@PJL COMMENT " + std::string(600, 'x')}, ""), 0,
                 "  @PJL COMMENT " + std::string(499, 'x') + "... <101 more bytes>\n"},
        TextCase{"BinaryWhereTheFooterShouldBe",
                 JobWith({}, "").substr(0, JobWith({}, "").size() - 19) + Binary(1432), 1,
                 "gzip member: bytes "}),
    [](const ::testing::TestParamInfo<TextCase>& param) { return param.param.name; });

}  // namespace
