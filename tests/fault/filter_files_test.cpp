// pwgfilter when its temporary files cannot be written: /tmp or TMPDIR not
// writable, a file-size limit, a full /tmp. The job still ends with its
// complete PJL footer, the failure is on standard error, nothing hangs or
// crashes, and no spool or copy file is left behind.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "fault_support.h"

namespace {

using faulttest::DecodeComplete;
using faulttest::FilesIn;
using faulttest::FilterPrinter;
using faulttest::PagePixels;
using faulttest::Ppm;
using faulttest::SpoolFilesOf;

const std::string kReady = "INFO: The printer is ready to print.\n";
const std::string kNoCopyFile = "ERROR: Unable to create a temporay file\n";
const std::string kCopyWriteFailed =
    "ERROR: Writing raster data to temporary file failed,just ONE copy will be printed!\n";
const std::string kSpoolWriteFailed = "ERROR: Cannot write page spool file /tmp/ec_tmppage_";
const std::string kSpoolCreateFailed = "ERROR: Cannot create page spool file /tmp/ec_tmppage_";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::string TwoPages(int nWidth = faulttest::kWidth, int nHeight = faulttest::kHeight) {
    const size_t nBytes = static_cast<size_t>(nWidth) * nHeight * 3;
    std::string pages;
    for (uint32_t seed : {1u, 2u}) {
        std::string pixels;
        while (pixels.size() < nBytes)
            pixels += PagePixels(seed + static_cast<uint32_t>(pixels.size()));
        pixels.resize(nBytes);
        pages += Ppm(pixels, nWidth, nHeight);
    }
    return pages;
}

// Runs the filter in a private /tmp (see PrivateTmpCommand). Returns false
// when this machine cannot give it one.
bool RunWithPrivateTmp(const FilterPrinter& printer, const std::string& mountOptions,
                       const qdtest::ProcessOptions& options, qdtest::ProcessResult* pResult,
                       std::string* pLeftInTmp) {
    std::vector<std::string> command = {QD_PWGFILTER_PATH};
    for (const std::string& arg : printer.Args()) command.push_back(arg);
    const std::vector<std::string> argv = faulttest::PrivateTmpCommand(command, mountOptions);
    *pResult = qdtest::RunProcess(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()),
                                  options);
    return faulttest::SplitLeftInTmp(pResult->exitStatus, &pResult->err, pLeftInTmp);
}

TEST(FilterFiles, WithTmpReadOnlyEveryPageIsLeftOutButTheJobEndsCompletely) {
    QD_REQUIRE_SPAWN();
    FilterPrinter printer("Copies=2\n");
    qdtest::ProcessResult result;
    std::string left;
    if (!RunWithPrivateTmp(printer, "ro", printer.Options(TwoPages()), &result, &left))
        GTEST_SKIP() << "no private mount namespace here";

    EXPECT_EQ(result.exitStatus, 0) << result.err;
    const PwgJob job = DecodeComplete(result.out);
    EXPECT_TRUE(job.pages.empty());
    // The filter runs as a child of the shell, so its process id is not
    // the one of the process started.
    EXPECT_TRUE(Contains(result.err, kSpoolCreateFailed)) << result.err;
    EXPECT_TRUE(Contains(result.err, kReady));
    EXPECT_EQ(left, "");
    EXPECT_EQ(FilesIn(printer.tmpDir()), std::vector<std::string>());
}

TEST(FilterFiles, AFullTmpLeavesTheTooLargePageOutAndRemovesItsSpoolFile) {
    QD_REQUIRE_SPAWN();
    // A page of 64 x 64 varied pixels spools to about 14 KB; the file
    // system holds two 4 KB pages.
    FilterPrinter printer("", 64, 64);
    qdtest::ProcessResult result;
    std::string left;
    if (!RunWithPrivateTmp(printer, "size=8k", printer.Options(TwoPages(64, 64)), &result, &left))
        GTEST_SKIP() << "no private mount namespace here";

    EXPECT_EQ(result.exitStatus, 0) << result.err;
    const PwgJob job = DecodeComplete(result.out);
    EXPECT_TRUE(job.pages.empty());
    EXPECT_TRUE(Contains(result.err, kSpoolWriteFailed)) << result.err;
    EXPECT_TRUE(Contains(result.err, "No space left on device")) << result.err;
    EXPECT_TRUE(Contains(result.err, kReady));
    EXPECT_EQ(left.find("ec_tmppage_"), std::string::npos) << left;
    EXPECT_EQ(FilesIn(printer.tmpDir()), std::vector<std::string>());
}

// TMPDIR that cannot take the copy file: the first copy of the first page
// is printed, the second finds no copy file and the job ends there.
struct CopyDirCase {
    const char* pszName;
    // TMPDIR relative to the printer's job directory; the entry is made
    // first as a file when bPlantFile is set.
    const char* pszTmpDir;
    bool bPlantFile;
};

// Cases show by name in test output.
void PrintTo(const CopyDirCase& param, std::ostream* pOut) { *pOut << param.pszName; }

class UnusableTmpdir : public ::testing::TestWithParam<CopyDirCase> {};

TEST_P(UnusableTmpdir, PrintsOneCopyOfTheFirstPageThenEndsTheJobCompletely) {
    QD_REQUIRE_SPAWN();
    const CopyDirCase& param = GetParam();
    FilterPrinter printer("Copies=2\nCollate=OFF\n");
    const std::string tmpDir = printer.workDir() + "/" + param.pszTmpDir;
    if (param.bPlantFile) qdtest::WriteFile(tmpDir, "not a directory");
    qdtest::ProcessOptions options = printer.Options(TwoPages());
    options.setEnv = {"TMPDIR=" + tmpDir};
    const qdtest::ProcessResult result =
        qdtest::RunProcess(QD_PWGFILTER_PATH, printer.Args(), options);

    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, kNoCopyFile + kReady);
    const PwgJob job = DecodeComplete(result.out);
    ASSERT_EQ(job.pages.size(), 1u);
    EXPECT_EQ(faulttest::PixelsOf(job.pages[0]), PagePixels(1));
    EXPECT_EQ(SpoolFilesOf(result.pid), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Cases, UnusableTmpdir,
                         ::testing::Values(CopyDirCase{"a_missing_directory", "missing/dir", false},
                                           CopyDirCase{"a_file", "plain-file", true}),
                         [](const ::testing::TestParamInfo<CopyDirCase>& info) {
                             return info.param.pszName;
                         });

// A file-size limit on the filter's files (standard output is a pipe, which
// the limit does not touch). A page of 64 x 32 varied pixels is 6144 bytes
// in the copy file and about 8 KB in its spool file.
struct LimitCase {
    const char* pszName;
    long long nLimit;
    std::string expectedErr;  // the messages before the ready line
    size_t nPagesPrinted;
};

// Cases show by name in test output.
void PrintTo(const LimitCase& param, std::ostream* pOut) { *pOut << param.pszName; }

class FileSizeLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(FileSizeLimit, LeavesFailedFilesOutReportsThemAndEndsTheJobCompletely) {
    QD_REQUIRE_SPAWN();
    const LimitCase& param = GetParam();
    FilterPrinter printer("Copies=2\nCollate=OFF\n", 64, 32);
    qdtest::ProcessOptions options = printer.Options(TwoPages(64, 32));
    options.fileSizeLimit = param.nLimit;
    const qdtest::ProcessResult result =
        qdtest::RunProcess(QD_PWGFILTER_PATH, printer.Args(), options);

    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.termSignal, 0);
    EXPECT_TRUE(Contains(result.err, param.expectedErr)) << result.err;
    EXPECT_TRUE(Contains(result.err, kReady));
    const PwgJob job = DecodeComplete(result.out);
    EXPECT_EQ(job.pages.size(), param.nPagesPrinted);
    EXPECT_EQ(SpoolFilesOf(result.pid), std::vector<std::string>());
    EXPECT_EQ(FilesIn(printer.tmpDir()), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Cases, FileSizeLimit,
                         ::testing::Values(
                             // The copy file fits, no spool file does: all four page copies are
                             // left out of the stream.
                             LimitCase{"spool_files_too_large", 7000, kSpoolWriteFailed, 0},
                             // Neither fits: the copy file is dropped at once, the first copy
                             // goes on without it and the second finds none.
                             LimitCase{"copy_and_spool_files_too_large", 4096, kCopyWriteFailed, 0},
                             // Both fit: nothing fails, all four copies print.
                             LimitCase{"files_within_the_limit", 1 << 20, "", 4}),
                         [](const ::testing::TestParamInfo<LimitCase>& info) {
                             return info.param.pszName;
                         });

}  // namespace
