// pwginspect names the byte offset of every fault of a job, in the job file
// or in the decompressed stream, exits with status 1 and never crashes; a
// well-formed job gets its settings and page table and status 0.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "inspect_support.h"
#include "test_support.h"

namespace {

using inspecttest::Inspect;
using inspecttest::JobAround;
using inspecttest::PageHeader;

// JobAround writes these same nine bytes before the PJL lines and twice in the footer. The two
// spellings must stay equal, because MalformedCases uses this length to find where the gzip member
// ends.
const std::string kUel = "\x1b%-12345X";

// Sync word, one colour page of 4 x 1 pixels: a run of four equal pixels.
std::string ValidRaster() {
    // The explicit length 5 is needed because the data starts with a NUL, where a plain literal
    // would end. Repeat byte 0 uses the line once, control byte 3 means 3 + 1 equal pixels, and
    // one RGB triple follows.
    return "RaS2" + PageHeader(4, 1, 24) + std::string("\x00\x03\x10\x20\x30", 5);
}

struct MalformedCase {
    const char* name;
    std::string job;
    std::string where;  // the expected "at byte ..." text
    std::string what;   // part of the decoder's message
};

std::vector<MalformedCase> MalformedCases() {
    // Sync word and header take 4 + 1796 bytes, so the line-repeat byte sits at 1800 and the first
    // control byte at 1801. The stream offsets expected below rest on this.
    const std::string header4x1 = "RaS2" + PageHeader(4, 1, 24);
    const std::string header4x2 = "RaS2" + PageHeader(4, 2, 24);
    const std::string valid = JobAround(ValidRaster());
    // The PJL text before the member holds no 0x1f byte, so the first match is the gzip magic.
    const size_t gzipStart = valid.find("\x1f\x8b");
    // Leaves out the footer, two exit sequences and a newline: 2 * 9 + 1 = 19 bytes.
    const std::string member =
        valid.substr(gzipStart, valid.size() - gzipStart - 2 * kUel.size() - 1);
    // A cut member is reported where the input ends, so the expected offset is the length of the
    // shortened file.
    const std::string truncated = valid.substr(0, gzipStart + member.size() / 2);
    // Job file offsets are computed from sizes, as the compressed length is not a fixed number. In
    // LiteralPastLineEnd a run of 3 pixels fills bytes 1801 to 1804, so 0xFD at 1805 is a literal
    // of 257 - 253 = 4 pixels starting at pixel 3. Only 9 of its 12 data bytes follow, yet the
    // line-end message is expected. In RepeatPastPageHeight, repeat byte 2 means three lines on a
    // page of two, and the repeat byte itself is blamed. MissingLines stops after one line, at
    // 1800 + 5 = 1805.
    return {
        {"TruncatedGzipMember", truncated,
         "at byte " + std::to_string(truncated.size()) + " of the job file",
         "truncated gzip member"},
        {"BadSyncWord",
         JobAround("RaS3" + PageHeader(4, 1, 24) + std::string("\x00\x03\x10\x20\x30", 5)),
         "at byte 0 of the decompressed stream", "no sync word RaS2"},
        {"RunPastLineEnd", JobAround(header4x1 + std::string("\x00\x04\x10\x20\x30", 5)),
         "at byte 1801 of the decompressed stream",
         "run of 5 pixels at pixel 0 passes the line end 4"},
        {"LiteralPastLineEnd",
         JobAround(header4x1 + std::string("\x00\x02\x01\x01\x01\xFD", 6) + std::string(9, 'x')),
         "at byte 1805 of the decompressed stream",
         "literal of 4 pixels at pixel 3 passes the line end 4"},
        {"ControlByte128", JobAround(header4x1 + std::string("\x00\x80\x10\x20\x30", 5)),
         "at byte 1801 of the decompressed stream", "control byte 128"},
        {"RepeatPastPageHeight", JobAround(header4x2 + std::string("\x02\x03\x10\x20\x30", 5)),
         "at byte 1800 of the decompressed stream", "runs past the page height 2"},
        {"MissingLines", JobAround(header4x2 + std::string("\x00\x03\x10\x20\x30", 5)),
         "at byte 1805 of the decompressed stream", "line 1 of 2 missing"},
        {"NoExitSequence", valid.substr(1), "at byte 0 of the job file", "exit sequence"},
        {"SecondGzipMember",
         valid.substr(0, gzipStart + member.size()) + member + kUel + kUel + "\n",
         "at byte " + std::to_string(gzipStart + member.size()) + " of the job file",
         "second gzip member"},
        {"DataAfterFooter", valid + "x",
         "at byte " + std::to_string(valid.size()) + " of the job file", "data after the footer"},
    };
}

// GoogleTest finds this overload by argument-dependent lookup; without it, a failure would dump
// the raw bytes of the struct.
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class MalformedJobTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedJobTest, IsReportedWithItsByteOffsetAndStatus1) {
    QD_REQUIRE_SPAWN();
    qdtest::TempDir dir;
    qdtest::WriteFile(dir / "job", GetParam().job);
    const qdtest::ProcessResult result = Inspect({dir / "job"});
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    // Tells a reported fault from a crash: the program has to exit by itself, not be ended by a
    // signal.
    EXPECT_EQ(result.termSignal, 0);
    EXPECT_NE(result.err.find("malformed job " + GetParam().where), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find(GetParam().what), std::string::npos) << result.err;
    // The verdict goes to standard output, while the offset and the message go to standard error.
    EXPECT_NE(result.out.find("Result: MALFORMED"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedJobTest, ::testing::ValuesIn(MalformedCases()),
                         [](const ::testing::TestParamInfo<MalformedCase>& param) {
                             return param.param.name;
                         });

TEST(InspectTest, AJobCutAtAnyLengthIsMalformedAndNeverCrashes) {
    QD_REQUIRE_SPAWN();
    // The second page is grey, 3 x 2: repeat byte 1 covers both lines, and 0xFE is a literal of
    // 257 - 254 = 3 pixels.
    const std::string job =
        JobAround(ValidRaster() + PageHeader(3, 2, 8) + std::string("\x01\xFE\x00\x7F\x80", 5));
    qdtest::TempDir dir;
    // The length stays below job.size(), so the complete job, which is well formed, is never
    // tried. Length 0 covers the empty file.
    for (size_t length = 0; length < job.size(); length += 5) {
        qdtest::WriteFile(dir / "job", job.substr(0, length));
        const qdtest::ProcessResult result = Inspect({dir / "job"});
        EXPECT_EQ(result.exitStatus, 1) << "length " << length << ": " << result.err;
        EXPECT_NE(result.err.find("malformed job at byte "), std::string::npos)
            << "length " << length;
    }
}

TEST(InspectTest, AWellFormedJobShowsItsSettingsAndEveryPageHeader) {
    QD_REQUIRE_SPAWN();
    qdtest::TempDir dir;
    qdtest::WriteFile(dir / "job", JobAround(ValidRaster() + PageHeader(3, 2, 8) +
                                             std::string("\x01\xFE\x00\x7F\x80", 5)));
    const qdtest::ProcessResult result = Inspect({dir / "job"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // The rows follow from PageHeader: 12 bytes per line is 4 pixels of 3 bytes, 3 is 3 pixels of
    // 1 byte, and page size and resolution are the same for both.
    for (const char* text :
         {"PJL header: 3 lines\n", "  PAPER                A4\n",
          "  @PJL ENTER LANGUAGE=PWGRASTER\n", "Footer: <UEL><UEL>\\n\n", "Pages: 2\n",
          "    1      4      1   8  24 sRGB/3           12  595 x 842   600x600     auto ",
          "    2      3      2   8   8 sGray/1           3  595 x 842   600x600     auto ",
          "Result: well formed, 2 pages\n"})
        EXPECT_NE(result.out.find(text), std::string::npos) << text << "\n" << result.out;
}

TEST(InspectTest, ReadsTheJobFromStandardInputWhenTheFileIsADash) {
    QD_REQUIRE_SPAWN();
    qdtest::ProcessOptions options;
    options.stdinData = JobAround(ValidRaster());
    // Calls RunProcess directly, because Inspect takes no process options and so cannot supply
    // standard input.
    const qdtest::ProcessResult result = qdtest::RunProcess(QD_PWGINSPECT_PATH, {"-"}, options);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.out.find("Result: well formed, 1 pages"), std::string::npos);
}

// Status 2 stands for a bad command line and 3 for a job file that cannot be opened, which keeps
// both apart from the 1 of a malformed job.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* err;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class InspectUsageTest : public ::testing::TestWithParam<UsageCase> {};

TEST_P(InspectUsageTest, EndsWithItsStatusAndMessage) {
    QD_REQUIRE_SPAWN();
    const qdtest::ProcessResult result = Inspect(GetParam().args);
    EXPECT_EQ(result.exitStatus, GetParam().status);
    EXPECT_NE(result.err.find(GetParam().err), std::string::npos) << result.err;
}

// The test creates none of the files named here, so the status 2 cases have to be refused on their
// arguments alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, InspectUsageTest,
    ::testing::Values(
        UsageCase{"NoArguments", {}, 2, "usage: pwginspect"},
        UsageCase{"PngWithoutDirectory", {"job", "--png"}, 2, "--png needs a directory"},
        UsageCase{"UnknownOption", {"--bogus", "job"}, 2, "unknown option --bogus"},
        UsageCase{"TwoJobFiles", {"a", "b"}, 2, "more than one job file: b"},
        UsageCase{"MissingJobFile", {"/nonexistent/job"}, 3, "cannot open /nonexistent/job"}),
    [](const ::testing::TestParamInfo<UsageCase>& param) { return param.param.name; });

TEST(InspectTest, ReportsItsVersion) {
    QD_REQUIRE_SPAWN();
    const qdtest::ProcessResult result = Inspect({"--version"});
    EXPECT_EQ(result.exitStatus, 0);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(result.out.rfind("pwginspect ", 0), 0u) << result.out;
}

}  // namespace
