// pwgfilter when standard output cannot take the job: closed from the start,
// or a pipe whose reader goes away (the spooler gave up) before or during
// the job. The filter ignores SIGPIPE, so the write fails instead of the
// signal killing it with its spool and copy files on disk; the loop stops at
// the next page start, removes every temporary file and exits with status 1
// and one message that names the cause. The same holds when the debug log,
// where the failure is also noted, cannot be opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "child_process.h"
#include "fault_support.h"

namespace {

using faulttest::FilesIn;
using faulttest::FilterPrinter;
using faulttest::PagePixels;
using faulttest::Ppm;

const std::string kOutputFailed = "ERROR: Writing the print job failed: Broken pipe\n";
const std::string kOutputClosed =
    "ERROR: Standard output is closed; the print job cannot be written\n";
const std::string kLogName = "qd_lprng_debuglog.txt";
const std::string kLogUnusable = "\n!!! log file open error.!!! [/tmp/" + kLogName + "]\n";

enum class Output {
    kClosed,        // descriptor 1 closed before the program starts
    kReaderGone,    // a pipe whose reader closed before the first byte
    kReaderLeaves,  // a small pipe whose reader takes some bytes, then leaves
};

struct FilterRun {
    bool bPrivateTmp = false;
    int exitStatus = -1;
    int termSignal = 0;
    std::string err;
    std::string leftInTmp;  // names the filter left in its /tmp
};

// Starts pwgfilter with its input from a file and its standard output as
// the case says; standard error goes to a file.
FilterRun RunFilter(const FilterPrinter& printer, const std::string& pages, Output output,
                    bool bNamedInput, bool bPlantLogDir) {
    const std::string inputPath = printer.workDir() + "/pages";
    const std::string errPath = printer.workDir() + "/stderr";
    qdtest::WriteFile(inputPath, pages);
    Pipe stdoutPipe;
    if (MakePipe(&stdoutPipe) != 0) ADD_FAILURE() << "pipe failed";
    // One page of pipe buffer, so a job of more than that blocks in a write
    // until the reader takes it or leaves.
    if (output == Output::kReaderLeaves) fcntl(stdoutPipe.writeEnd.get(), F_SETPIPE_SZ, 4096);
    if (output == Output::kReaderGone) stdoutPipe.readEnd.reset();

    // In a private /tmp, so the spool files and the debug log of the
    // failed writes stay out of the machine's /tmp.
    // A directory planted under the debug log's name makes the log unusable.
    std::vector<std::string> command = {QD_PWGFILTER_PATH};
    if (bPlantLogDir)
        command = {"sh", "-c", "mkdir /tmp/" + kLogName + " && exec \"$0\" \"$@\"",
                   QD_PWGFILTER_PATH};
    for (const std::string& arg : printer.Args()) command.push_back(arg);
    if (bNamedInput) command.push_back(inputPath);
    const UniqueFd inFd(open(inputPath.c_str(), O_RDONLY | O_CLOEXEC));
    const UniqueFd errFd(open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!inFd || !errFd) ADD_FAILURE() << "cannot open the filter's streams";

    ChildLaunch launch;
    launch.argv = faulttest::PrivateTmpCommand(command);
    launch.setEnv = {"TMPDIR=" + printer.tmpDir()};
    launch.stdinFd = inFd.get();
    launch.stdoutFd = output == Output::kClosed ? kChildClosed : stdoutPipe.writeEnd.get();
    launch.stderrFd = errFd.get();
    const pid_t pid = StartChild(launch);
    stdoutPipe.writeEnd.reset();
    if (output != Output::kReaderGone) {
        // The spooler takes the start of the job, then gives up.
        char abBuf[512];
        size_t nTaken = 0;
        while (output == Output::kReaderLeaves && nTaken < 2 * sizeof abBuf) {
            const ssize_t n = read(stdoutPipe.readEnd.get(), abBuf, sizeof abBuf);
            if (n <= 0) break;
            nTaken += static_cast<size_t>(n);
        }
        stdoutPipe.readEnd.reset();
    }
    ChildEnd end;
    if (pid < 0 || CollectChild(pid, true, &end) != 1) ADD_FAILURE() << "pwgfilter did not run";
    FilterRun run;
    run.exitStatus = end.exitStatus;
    run.termSignal = end.termSignal;
    run.err = qdtest::ReadFile(errPath);
    run.bPrivateTmp = faulttest::SplitLeftInTmp(run.exitStatus, &run.err, &run.leftInTmp);
    return run;
}

// Pages of varied pixels, far more output than the pipe holds.
std::string ManyPages(int nPages) {
    std::string pages;
    for (int i = 0; i < nPages; ++i) {
        std::string pixels;
        while (pixels.size() < 64 * 64 * 3)
            pixels += PagePixels(static_cast<uint32_t>(i * 1000 + pixels.size()));
        pixels.resize(64 * 64 * 3);
        pages += Ppm(pixels, 64, 64);
    }
    return pages;
}

struct OutputCase {
    const char* pszName;
    Output output;
    bool bNamedInput;
    const char* pszRc;
    std::string expectedErr;
    bool bPlantLogDir = false;
    // What the filter leaves in its /tmp ("ls -A"): the debug log where the
    // failure was noted, or the planted directory.
    std::string expectedLeft = kLogName + "\n";
};

// Cases show by name in test output.
void PrintTo(const OutputCase& param, std::ostream* pOut) { *pOut << param.pszName; }

class BrokenOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(BrokenOutput, EndsWithStatus1AndLeavesNoSpoolOrCopyFile) {
    QD_REQUIRE_SPAWN();
    const OutputCase& param = GetParam();
    FilterPrinter printer(param.pszRc, 64, 64);
    const FilterRun run =
        RunFilter(printer, ManyPages(12), param.output, param.bNamedInput, param.bPlantLogDir);
    if (!run.bPrivateTmp) GTEST_SKIP() << "no private mount namespace here";

    // The shell that runs the filter reports a death by signal as 128 + it.
    EXPECT_EQ(run.termSignal, 0);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, param.expectedErr);
    EXPECT_EQ(run.leftInTmp, param.expectedLeft);
    EXPECT_EQ(FilesIn(printer.tmpDir()), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenOutput,
    ::testing::Values(
        // A file opened while descriptor 1 is closed would take its number
        // and receive the job: the filter refuses to start instead.
        OutputCase{"closed_with_pages_on_standard_input", Output::kClosed, false, "", kOutputClosed,
                   false, ""},
        OutputCase{"closed_with_copies", Output::kClosed, false, "Copies=2\n", kOutputClosed, false,
                   ""},
        OutputCase{"closed_with_a_named_input_file", Output::kClosed, true, "", kOutputClosed,
                   false, ""},
        OutputCase{"reader_gone_before_the_job", Output::kReaderGone, false, "", kOutputFailed},
        OutputCase{"reader_gone_during_copies", Output::kReaderGone, false, "Copies=3\n",
                   kOutputFailed},
        OutputCase{"reader_leaves_mid_job", Output::kReaderLeaves, false, "", kOutputFailed},
        OutputCase{"reader_leaves_mid_job_during_copies", Output::kReaderLeaves, true,
                   "Copies=2\nCollate=OFF\n", kOutputFailed},
        // The failure is reported before the log's; the job still ends with
        // its cleanup.
        OutputCase{"unusable_debug_log_reader_gone", Output::kReaderGone, false,
                   "Copies=2\nCollate=OFF\n", kOutputFailed + kLogUnusable, true},
        OutputCase{"unusable_debug_log_reader_leaves_mid_job", Output::kReaderLeaves, false,
                   "Copies=2\nCollate=OFF\n", kOutputFailed + kLogUnusable, true}),
    [](const ::testing::TestParamInfo<OutputCase>& param) { return param.param.pszName; });

}  // namespace
