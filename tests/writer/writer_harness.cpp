/*
 * Runs jobs through the writer's functions and collects what they produce. A WriterJob opens its
 * stream on WriteToCapture, which appends to the Output that CaptureOutput has placed in
 * g_pCapture, or passes the bytes to standard output when there is no capture. The stream is also
 * listed in g_openStreams, so that CaptureOutput can settle it before it clears the pointer. Both
 * are globals without a lock, and captures must not be nested, as the inner one would end the
 * outer.
 */
#include "writer_harness.h"

#include <fcntl.h>
#include <glob.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "print_stream.h"
#include "qd_resources.h"
#include "qdfiletool.h"

namespace writertest {

namespace {

// The rewind is needed because descriptor 2 shared this file's position, which stands at the end
// after the captured writes.
std::string ReadAll(FILE* pFile) {
    std::string text;
    rewind(pFile);
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), pFile)) > 0) text.append(buf, n);
    return text;
}

// Fixed-point weights of 0.30, 0.59 and 0.11, scaled by 2^56, so the top byte of the sum is the
// grey value. They add up to 3 less than 2^56, so the sum cannot overflow, and as the shift
// truncates, white (255, 255, 255) gives 254.
uint8_t Grey(const uint8_t* p) {
    const uint64_t sum = 4 * p[0] * 0x13333333333333ULL + 8 * p[1] * 0x12E147AE147AE1ULL +
                         p[2] * 0x1C28F5C28F5C29ULL;
    return static_cast<uint8_t>(sum >> 56);
}

// One debug log for the whole test program: the library keeps it open once
// it is written to.
const std::string& DebugLogPath() {
    // Both statics live until the program ends, so the c_str() pointer that SetUp stores stays
    // valid between tests.
    static qdtest::TempDir dir;
    static const std::string path = dir / "debuglog.txt";
    return path;
}

struct MemorySink {
    Output* pOutput;
    size_t nRefuseAfter;
};

// The capture in progress: a test drives one job at a time.
MemorySink* g_pCapture = nullptr;
// The streams of the live WriterJobs: a capture waits for their pumps
// before it ends, so no byte of a capture goes elsewhere.
std::vector<OutputStream*> g_openStreams;

}  // namespace

int WriteToCapture(void*, const uint8_t* pData, size_t nSize) {
    if (!g_pCapture) return WriteToStdout(nullptr, pData, nSize);
    // Memory holds nothing back.
    if (nSize == 0) return 0;
    Output& output = *g_pCapture->pOutput;
    // A block is taken whole or not at all. With a limit of 100 and 90 bytes held, a write of 20
    // is refused, and so is a later one of 5 that would fit.
    if (output.nRefused > 0 || output.out.size() + nSize > g_pCapture->nRefuseAfter) {
        ++output.nRefused;
        return kRefusedErrno;
    }
    output.out.append(reinterpret_cast<const char*>(pData), nSize);
    output.blocks.push_back(nSize);
    return 0;
}

Output CaptureOutput(const std::function<void()>& fn, size_t nRefuseAfter) {
    Output output;
    fflush(stderr);
    UniqueFile errFile(tmpfile());
    if (!errFile) {
        ADD_FAILURE() << "tmpfile failed";
        return output;
    }
    MemorySink sink{&output, nRefuseAfter};
    g_pCapture = &sink;
    const int nSavedErr = dup(2);
    dup2(fileno(errFile.get()), 2);
    fn();
    // Must come before g_pCapture is cleared, or bytes still on their way would go to standard
    // output.
    for (OutputStream* pStream : g_openStreams) SettleOutputStream(pStream);
    fflush(stderr);
    dup2(nSavedErr, 2);
    close(nSavedErr);
    g_pCapture = nullptr;
    output.err = ReadAll(errFile.get());
    return output;
}

JobOptions MakeOptions(int16_t nWidth, int16_t nHeight, int16_t nColorMode, int16_t nDuplex) {
    JobOptions options{};
    options.nPaperSize = 9;
    options.nPaperWidthPt = 595;
    options.nPaperHeightPt = 842;
    options.nPageWidth = nWidth;
    options.nPageHeight = nHeight;
    // Input is RGB in each colour mode, so this is three bytes a pixel for kMono too.
    options.nBytesPerLine = 3 * nWidth;
    options.nColorMode = nColorMode;
    options.nDuplex = nDuplex;
    options.nColorMatching = 3;
    options.nResolution = 2;
    return options;
}

Pixels SolidPage(int32_t nWidth, int32_t nHeight, uint8_t r, uint8_t g, uint8_t b) {
    Pixels pixels(static_cast<size_t>(nWidth) * nHeight * 3);
    for (size_t i = 0; i < pixels.size(); i += 3) {
        pixels[i] = r;
        pixels[i + 1] = g;
        pixels[i + 2] = b;
    }
    return pixels;
}

Pixels PatternPage(int32_t nWidth, int32_t nHeight, uint32_t nSeed) {
    Pixels pixels(static_cast<size_t>(nWidth) * nHeight * 3);
    for (int32_t y = 0; y < nHeight; ++y) {
        uint8_t* pLine = pixels.data() + static_cast<size_t>(y) * nWidth * 3;
        // Some lines repeat the one above, so records are merged.
        if (y % 7 == 3) {
            memcpy(pLine, pLine - nWidth * 3, static_cast<size_t>(nWidth) * 3);
            continue;
        }
        // Runs of 1 to 5 pixels (and longer ones, 150) mix literals and runs.
        const int32_t nRun = y % 6 == 5 ? 150 : y % 6 + 1;
        for (int32_t x = 0; x < nWidth; ++x) {
            const uint32_t v =
                static_cast<uint32_t>(x / nRun) * 2654435761u + y * 40503u + nSeed * 97u;
            pLine[x * 3] = static_cast<uint8_t>(v >> 24);
            pLine[x * 3 + 1] = static_cast<uint8_t>(v >> 16);
            pLine[x * 3 + 2] = static_cast<uint8_t>(v >> 8);
        }
    }
    return pixels;
}

Pixels ExpectedPixels(const Pixels& rgb, int32_t nWidth, int32_t nHeight, bool bGrey,
                      bool bTurned) {
    const size_t nPixelBytes = bGrey ? 1 : 3;
    Pixels out(static_cast<size_t>(nWidth) * nHeight * nPixelBytes);
    for (int32_t y = 0; y < nHeight; ++y) {
        for (int32_t x = 0; x < nWidth; ++x) {
            // The turn reverses both axes: on a 3 x 2 page, output pixel (0, 0) comes from input
            // pixel (2, 1).
            const int32_t sy = bTurned ? nHeight - 1 - y : y;
            const int32_t sx = bTurned ? nWidth - 1 - x : x;
            const uint8_t* pSrc = rgb.data() + (static_cast<size_t>(sy) * nWidth + sx) * 3;
            uint8_t* pDst = out.data() + (static_cast<size_t>(y) * nWidth + x) * nPixelBytes;
            if (bGrey) {
                pDst[0] = Grey(pSrc);
            } else {
                memcpy(pDst, pSrc, 3);
            }
        }
    }
    return out;
}

WriterJob::WriterJob(const JobOptions& jobOptions)
    : options(jobOptions), m_pStream(OpenOutputStream(WriteToCapture, nullptr)) {
    if (!m_pStream) ADD_FAILURE() << "no memory for the print stream";
    state.pEngineParams = &params;
    state.pStream = m_pStream.get();
    g_openStreams.push_back(m_pStream.get());
}

WriterJob::~WriterJob() {
    // The stream itself is destroyed after this body, so no later capture can settle a dead one.
    g_openStreams.erase(std::find(g_openStreams.begin(), g_openStreams.end(), m_pStream.get()));
}

void WriterJob::Start() {
    if (m_bStarted) return;
    StartJob(&options, &state);
    m_bStarted = true;
}

int16_t WriterJob::Page(const Pixels& pixels, const std::function<void()>& beforeData) {
    Start();
    ++state.nPageNumber;
    state.pBandBuffer = pixels.data();
    int16_t nStatus = StartPage(&options, &state);
    // A complete page's file is compressed and deleted on the writer's own
    // thread: the file stays readable through a descriptor of its own.
    const UniqueFd spool(open(SpoolPath(params.nSpoolFileNo).c_str(), O_RDONLY | O_CLOEXEC));
    // Runs even after a failed page start.
    if (beforeData) beforeData();
    if (nStatus == 0) nStatus = WritePageData(&options, &state);
    state.pBandBuffer = nullptr;
    std::string content;
    char abBuf[65536];
    ssize_t n;
    while (spool &&
           (n = pread(spool.get(), abBuf, sizeof abBuf, static_cast<off_t>(content.size()))) > 0)
        content.append(abBuf, static_cast<size_t>(n));
    // Adds an entry for failed pages too, empty if the file could not be opened, so indexes follow
    // the page order.
    spoolFiles.push_back(content);
    return nStatus;
}

int WriterJob::End() { return EndJob(&state); }

Output RunJob(const JobOptions& options, const std::vector<Pixels>& pages) {
    // Created outside the capture so that it is still alive, and its stream still listed, when the
    // capture settles.
    WriterJob job(options);
    return CaptureOutput([&] {
        job.Start();
        for (const Pixels& page : pages) job.Page(page);
        job.End();
    });
}

PwgJob DecodeJobOutput(const std::string& out) {
    PwgJob job;
    DecodeError error;
    if (!DecodeJob(reinterpret_cast<const uint8_t*>(out.data()), out.size(), &job, &error))
        ADD_FAILURE() << "job does not decode: " << error.message << " at "
                      << (error.inRaster ? "raster" : "job") << " offset " << error.offset;
    return job;
}

std::string SpoolPath(int32_t nSpoolNo) {
    return "/tmp/ec_tmppage_" + std::to_string(getpid()) + "_" + std::to_string(nSpoolNo);
}

std::vector<std::string> LeftoverSpoolFiles() {
    std::vector<std::string> files;
    const std::string pattern = "/tmp/ec_tmppage_" + std::to_string(getpid()) + "_*";
    glob_t found;
    if (glob(pattern.c_str(), 0, nullptr, &found) == 0) {
        for (size_t i = 0; i < found.gl_pathc; ++i) files.push_back(found.gl_pathv[i]);
    }
    globfree(&found);
    return files;
}

void SetSkipBlank(bool bOn) {
    ASSERT_EQ(SetSelectionParam(kQDSkipBlank, bOn ? "ON" : "OFF", &g_RcInfo, 0), 0);
}

void WriterTest::SetUp() {
    ResetRcInfo();
    m_pszSavedLogPath = g_pszDebugLogPath;
    g_pszDebugLogPath = DebugLogPath().c_str();
    for (const char* pszName : {"PASSWORD", "OWNER", "TITLE", "OUTPUTTRAY"}) unsetenv(pszName);
}

void WriterTest::TearDown() {
    EXPECT_EQ(LeftoverSpoolFiles(), std::vector<std::string>());
    // Removes what the check above reported, so one leak does not fail the tests that follow.
    for (const std::string& path : LeftoverSpoolFiles()) qdtest::RemoveTree(path);
    g_pszDebugLogPath = m_pszSavedLogPath;
    for (const char* pszName : {"PASSWORD", "OWNER", "TITLE", "OUTPUTTRAY"}) unsetenv(pszName);
    ResetRcInfo();
}

std::string WriterTest::DebugLog() const { return qdtest::ReadFile(DebugLogPath()); }

}  // namespace writertest
