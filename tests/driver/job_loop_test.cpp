// The job loop calls the printer functions in the right order with the
// right band for every page copy, replays copies from a copy file that it
// always deletes, and ends the job properly on SIGTERM during a page.
// Each job runs in a child process whose standard output and error are
// captured, against printer functions that record their calls on standard
// output.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "job_loop.h"
#include "output_stream.h"
#include "qdfiletool.h"
#include "test_support.h"

namespace {

using qdtest::CaseName;

using qdtest::TempDir;
using qdtest::WriteFile;

// --- Recording printer functions ---

// What the recording functions are asked to do, set before the child starts.
int g_nRaiseInStartPage = 0;  // raise SIGTERM in this call (from 1)
// Calls are counted from 1 and the counter is raised before it is compared, so 0 means that no
// call raises the signal.
int g_nRaiseInPageData = 0;
int g_nTruncateInPageData = 0;  // empty the copy file in this call
bool g_bRaiseInEndJob = false;
int g_nFailInStartPage = 0;  // this call returns 1 (from 1)
int g_nEndJobStatus = 0;     // what the job end returns
// The counters and the set below change only in the child, which works on its own copy of memory
// after the fork. In the test process they keep their first values, which is why SetUp does not
// reset them.
int g_nStartPageCalls = 0;
int g_nPageDataCalls = 0;
std::set<std::string> g_copyFilesSeen;

// Upper-case digits are refused as well as other lengths, so a file named in another way shows up
// as a stray one.
bool IsCopyFileName(const char* pszName) {
    if (strlen(pszName) != 13) return false;
    for (const char* p = pszName; *p; ++p) {
        if (!isdigit(static_cast<unsigned char>(*p)) && !(*p >= 'a' && *p <= 'f')) return false;
    }
    return true;
}

// Paths of the copy files in TMPDIR: regular, mode 0600, named by 13
// lower-case hex digits. Anything else there counts as a stray file.
std::vector<std::string> CopyFiles(int* pnStray) {
    std::vector<std::string> files;
    *pnStray = 0;
    const char* pszDir = getenv("TMPDIR");
    DIR* pDir = pszDir ? opendir(pszDir) : nullptr;
    // Without TMPDIR, or when it cannot be opened as a directory, the answer is no files and no
    // strays. The tests with an unusable TMPDIR rely on this and expect a count of 0.
    if (!pDir) return files;
    while (const dirent* pEntry = readdir(pDir)) {
        if (strcmp(pEntry->d_name, ".") == 0 || strcmp(pEntry->d_name, "..") == 0) continue;
        const std::string path = std::string(pszDir) + "/" + pEntry->d_name;
        struct stat st;
        // lstat looks at the entry itself, so a symbolic link is counted as stray even if it leads
        // to a proper file. The mask 07777 also covers the set-id and sticky bits, so the mode
        // must be 0600 and nothing more.
        if (IsCopyFileName(pEntry->d_name) && lstat(path.c_str(), &st) == 0 &&
            S_ISREG(st.st_mode) && (st.st_mode & 07777) == 0600)
            files.push_back(path);
        else
            ++*pnStray;
    }
    closedir(pDir);
    return files;
}

std::string Hex(const uint8_t* pData, size_t nBytes) {
    // A page start without a band buffer is recorded as "none" instead of reading through a null
    // pointer.
    if (!pData) return "none";
    std::string hex;
    // Two hex digits and the terminating NUL.
    char szByte[3];
    for (size_t i = 0; i < nBytes; ++i) {
        snprintf(szByte, sizeof szByte, "%02x", pData[i]);
        hex += szByte;
    }
    return hex;
}

// The job start chooses the band height. It takes the whole page here, so each printed copy gives
// one page start and one call for page data.
int16_t RecordStartJob(JobOptions* pOptions, PageState* pState) {
    pState->nBandLines = pOptions->nPageHeight;
    pState->pEngineParams->nSpoolFileNo = 0;
    pState->pEngineParams->nPagesWritten = 0;
    fputs("StartJob\n", stdout);
    return 0;
}

// Records the band as the loop hands it over, together with the copy files that exist at this
// moment. The text is written before a signal is raised or a failure returned, so the call appears
// in the recording in either case.
int16_t RecordStartPage(JobOptions* pOptions, PageState* pState) {
    int nStray = 0;
    const std::vector<std::string> copyFiles = CopyFiles(&nStray);
    g_copyFilesSeen.insert(copyFiles.begin(), copyFiles.end());
    // For the standard page this is 6 bytes a line times 2 lines, 12 bytes.
    const size_t nBytes = static_cast<size_t>(pOptions->nBytesPerLine) * pState->nBandLines;
    printf("StartPage %s copyfiles=%zu%s\n", Hex(pState->pBandBuffer, nBytes).c_str(),
           copyFiles.size(), nStray ? " stray" : "");
    if (++g_nStartPageCalls == g_nRaiseInStartPage) raise(SIGTERM);
    return g_nStartPageCalls == g_nFailInStartPage ? 1 : 0;
}

int16_t RecordPageData(JobOptions*, PageState*) {
    fputs("PageData\n", stdout);
    ++g_nPageDataCalls;
    if (g_nPageDataCalls == g_nTruncateInPageData) {
        int nStray = 0;
        // This check runs in the child, so a failure is not counted by the test process. Its
        // message goes to the captured standard output and makes the comparison there fail.
        for (const auto& path : CopyFiles(&nStray)) EXPECT_EQ(truncate(path.c_str(), 0), 0);
    }
    if (g_nPageDataCalls == g_nRaiseInPageData) raise(SIGTERM);
    return 0;
}

// The job end tells how many different copy files the pages saw.
int RecordEndJob(PageState*) {
    // The set holds paths, so a file that several copies saw counts once. Jobs that had no copy
    // file give the plain "EndJob" line.
    if (g_copyFilesSeen.empty())
        fputs("EndJob\n", stdout);
    else
        printf("EndJob after %zu copy files\n", g_copyFilesSeen.size());
    if (g_bRaiseInEndJob) raise(SIGTERM);
    return g_nEndJobStatus;
}

// The job's stream writes into the same stdio buffer as the recording, so
// the padding on SIGTERM lands in order among the calls.
int WriteToStdio(void*, const uint8_t* pData, size_t nSize) {
    // A call with size 0 asks for a flush and writes nothing.
    if (nSize == 0) return fflush(stdout) == 0 ? 0 : EIO;
    return fwrite(pData, 1, nSize, stdout) == nSize ? 0 : EIO;
}

// The page end is left empty: the loop supplies its own.
const FunctionTable kRecordingFunctions = {RecordStartJob, RecordEndJob, RecordStartPage, nullptr,
                                           RecordPageData};

// What the recording shows for each call.
const std::string kStartJob = "StartJob\n";
const std::string kEndJob = "EndJob\n";
const std::string kReady = "INFO: The printer is ready to print.\n";
// The NUL bytes the loop writes to fill up a job that SIGTERM interrupts.
const std::string kPad(kSigtermPadBytes, '\0');

// Builds the text that RecordStartPage prints, so the format has to be changed in both places
// together.
std::string StartPage(const std::string& band, int nCopyFiles) {
    return "StartPage " + Hex(reinterpret_cast<const uint8_t*>(band.data()), band.size()) +
           " copyfiles=" + std::to_string(nCopyFiles) + "\n";
}

// One completed copy of a page. A page start without the PageData line, as StartPage gives it,
// stands for a copy that was broken off.
std::string Printed(const std::string& band, int nCopyFiles = 0) {
    return StartPage(band, nCopyFiles) + "PageData\n";
}

// Pages are 2 x 2 pixels: 12 bytes.
constexpr int16_t kWidth = 2;
constexpr int16_t kHeight = 2;
// The header has 11 bytes and the pixels 12, so a page takes 23 bytes of input. The tests that
// raise a signal at a certain byte depend on these sizes.
const std::string kPpmHeader = "P6\n2 2\n255\n";
// A page consists of one repeated character, so the recording shows at a glance which page a band
// came from.
std::string Pixels(char c) { return std::string(12, c); }
std::string Ppm(char c) { return kPpmHeader + Pixels(c); }

// --- Running a job in a child ---

// An input stream that raises SIGTERM when it is asked for the byte at
// nRaiseAt, as if the signal came while the filter waited for that byte.
struct SignalingInput {
    std::string data;
    size_t nPos = 0;
    size_t nRaiseAt = 0;
    bool bRaised = false;
};

// Until the signal is raised, a read stops short of nRaiseAt, so a later read begins exactly
// there. With nRaiseAt 23 and 46 bytes of input, the first read returns 23 bytes at most; the call
// made at position 23 raises SIGTERM first and then returns data from the second page. At the end
// of the data it returns 0, which stdio takes as end of file.
ssize_t ReadSignaling(void* pCookie, char* pBuf, size_t nSize) {
    auto* pInput = static_cast<SignalingInput*>(pCookie);
    if (!pInput->bRaised && pInput->nPos == pInput->nRaiseAt) {
        // Set before the signal is raised, so that it is raised once.
        pInput->bRaised = true;
        raise(SIGTERM);
    }
    size_t nAvail = pInput->data.size() - pInput->nPos;
    if (!pInput->bRaised) nAvail = std::min(nAvail, pInput->nRaiseAt - pInput->nPos);
    const size_t n = std::min(nSize, nAvail);
    memcpy(pBuf, pInput->data.data() + pInput->nPos, n);
    pInput->nPos += n;
    return static_cast<ssize_t>(n);
}

// The largest size_t lies beyond the end of the input, so the position does not reach it and reads
// are not shortened.
constexpr size_t kNoSignal = static_cast<size_t>(-1);
// The exit status by which the child tells the parent that the memory limit had no effect and the
// test has to be skipped.
constexpr int kLimitIgnored = 77;

// The defaults describe a job of one copy with pages of 2 x 2 pixels. The limits apply from 0
// upwards, and -1 leaves them unset.
struct Job {
    std::string input;
    size_t nRaiseAt = kNoSignal;  // SIGTERM when the input reaches this byte
    int16_t nCopies = 1;
    int16_t nCollate = 0;
    int16_t nWidth = kWidth;
    int16_t nHeight = kHeight;
    int32_t nBytesPerLine = kWidth * 3;
    std::string tmpDir;             // the job's TMPDIR
    long long nFileSizeLimit = -1;  // RLIMIT_FSIZE of the child
    long long nMemoryLimit = -1;    // RLIMIT_AS of the child
};

struct JobResult {
    int nStatus = -1;  // exit status, -1 when a signal ended the child
    int nSignal = 0;
    std::string out;
    std::string err;
};

// Runs one job with both outputs sent into the pipes and leaves through _exit. The environment,
// signal settings and limits changed here belong to the child and do not reach later tests.
[[noreturn]] void RunChild(const Job& job, int nOutFd, int nErrFd) {
    dup2(nOutFd, 1);
    dup2(nErrFd, 2);
    // Starts from the default action, under which SIGTERM ends the process. The test for a signal
    // before the first page depends on it.
    signal(SIGTERM, SIG_DFL);
    setenv("TMPDIR", job.tmpDir.c_str(), 1);
    ResetRcInfo();
    if (job.nFileSizeLimit >= 0) {
        // By default a write beyond the file-size limit kills the process with SIGXFSZ. With the
        // signal ignored the write fails with an error, which is the case the loop has to handle.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit = {static_cast<rlim_t>(job.nFileSizeLimit),
                              static_cast<rlim_t>(job.nFileSizeLimit)};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (job.nMemoryLimit >= 0) {
        const rlimit limit = {static_cast<rlim_t>(job.nMemoryLimit),
                              static_cast<rlim_t>(job.nMemoryLimit)};
        setrlimit(RLIMIT_AS, &limit);
        // An emulator may not pass the limit on; then the test cannot run.
        const size_t nPage = static_cast<size_t>(job.nBytesPerLine) * job.nHeight;
        // If a block as large as the page can still be had, the limit is not in force.
        if (void* pProbe = malloc(nPage)) {
            free(pProbe);
            _exit(kLimitIgnored);
        }
    }

    static SignalingInput s_input;
    s_input.data = job.input;
    s_input.nRaiseAt = job.nRaiseAt;
    // With a read function alone the stream can neither be written nor repositioned, much like a
    // pipe.
    const cookie_io_functions_t io = {ReadSignaling, nullptr, nullptr, nullptr};
    FILE* pInput = fopencookie(&s_input, "r", io);

    JobOptions options;
    memset(&options, 0, sizeof options);
    options.pInputFile = pInput;
    options.nPageWidth = job.nWidth;
    options.nPageHeight = job.nHeight;
    options.nBytesPerLine = job.nBytesPerLine;
    options.nCopies = job.nCopies;
    options.nCollate = job.nCollate;
    const UniqueOutputStream pStream(OpenOutputStream(WriteToStdio, nullptr));
    const int nStatus = RunJob(&options, &kRecordingFunctions, pStream.get());
    // _exit does not flush stdio, so the recording would be lost without this.
    fflush(stdout);
    // Skips the exit handlers and the destructors of static objects that the child inherited from
    // the test program.
    _exit(nStatus);
}

// Reads both pipes together until each has ended. Reading one after the other could hang: the
// child would block on a full pipe while the parent waited for the other one.
void ReadAll(int nOutFd, int nErrFd, std::string* pOut, std::string* pErr) {
    int anFd[2] = {nOutFd, nErrFd};
    std::string* apSink[2] = {pOut, pErr};
    char abBuf[4096];
    while (anFd[0] >= 0 || anFd[1] >= 0) {
        pollfd aPoll[2];
        int n = 0;
        int anIndex[2];
        for (int i = 0; i < 2; ++i) {
            // A closed pipe is left out of the poll list, so the position in that list may differ
            // from the pipe's number, and anIndex maps it back.
            if (anFd[i] < 0) continue;
            aPoll[n] = {anFd[i], POLLIN, 0};
            anIndex[n++] = i;
        }
        if (poll(aPoll, static_cast<nfds_t>(n), -1) < 0) continue;
        for (int k = 0; k < n; ++k) {
            // A hang-up also sets revents. read then returns 0, and the pipe is closed and marked
            // as finished.
            if (!aPoll[k].revents) continue;
            const int i = anIndex[k];
            const ssize_t nRead = read(anFd[i], abBuf, sizeof abBuf);
            if (nRead > 0) {
                apSink[i]->append(abBuf, static_cast<size_t>(nRead));
            } else {
                close(anFd[i]);
                anFd[i] = -1;
            }
        }
    }
}

JobResult RunJobInChild(const Job& job) {
    JobResult result;
    int anOut[2];
    int anErr[2];
    if (pipe(anOut) != 0 || pipe(anErr) != 0) {
        ADD_FAILURE() << "pipe failed";
        return result;
    }
    // Text still in the buffers would be copied by the fork and written a second time by the
    // child, into the captured output.
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(anOut[0]);
        close(anErr[0]);
        RunChild(job, anOut[1], anErr[1]);
    }
    // The parent must give up its write ends, or the pipes would not report their end after the
    // child has exited.
    close(anOut[1]);
    close(anErr[1]);
    // The output is read before waiting, because a child with more output than a pipe holds would
    // not exit until somebody reads it.
    ReadAll(anOut[0], anErr[0], &result.out, &result.err);
    int nWait = 0;
    waitpid(pid, &nWait, 0);
    if (WIFEXITED(nWait)) result.nStatus = WEXITSTATUS(nWait);
    if (WIFSIGNALED(nWait)) result.nSignal = WTERMSIG(nWait);
    return result;
}

class JobLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The child inherits these settings through the fork, so they have to be back at their
        // defaults before a test chooses its own.
        g_nRaiseInStartPage = 0;
        g_nRaiseInPageData = 0;
        g_nTruncateInPageData = 0;
        g_bRaiseInEndJob = false;
        g_nFailInStartPage = 0;
        g_nEndJobStatus = 0;
        // A directory of its own, so that other files a test puts into m_dir are not counted as
        // left behind.
        m_job.tmpDir = m_dir / "copies";
        qdtest::MakeDirs(m_job.tmpDir);
    }

    // Everything the job left in its TMPDIR.
    int LeftInTmpDir() {
        int nStray = 0;
        // CopyFiles looks where TMPDIR points. RunChild sets the variable in the child alone, so
        // it is set here for the length of the call.
        setenv("TMPDIR", m_job.tmpDir.c_str(), 1);
        const size_t nFiles = CopyFiles(&nStray).size();
        unsetenv("TMPDIR");
        return static_cast<int>(nFiles) + nStray;
    }

    TempDir m_dir;
    Job m_job;
};

// --- Pages ---

TEST_F(JobLoopTest, EmptyInputWritesNothingAndReportsNoPages) {
    const JobResult result = RunJobInChild(m_job);
    EXPECT_EQ(result.nStatus, 1);
    // The job start waits for the first page header, so without one not even StartJob is recorded.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "ERROR: No pages found!\n");
}

TEST_F(JobLoopTest, InputWithoutAPpmHeaderReportsError10ThenNoPages) {
    m_job.input = "%!PS-Adobe-3.0\n";
    const JobResult result = RunJobInChild(m_job);
    EXPECT_EQ(result.nStatus, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "Error: error occurred at print phase !!\nERROR: No pages found!\n");
}

TEST_F(JobLoopTest, AMalformedHeaderAfterTwoGoodPagesEndsTheJobProperly) {
    // The carriage return after P6 spoils the third header. The two pages before it count as a
    // delivered job, so the status is 0 in spite of the error message.
    m_job.input = Ppm('a') + Ppm('b') + "P6\r\n2 2\n255\n" + Pixels('c');
    const JobResult result = RunJobInChild(m_job);
    EXPECT_EQ(result.nStatus, 0);
    EXPECT_EQ(result.out, kStartJob + Printed(Pixels('a')) + Printed(Pixels('b')) + kEndJob);
    EXPECT_EQ(result.err, "Error: error occurred at print phase !!\n" + kReady);
}

TEST_F(JobLoopTest, APageCutShortIsPrintedWithTheMissingBytesAsZeros) {
    // The second page reuses the first one's buffer: none of it may show.
    m_job.input = Ppm('a') + kPpmHeader + "bbbbb";
    const JobResult result = RunJobInChild(m_job);
    EXPECT_EQ(result.nStatus, 0);
    // Five bytes arrive and seven zeros fill the page up to 12.
    EXPECT_EQ(result.out, kStartJob + Printed(Pixels('a')) +
                              Printed(std::string("bbbbb") + std::string(7, '\0')) + kEndJob);
    EXPECT_EQ(result.err, kReady);
}

TEST_F(JobLoopTest, APageWithoutPixelDataIsNotPrintedAndTheJobStillEnds) {
    m_job.input = kPpmHeader;
    const JobResult result = RunJobInChild(m_job);
    EXPECT_EQ(result.nStatus, 0);
    // The header was good, so the job has started and must be ended, although there is no page
    // between the two calls.
    EXPECT_EQ(result.out, kStartJob + kEndJob);
    EXPECT_EQ(result.err, "ERROR:   Reading pixels failed\n" + kReady);
}

TEST_F(JobLoopTest, APageWithoutPixelDataHasNoCopiesToMakeAndTheJobStillEnds) {
    m_job.input = Ppm('a') + kPpmHeader;
    m_job.nCopies = 2;
    const JobResult result = RunJobInChild(m_job);
    EXPECT_EQ(result.nStatus, 0);
    // The second page has no pixels to store, so the job end still counts one copy file.
    EXPECT_EQ(result.out, kStartJob + Printed(Pixels('a'), 1) + Printed(Pixels('a'), 1) +
                              "EndJob after 1 copy files\n");
    EXPECT_EQ(result.err, "ERROR:   Reading pixels failed\n" + kReady);
    EXPECT_EQ(LeftInTmpDir(), 0);
}

TEST_F(JobLoopTest, EveryPageIsOneBandOfTheWholePage) {
    m_job.nWidth = 3;
    m_job.nHeight = 5;
    m_job.nBytesPerLine = 9;
    // Three pixels of 3 bytes in 5 lines make 45 bytes, and the 45 characters are all different,
    // so a byte in the wrong place shows.
    const std::string pixels = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHI";
    m_job.input = "P6\n3 5\n255\n" + pixels;
    const JobResult result = RunJobInChild(m_job);
    EXPECT_EQ(result.out, kStartJob + Printed(pixels) + kEndJob);
}

TEST_F(JobLoopTest, ABandWithoutBytesPerLineEndsTheJob) {
    m_job.input = Ppm('a');
    m_job.nBytesPerLine = 0;
    const JobResult result = RunJobInChild(m_job);
    EXPECT_EQ(result.nStatus, 0);
    EXPECT_EQ(result.out, kStartJob + kEndJob);
    EXPECT_EQ(result.err, "Invalid Parameter(s).\n" + kReady);
}

TEST_F(JobLoopTest, APageTooLargeForMemoryIsRefusedBeforeAnyOutput) {
    m_job.input = Ppm('a');
    m_job.nWidth = kMaxLinePixels;
    m_job.nHeight = INT16_MAX;
    m_job.nBytesPerLine = kMaxLinePixels * 3;
    // The page needs 21600 x 32767 bytes, about 675 MiB, far more than the 256 MiB allowed here.
    m_job.nMemoryLimit = 256LL << 20;
    const JobResult result = RunJobInChild(m_job);
    if (result.nStatus == kLimitIgnored) GTEST_SKIP() << "the memory limit does not apply here";
    EXPECT_EQ(result.nStatus, 6);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "ERROR: Paper A4: a page of 7200 x 32767 pixels does not fit in memory\n");
}

TEST_F(JobLoopTest, AFailedPageStartEndsTheJobAtOnceAndAFailedJobEndFailsIt) {
    m_job.input = Ppm('1') + Ppm('2') + Ppm('3');
    m_job.nCopies = 2;
    // With two copies the second page start belongs to the second copy of page 1. It fails, so no
    // page data follows and pages 2 and 3 are not begun, but the job end is still called and the
    // copy file deleted.
    g_nFailInStartPage = 2;
    g_nEndJobStatus = 1;
    const JobResult result = RunJobInChild(m_job);
    EXPECT_EQ(result.nStatus, 1);
    EXPECT_EQ(result.out, kStartJob + Printed(Pixels('1'), 1) + StartPage(Pixels('1'), 1) +
                              "EndJob after 1 copy files\n");
    // The writer reports why; the loop adds nothing, not even "ready".
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(LeftInTmpDir(), 0);
}

// --- Copies ---

TEST_F(JobLoopTest, CopiesWithCollateOffComeOutPageByPageFromOneCopyFilePerPage) {
    m_job.input = Ppm('1') + Ppm('2') + Ppm('3');
    m_job.nCopies = 2;
    const JobResult result = RunJobInChild(m_job);
    EXPECT_EQ(result.nStatus, 0);
    // Each page start sees one file while the job end counts three, so the file of a page is
    // deleted before the next page creates its own.
    EXPECT_EQ(result.out, kStartJob + Printed(Pixels('1'), 1) + Printed(Pixels('1'), 1) +
                              Printed(Pixels('2'), 1) + Printed(Pixels('2'), 1) +
                              Printed(Pixels('3'), 1) + Printed(Pixels('3'), 1) +
                              "EndJob after 3 copy files\n");
    EXPECT_EQ(result.err, kReady);
    EXPECT_EQ(LeftInTmpDir(), 0);
}

struct SingleCopyCase {
    const char* pszName;
    int16_t nCopies;
    int16_t nCollate;
};

std::ostream& operator<<(std::ostream& os, const SingleCopyCase& c) { return os << c.pszName; }

// With collate on the loop leaves the copies to its caller, since page by page it could not put
// them in order. Counts of 0 and below still print each page once.
const SingleCopyCase kSingleCopyCases[] = {
    {"three copies with collate on", 3, 1},
    {"one copy", 1, 0},
    {"no copies", 0, 0},
    {"a negative copy count", -1, 0},
};

class SingleCopyTest : public JobLoopTest, public ::testing::WithParamInterface<SingleCopyCase> {};

TEST_P(SingleCopyTest, PrintsEveryPageOnceWithoutACopyFile) {
    m_job.input = Ppm('1') + Ppm('2');
    m_job.nCopies = GetParam().nCopies;
    m_job.nCollate = GetParam().nCollate;
    const JobResult result = RunJobInChild(m_job);
    EXPECT_EQ(result.nStatus, 0);
    EXPECT_EQ(result.out, kStartJob + Printed(Pixels('1')) + Printed(Pixels('2')) + kEndJob);
    EXPECT_EQ(result.err, kReady);
    EXPECT_EQ(LeftInTmpDir(), 0);
}

INSTANTIATE_TEST_SUITE_P(Copies, SingleCopyTest, ::testing::ValuesIn(kSingleCopyCases),
                         CaseName<SingleCopyCase>);

// pwgfilter's status for a job delivered without some of its copies.
constexpr int kPagesMissing = 15;

TEST_F(JobLoopTest, WithoutACopyFileEveryPageIsPrintedOnceAndTheJobFails) {
    // The two paths fail for different reasons, a missing directory and a file in its place, and
    // the message has to give the right one. The failure is reported once for both pages.
    for (const std::string& tmpDir : {m_dir / "missing", m_dir / "plain-file"}) {
        SCOPED_TRACE(tmpDir);
        if (tmpDir == m_dir / "plain-file") WriteFile(tmpDir, "");
        m_job.tmpDir = tmpDir;
        m_job.input = Ppm('1') + Ppm('2');
        m_job.nCopies = 2;
        const JobResult result = RunJobInChild(m_job);
        EXPECT_EQ(result.nStatus, kPagesMissing);
        EXPECT_EQ(result.out, kStartJob + Printed(Pixels('1')) + Printed(Pixels('2')) + kEndJob);
        EXPECT_EQ(
            result.err,
            "ERROR: Unable to create a temporay file\n"
            "ERROR: Printed 1 copy of 2 of pages 1 to 2: the copy file of page "
            "1 cannot be created in " +
                tmpDir + ": " +
                (tmpDir == m_dir / "missing" ? "No such file or directory" : "Not a directory") +
                "\n");
    }
}

TEST_F(JobLoopTest, ACopyFileThatCannotBeWrittenGivesUpTheCopiesNotThePages) {
    m_job.input = Ppm('1') + Ppm('2') + Ppm('3');
    m_job.nCopies = 2;
    // A page needs 12 bytes, so the write runs into the limit after 5. It applies to regular files
    // and does not touch the output pipe. The page starts expect a count of 0, so the incomplete
    // file must be gone before its page is printed.
    m_job.nFileSizeLimit = 5;
    const JobResult result = RunJobInChild(m_job);
    EXPECT_EQ(result.nStatus, kPagesMissing);
    EXPECT_EQ(result.out, kStartJob + Printed(Pixels('1')) + Printed(Pixels('2')) +
                              Printed(Pixels('3')) + kEndJob);
    EXPECT_EQ(result.err,
              "ERROR: Writing raster data to temporary file failed,just ONE copy will be "
              "printed!\n"
              "ERROR: Printed 1 copy of 2 of pages 1 to 3: the copy file of page 1 needs 12 "
              "bytes, more than the file-size limit of 5 bytes\n");
    EXPECT_EQ(LeftInTmpDir(), 0);
}

TEST_F(JobLoopTest, ACopyFileThatCannotBeReadBackGivesUpTheCopiesNotThePages) {
    m_job.input = Ppm('1') + Ppm('2') + Ppm('3');
    // Calls 1 to 3 print page 1, and calls 4 and 5 print the first two copies of page 2. After
    // that the loop gives up copies altogether, so page 3 is printed once and has no copy file,
    // which leaves two files in the count.
    m_job.nCopies = 3;
    // The third copy of page 2 finds the copy file empty.
    g_nTruncateInPageData = 5;
    const JobResult result = RunJobInChild(m_job);
    EXPECT_EQ(result.nStatus, kPagesMissing);
    EXPECT_EQ(result.out, kStartJob + Printed(Pixels('1'), 1) + Printed(Pixels('1'), 1) +
                              Printed(Pixels('1'), 1) + Printed(Pixels('2'), 1) +
                              Printed(Pixels('2'), 1) + Printed(Pixels('3')) +
                              "EndJob after 2 copy files\n");
    EXPECT_EQ(result.err,
              "ERROR: Reading raster data from temporary file failed!\n"
              "ERROR: Printed 2 copies of 3 of page 2 and 1 copy of 3 of page 3: the "
              "copy file of page 2 in " +
                  m_job.tmpDir + " cannot be read back: it ends early\n");
    EXPECT_EQ(LeftInTmpDir(), 0);
}

// --- SIGTERM ---

TEST_F(JobLoopTest, SigtermBeforeTheFirstPageEndsTheProcessWithNoOutput) {
    m_job.input = Ppm('1');
    // The signal comes with the very first read, before a job has started, so it ends the process
    // and there is nothing to pad or close.
    m_job.nRaiseAt = 0;
    const JobResult result = RunJobInChild(m_job);
    EXPECT_EQ(result.nSignal, SIGTERM);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
}

TEST_F(JobLoopTest, SigtermWhileWaitingForTheNextHeaderHasNoEffect) {
    m_job.input = Ppm('1') + Ppm('2');
    // Byte 23 is the first one of the second header. Page 1 is finished and page 2 not yet begun,
    // and both must still be printed.
    m_job.nRaiseAt = Ppm('1').size();
    const JobResult result = RunJobInChild(m_job);
    EXPECT_EQ(result.nStatus, 0);
    EXPECT_EQ(result.out, kStartJob + Printed(Pixels('1')) + Printed(Pixels('2')) + kEndJob);
    EXPECT_EQ(result.err, kReady);
}

TEST_F(JobLoopTest, SigtermDuringTheJobEndHasNoEffect) {
    m_job.input = Ppm('1');
    // The job is already being closed, so it must not be padded or ended a second time.
    g_bRaiseInEndJob = true;
    const JobResult result = RunJobInChild(m_job);
    EXPECT_EQ(result.nStatus, 0);
    EXPECT_EQ(result.out, kStartJob + Printed(Pixels('1')) + kEndJob);
    EXPECT_EQ(result.err, kReady);
}

TEST_F(JobLoopTest, SigtermWhileReadingPixelsPadsAndEndsTheJob) {
    m_job.input = Ppm('1') + Ppm('2');
    // 11 header bytes and 5 more put the signal inside the pixels of page 1. The page start is not
    // reached, so the padding follows directly on StartJob, and the "ready" message is left out.
    m_job.nRaiseAt = kPpmHeader.size() + 5;
    const JobResult result = RunJobInChild(m_job);
    EXPECT_EQ(result.nStatus, 0);
    EXPECT_EQ(result.out, kStartJob + kPad + kEndJob);
    EXPECT_EQ(result.err, "");
}

TEST_F(JobLoopTest, SigtermDuringPageStartPadsAndEndsTheJob) {
    m_job.input = Ppm('1') + Ppm('2');
    g_nRaiseInStartPage = 1;
    const JobResult result = RunJobInChild(m_job);
    EXPECT_EQ(result.nStatus, 0);
    // The page start is recorded because it prints before raising the signal. Its page data is not
    // sent, and the second page is dropped.
    EXPECT_EQ(result.out, kStartJob + StartPage(Pixels('1'), 0) + kPad + kEndJob);
    EXPECT_EQ(result.err, "");
}

TEST_F(JobLoopTest, SigtermWithAFailedJobEndEndsWithStatus1) {
    m_job.input = Ppm('1') + Ppm('2');
    m_job.nRaiseAt = kPpmHeader.size() + 5;
    g_nEndJobStatus = 1;
    const JobResult result = RunJobInChild(m_job);
    // A cancelled job normally ends with 0, but a failure while closing it must still be reported.
    EXPECT_EQ(result.nStatus, 1);
    EXPECT_EQ(result.out, kStartJob + kPad + kEndJob);
    EXPECT_EQ(result.err, "");
}

TEST_F(JobLoopTest, SigtermDuringACopyPadsEndsTheJobAndDeletesTheCopyFile) {
    m_job.input = Ppm('1') + Ppm('2') + Ppm('3');
    m_job.nCopies = 2;
    // Calls 1 and 2 print page 1, so the third is the first copy of page 2. The signal arrives
    // while the copy file of that page exists, and the file must be deleted although its second
    // copy is not made.
    g_nRaiseInPageData = 3;
    const JobResult result = RunJobInChild(m_job);
    EXPECT_EQ(result.nStatus, 0);
    EXPECT_EQ(result.out, kStartJob + Printed(Pixels('1'), 1) + Printed(Pixels('1'), 1) +
                              Printed(Pixels('2'), 1) + kPad + "EndJob after 2 copy files\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(LeftInTmpDir(), 0);
}

// --- Copy file names ---

class TempFileTest : public ::testing::Test {
protected:
    // These tests run in the test process itself and not in a child, so the environment has to be
    // put back afterwards.
    void SetUp() override {
        const char* pszTmpDir = getenv("TMPDIR");
        if (pszTmpDir) m_savedTmpDir = pszTmpDir;
        // Kept apart from the value, because an unset variable and an empty one have to be
        // restored differently.
        m_bHadTmpDir = pszTmpDir != nullptr;
    }
    void TearDown() override {
        if (m_bHadTmpDir)
            setenv("TMPDIR", m_savedTmpDir.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

    // Creates a copy file, checks it is new, empty, private and not passed
    // to child programs, deletes it, and returns its path.
    std::string CreateAndCheck() {
        char szPath[kCopyPathSize];
        const int nFd = CreateTempFile(szPath, sizeof szPath);
        EXPECT_GE(nFd, 0);
        // The function returns a string and so cannot use a fatal check. The empty path makes the
        // caller's comparison of the directory fail instead.
        if (nFd < 0) return "";
        struct stat st;
        EXPECT_EQ(fstat(nFd, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(st.st_size, 0);
        EXPECT_TRUE(fcntl(nFd, F_GETFD) & FD_CLOEXEC);
        close(nFd);
        EXPECT_EQ(unlink(szPath), 0);
        return szPath;
    }

    std::string m_savedTmpDir;
    bool m_bHadTmpDir = false;
};

TEST_F(TempFileTest, WithoutTmpdirTheCopyFileIsIn_tmpNamedBy13HexDigits) {
    // An unset and an empty TMPDIR must both lead to /tmp.
    for (bool bEmpty : {false, true}) {
        if (bEmpty)
            setenv("TMPDIR", "", 1);
        else
            unsetenv("TMPDIR");
        const std::string path = CreateAndCheck();
        // Fatal, because the next line skips these five characters of the path.
        ASSERT_EQ(path.substr(0, 5), "/tmp/");
        EXPECT_TRUE(IsCopyFileName(path.c_str() + 5)) << path;
    }
}

TEST_F(TempFileTest, TheCopyFileIsInTmpdir) {
    TempDir dir;
    setenv("TMPDIR", dir.path().c_str(), 1);
    const std::string path = CreateAndCheck();
    ASSERT_EQ(path.substr(0, dir.path().size() + 1), dir.path() + "/");
    EXPECT_TRUE(IsCopyFileName(path.c_str() + dir.path().size() + 1)) << path;
}

TEST_F(TempFileTest, ANameThatDoesNotFitTheBufferIsRefusedNotCut) {
    TempDir dir;
    // The directory name has 200 characters and the buffer 64, so the path cannot fit, although
    // the directory exists and could take the file.
    const std::string longDir = dir.path() + "/" + std::string(200, 'd');
    qdtest::MakeDirs(longDir);
    setenv("TMPDIR", longDir.c_str(), 1);
    char szPath[64];
    EXPECT_EQ(CreateTempFile(szPath, sizeof szPath), -1);
    // A cut name would have created a file beside the long directory.
    setenv("TMPDIR", dir.path().c_str(), 1);
    int nStray = 0;
    EXPECT_TRUE(CopyFiles(&nStray).empty());
    EXPECT_EQ(nStray, 1);  // the long directory itself
}

}  // namespace
