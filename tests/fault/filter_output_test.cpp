// pwgfilter when standard output cannot take the job: closed from the start,
// or a pipe whose reader goes away (the spooler gave up) before or during
// the job. The filter ignores SIGPIPE, so the write fails instead of the
// signal killing it with its spool and copy files on disk; the loop stops at
// the end of the page copy in hand, removes every temporary file and exits
// with status 1 and a message.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "fault_support.h"

namespace {

using faulttest::FilesIn;
using faulttest::FilterPrinter;
using faulttest::PagePixels;
using faulttest::Ppm;

const std::string kOutputFailed = "ERROR: Writing the print job to standard output failed!\n";
const std::string kOutputClosed =
    "ERROR: Standard output is closed; the print job cannot be written\n";

enum class Output {
    kClosed,          // descriptor 1 closed before the program starts
    kReaderGone,      // a pipe whose reader closed before the first byte
    kReaderLeaves,    // a small pipe whose reader takes some bytes, then leaves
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
                    bool bNamedInput) {
    const std::string inputPath = printer.workDir() + "/pages";
    const std::string errPath = printer.workDir() + "/stderr";
    qdtest::WriteFile(inputPath, pages);
    int aPipe[2];
    if (pipe(aPipe) != 0) ADD_FAILURE() << "pipe failed";
    // One page of pipe buffer, so a job of more than that blocks in a write
    // until the reader takes it or leaves.
    if (output == Output::kReaderLeaves) fcntl(aPipe[1], F_SETPIPE_SZ, 4096);
    if (output == Output::kReaderGone) close(aPipe[0]);

    // In a private /tmp, so the spool files and the debug log of the
    // failed writes stay out of the machine's /tmp.
    std::vector<std::string> command = {QD_PWGFILTER_PATH};
    for (const std::string& arg : printer.Args()) command.push_back(arg);
    if (bNamedInput) command.push_back(inputPath);
    std::vector<std::string> args = faulttest::PrivateTmpCommand(command);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    const std::string tmpDir = "TMPDIR=" + printer.tmpDir();

    const pid_t pid = fork();
    if (pid == 0) {
        const int inFd = open(inputPath.c_str(), O_RDONLY);
        const int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (inFd < 0 || errFd < 0) _exit(127);
        dup2(inFd, 0);
        dup2(errFd, 2);
        if (output == Output::kClosed)
            close(1);
        else
            dup2(aPipe[1], 1);
        for (int fd : {inFd, errFd, aPipe[0], aPipe[1]}) {
            if (fd > 2) close(fd);
        }
        signal(SIGPIPE, SIG_DFL);
        putenv(const_cast<char*>(tmpDir.c_str()));
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(aPipe[1]);
    if (output != Output::kReaderGone) {
        // The spooler takes the start of the job, then gives up.
        char abBuf[512];
        size_t nTaken = 0;
        while (output == Output::kReaderLeaves && nTaken < 2 * sizeof abBuf) {
            const ssize_t n = read(aPipe[0], abBuf, sizeof abBuf);
            if (n <= 0) break;
            nTaken += static_cast<size_t>(n);
        }
        close(aPipe[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    FilterRun run;
    if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.termSignal = WTERMSIG(status);
    run.err = qdtest::ReadFile(errPath);
    run.bPrivateTmp = faulttest::SplitLeftInTmp(run.exitStatus, &run.err, &run.leftInTmp);
    return run;
}

// Pages of varied pixels, far more output than the pipe holds.
std::string ManyPages(int nPages) {
    std::string pages;
    for (int i = 0; i < nPages; ++i) {
        std::string pixels;
        while (pixels.size() < 64 * 64 * 3) pixels += PagePixels(static_cast<uint32_t>(i * 1000 + pixels.size()));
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
};

// Cases show by name in test output.
void PrintTo(const OutputCase& param, std::ostream* pOut) { *pOut << param.pszName; }

class BrokenOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(BrokenOutput, EndsWithStatus1AndLeavesNoSpoolOrCopyFile) {
    QD_REQUIRE_SPAWN();
    const OutputCase& param = GetParam();
    FilterPrinter printer(param.pszRc, 64, 64);
    const FilterRun run = RunFilter(printer, ManyPages(12), param.output, param.bNamedInput);
    if (!run.bPrivateTmp) GTEST_SKIP() << "no private mount namespace here";

    // The shell that runs the filter reports a death by signal as 128 + it.
    EXPECT_EQ(run.termSignal, 0);
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, param.expectedErr);
    EXPECT_EQ(run.leftInTmp.find("ec_tmppage_"), std::string::npos) << run.leftInTmp;
    EXPECT_EQ(FilesIn(printer.tmpDir()), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenOutput,
    ::testing::Values(
        // A file opened while descriptor 1 is closed would take its number
        // and receive the job: the filter refuses to start instead.
        OutputCase{"closed_with_pages_on_standard_input", Output::kClosed, false, "", kOutputClosed},
        OutputCase{"closed_with_copies", Output::kClosed, false, "Copies=2\n", kOutputClosed},
        OutputCase{"closed_with_a_named_input_file", Output::kClosed, true, "", kOutputClosed},
        OutputCase{"reader_gone_before_the_job", Output::kReaderGone, false, "", kOutputFailed},
        OutputCase{"reader_gone_during_copies", Output::kReaderGone, false, "Copies=3\n",
                   kOutputFailed},
        OutputCase{"reader_leaves_mid_job", Output::kReaderLeaves, false, "", kOutputFailed},
        OutputCase{"reader_leaves_mid_job_during_copies", Output::kReaderLeaves, true,
                   "Copies=2\nCollate=OFF\n", kOutputFailed}),
    [](const ::testing::TestParamInfo<OutputCase>& info) { return info.param.pszName; });

}  // namespace
