// pwgfilter when its temporary files cannot be written: /tmp or TMPDIR not
// writable, a file-size limit, a full /tmp or TMPDIR. The printer gets only
// whole pages: a page whose spool file failed is never sent, and the job
// ends before it with its complete PJL footer; copies whose copy file failed
// are given up, every page is still printed once. The exit status is
// kPagesMissing, standard error says which directory ran out of room and
// what the file needed, nothing hangs or crashes, and no spool or copy file
// is left behind.
#include <gtest/gtest.h>
#include <unistd.h>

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

// pwgfilter's status for a job delivered without some pages or copies.
constexpr int kPagesMissing = 15;

const std::string kNoCopyFile = "ERROR: Unable to create a temporay file\n";
const std::string kCopyWriteFailed =
    "ERROR: Writing raster data to temporary file failed,just ONE copy will be printed!\n";

// Pixels of a page of nWidth x nHeight that do not compress: its spool file
// is larger than its raster. Every seed gives other pixels.
std::string NoisyPixels(uint32_t nSeed, int nWidth, int nHeight) {
    const size_t nBytes = static_cast<size_t>(nWidth) * nHeight * 3;
    std::string pixels;
    while (pixels.size() < nBytes)
        pixels += PagePixels(nSeed + static_cast<uint32_t>(pixels.size()));
    pixels.resize(nBytes);
    return pixels;
}

// Pixels of one colour: the spool file holds little more than the page
// header, far less than the raster a copy file holds.
std::string PlainPixels(char value, int nWidth, int nHeight) {
    return std::string(static_cast<size_t>(nWidth) * nHeight * 3, value);
}

std::string TwoPages(int nWidth = faulttest::kWidth, int nHeight = faulttest::kHeight) {
    return Ppm(NoisyPixels(1, nWidth, nHeight), nWidth, nHeight) +
           Ppm(NoisyPixels(2, nWidth, nHeight), nWidth, nHeight);
}

std::vector<std::string> PixelsOfPages(const PwgJob& job) {
    std::vector<std::string> pages;
    for (const PwgPage& page : job.pages) pages.push_back(faulttest::PixelsOf(page));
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

// A private /tmp at a fill level, with TMPDIR in it too. Pages of 64 x 64
// pixels: a noisy one spools to 14.2 kB, a plain one to about 2 kB, and a
// copy file holds 12.3 kB. A tmpfs of size=8k holds 8.2 kB.
struct FullTmpCase {
    const char* pszName;
    const char* pszMountOptions;
    const char* pszRcSettings;
    // The pages, noisy (N) or plain (P), in order.
    const char* pszPages;
    // Pages the printer gets, as indices into pszPages.
    std::vector<size_t> printed;
    std::string expectedErr;
};

// Cases show by name in test output.
void PrintTo(const FullTmpCase& param, std::ostream* pOut) { *pOut << param.pszName; }

class FullTmp : public ::testing::TestWithParam<FullTmpCase> {};

TEST_P(FullTmp, ThePrinterGetsOnlyWholePagesAndTheJobFailsWithTheRoomItNeeded) {
    QD_REQUIRE_SPAWN();
    const FullTmpCase& param = GetParam();
    FilterPrinter printer(param.pszRcSettings, 64, 64);
    std::string pages;
    std::vector<std::string> pixels;
    for (const char* p = param.pszPages; *p; ++p) {
        const uint32_t nSeed = static_cast<uint32_t>(p - param.pszPages);
        pixels.push_back(*p == 'N' ? NoisyPixels(nSeed, 64, 64)
                                   : PlainPixels(static_cast<char>('a' + nSeed), 64, 64));
        pages += Ppm(pixels.back(), 64, 64);
    }
    qdtest::ProcessOptions options = printer.Options(pages);
    options.setEnv = {"TMPDIR=/tmp"};
    qdtest::ProcessResult result;
    std::string left;
    if (!RunWithPrivateTmp(printer, param.pszMountOptions, options, &result, &left))
        GTEST_SKIP() << "no private mount namespace here";

    EXPECT_EQ(result.exitStatus, kPagesMissing) << result.err;
    EXPECT_EQ(result.err, param.expectedErr);
    std::vector<std::string> expected;
    for (size_t i : param.printed) expected.push_back(pixels[i]);
    EXPECT_EQ(PixelsOfPages(DecodeComplete(result.out)), expected);
    EXPECT_EQ(left, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FullTmp,
    ::testing::Values(
        FullTmpCase{"read_only",
                    "ro",
                    "",
                    "NN",
                    {},
                    "ERROR: The job ends before page 1: its spool file cannot be created in /tmp: "
                    "Read-only file system\n"},
        FullTmpCase{"room_for_no_page",
                    "size=8k",
                    "",
                    "NN",
                    {},
                    "ERROR: The job ends before page 1: no room in /tmp for its spool file: it "
                    "needs 14.2 kB, 8.2 kB are free\n"},
        // The page before the one that does not fit is printed; the job
        // ends there, with no page after it.
        FullTmpCase{"room_for_some_pages",
                    "size=12k",
                    "",
                    "PNP",
                    {0},
                    "ERROR: The job ends before page 2: no room in /tmp for its spool file: it "
                    "needs 14.2 kB, 12.3 kB are free\n"},
        // Every page is printed once: one whole copy of the document.
        FullTmpCase{"room_for_the_spool_files_but_not_the_copy_file",
                    "size=8k",
                    "Copies=2\nCollate=OFF\n",
                    "PPP",
                    {0, 1, 2},
                    kCopyWriteFailed +
                        "ERROR: Printed 1 copy of 2 of pages 1 to 3: no room in /tmp for the copy "
                        "file of page 1: it needs 12.3 kB, 8.2 kB are free\n"}),
    [](const ::testing::TestParamInfo<FullTmpCase>& info) { return info.param.pszName; });

// TMPDIR that cannot take the copy file: every page is printed once.
struct CopyDirCase {
    const char* pszName;
    // TMPDIR relative to the printer's job directory; the entry is made
    // first as a file when bPlantFile is set.
    const char* pszTmpDir;
    bool bPlantFile;
    const char* pszError;
};

// Cases show by name in test output.
void PrintTo(const CopyDirCase& param, std::ostream* pOut) { *pOut << param.pszName; }

class UnusableTmpdir : public ::testing::TestWithParam<CopyDirCase> {};

TEST_P(UnusableTmpdir, PrintsEveryPageOnceAndFailsSayingWhy) {
    QD_REQUIRE_SPAWN();
    const CopyDirCase& param = GetParam();
    FilterPrinter printer("Copies=2\nCollate=OFF\n");
    const std::string tmpDir = printer.workDir() + "/" + param.pszTmpDir;
    if (param.bPlantFile) qdtest::WriteFile(tmpDir, "not a directory");
    qdtest::ProcessOptions options = printer.Options(TwoPages());
    options.setEnv = {"TMPDIR=" + tmpDir};
    const qdtest::ProcessResult result =
        qdtest::RunProcess(QD_PWGFILTER_PATH, printer.Args(), options);

    EXPECT_EQ(result.exitStatus, kPagesMissing);
    EXPECT_EQ(result.err, kNoCopyFile +
                              "ERROR: Printed 1 copy of 2 of pages 1 to 2: the copy file of page "
                              "1 cannot be created in " +
                              tmpDir + ": " + param.pszError + "\n");
    EXPECT_EQ(PixelsOfPages(DecodeComplete(result.out)),
              (std::vector<std::string>{PagePixels(1), PagePixels(2)}));
    EXPECT_EQ(SpoolFilesOf(result.pid), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableTmpdir,
    ::testing::Values(CopyDirCase{"a_missing_directory", "missing/dir", false,
                                  "No such file or directory"},
                      CopyDirCase{"a_file", "plain-file", true, "Not a directory"}),
    [](const ::testing::TestParamInfo<CopyDirCase>& info) { return info.param.pszName; });

// A file-size limit on the filter's files (standard output is a pipe, which
// the limit does not touch). A page of 64 x 32 noisy pixels is 6144 bytes
// in the copy file and 8.0 kB in its spool file.
struct LimitCase {
    const char* pszName;
    long long nLimit;
    int nExitStatus;
    std::string expectedErr;
    size_t nPagesPrinted;
};

// Cases show by name in test output.
void PrintTo(const LimitCase& param, std::ostream* pOut) { *pOut << param.pszName; }

class FileSizeLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(FileSizeLimit, SendsNoPageItCouldNotSpoolWholeAndSaysWhichLimit) {
    QD_REQUIRE_SPAWN();
    const LimitCase& param = GetParam();
    FilterPrinter printer("Copies=2\nCollate=OFF\n", 64, 32);
    qdtest::ProcessOptions options = printer.Options(TwoPages(64, 32));
    options.fileSizeLimit = param.nLimit;
    const qdtest::ProcessResult result =
        qdtest::RunProcess(QD_PWGFILTER_PATH, printer.Args(), options);

    EXPECT_EQ(result.exitStatus, param.nExitStatus) << result.err;
    EXPECT_EQ(result.termSignal, 0);
    EXPECT_EQ(result.err, param.expectedErr);
    const PwgJob job = DecodeComplete(result.out);
    EXPECT_EQ(job.pages.size(), param.nPagesPrinted);
    EXPECT_EQ(SpoolFilesOf(result.pid), std::vector<std::string>());
    EXPECT_EQ(FilesIn(printer.tmpDir()), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileSizeLimit,
    ::testing::Values(
        // The copy file fits, no spool file does: the job ends before page 1.
        LimitCase{"spool_files_too_large", 7000, kPagesMissing,
                  "ERROR: The job ends before page 1: its spool file needs 8.0 kB, more than the "
                  "file-size limit of 7.0 kB\n",
                  0},
        // Neither fits: the copies are given up at once, then the spool
        // file ends the job.
        LimitCase{"copy_and_spool_files_too_large", 4096, kPagesMissing,
                  kCopyWriteFailed +
                      "ERROR: The job ends before page 1: its spool file needs 8.0 kB, more than "
                      "the file-size limit of 4.1 kB\n",
                  0},
        // Both fit: nothing fails, all four copies print.
        LimitCase{"files_within_the_limit", 1 << 20, 0, "INFO: The printer is ready to print.\n",
                  4}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return info.param.pszName; });

// A spooler that sets a file-size limit leaves SIGXFSZ as it is, whose
// default would end the filter in the middle of the job.
TEST(FilterFiles, AFileSizeLimitWithSigxfszAtItsDefaultStillEndsTheJobSayingWhy) {
    QD_REQUIRE_SPAWN();
    if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "no prlimit here (util-linux)";
    FilterPrinter printer("", 64, 32);
    std::vector<std::string> args = {"--fsize=7000", "--", QD_PWGFILTER_PATH};
    for (const std::string& arg : printer.Args()) args.push_back(arg);
    const qdtest::ProcessResult result =
        qdtest::RunProcess("/usr/bin/prlimit", args, printer.Options(TwoPages(64, 32)));

    EXPECT_EQ(result.termSignal, 0);
    EXPECT_EQ(result.exitStatus, kPagesMissing);
    EXPECT_EQ(result.err,
              "ERROR: The job ends before page 1: its spool file needs 8.0 kB, more than the "
              "file-size limit of 7.0 kB\n");
    EXPECT_TRUE(DecodeComplete(result.out).pages.empty());
}

}  // namespace
