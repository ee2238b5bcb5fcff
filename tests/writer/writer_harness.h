// Drives the print stream writer in-process as the job loop does, with the
// job's bytes taken in memory through the output sink and standard error
// captured, and builds the pages the printer should see.
#ifndef WRITER_HARNESS_H
#define WRITER_HARNESS_H

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "output_stream.h"
#include "pwgdecode.h"
#include "pwgfilter.h"
#include "test_support.h"

namespace writertest {

struct Output {
    std::string out;             // the job's bytes
    std::string err;             // standard error
    std::vector<size_t> blocks;  // size of each write to the sink
    size_t nRefused = 0;         // writes the sink refused
};

// The errno of a write the refusing sink refuses.
constexpr int kRefusedErrno = EPIPE;

// The sink of the streams this harness opens: the capture in progress, or
// standard output outside one.
int WriteToCapture(void* pContext, const uint8_t* pData, size_t nSize);

// Runs fn with the harness's sink taking the job in memory and standard
// error sent to a file. The write that would take the job past
// nRefuseAfter bytes is refused with kRefusedErrno, and every write after
// it, as by a reader that has gone away.
Output CaptureOutput(const std::function<void()>& fn, size_t nRefuseAfter = SIZE_MAX);

// Colour modes as JobOptions holds them.
constexpr int16_t kMono = 0;
constexpr int16_t kFullColor = 1;
constexpr int16_t kAuto = 2;
// Duplex modes.
constexpr int16_t kDuplexNone = 0;
constexpr int16_t kDuplexTumble = 1;
constexpr int16_t kDuplexNoTumble = 2;

JobOptions MakeOptions(int16_t nWidth, int16_t nHeight, int16_t nColorMode = kFullColor,
                       int16_t nDuplex = kDuplexNone);

// An RGB page, line after line.
using Pixels = std::vector<uint8_t>;
Pixels SolidPage(int32_t nWidth, int32_t nHeight, uint8_t r, uint8_t g, uint8_t b);
// Every pixel different from its neighbours; seed varies the content.
Pixels PatternPage(int32_t nWidth, int32_t nHeight, uint32_t nSeed);

// What the printer should get for an input page: grey conversion and the
// 180-degree turn applied.
Pixels ExpectedPixels(const Pixels& rgb, int32_t nWidth, int32_t nHeight, bool bGrey, bool bTurned);

// The printer functions called in the job loop's order, on a stream of the
// job's own opened on the harness's sink. Each page's spool file is kept
// open from its page start and read right after its page data, so a test
// can compare the stream with the files.
class WriterJob {
public:
    explicit WriterJob(const JobOptions& options);
    ~WriterJob();
    WriterJob(const WriterJob&) = delete;
    WriterJob& operator=(const WriterJob&) = delete;
    OutputStream* stream() const { return m_pStream.get(); }
    // StartJob, once.
    void Start();
    // Start, then StartPage and WritePageData (not after a failed page
    // start); beforeData runs between them. Returns the first non-zero
    // status of the two, else 0.
    int16_t Page(const Pixels& pixels, const std::function<void()>& beforeData = {});
    // EndJob's status.
    int End();

    JobOptions options;
    EngineParams params{};
    PageState state{};
    std::vector<std::string> spoolFiles;  // content of each page's spool file

private:
    UniqueOutputStream m_pStream;
    bool m_bStarted = false;
};

// A whole job of pages (none: job start and end only), captured.
Output RunJob(const JobOptions& options, const std::vector<Pixels>& pages);

// Decodes a job; failures are reported as test failures.
PwgJob DecodeJobOutput(const std::string& out);

// Spool files of this process still in /tmp.
std::vector<std::string> LeftoverSpoolFiles();
std::string SpoolPath(int32_t nSpoolNo);

void SetSkipBlank(bool bOn);

// Common set-up: built-in settings, a private debug log, no job environment,
// and a check that no spool file is left.
class WriterTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string DebugLog() const;

    qdtest::TempDir m_dir;

private:
    std::string m_logPath;
    const char* m_pszSavedLogPath = nullptr;
};

}  // namespace writertest

#endif
