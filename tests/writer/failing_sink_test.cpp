// A host's sink that stops taking the job (a reader that has gone away) at
// any point of it: the PJL header, the first compressed block, a block in
// the middle, the last block or the footer. The job loop ends the job at the
// next page start with status 1 and one ERROR line that names the cause; the
// sink is not called again after its refusal, the bytes before it are the
// job's own, and no spool or copy file is left.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "job_loop.h"
#include "print_stream.h"
#include "writer_harness.h"

namespace {

using namespace writertest;

constexpr int16_t kWidth = 150;
constexpr int16_t kHeight = 60;
constexpr int kPages = 4;

// Pixels deflate cannot shrink much, so every page copy fills many blocks.
Pixels NoisyPixels(uint32_t nSeed) {
    Pixels pixels(static_cast<size_t>(kWidth) * kHeight * 3);
    for (uint8_t& byte : pixels) {
        nSeed = nSeed * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(nSeed >> 16);
    }
    return pixels;
}

struct LoopRun {
    int nStatus = -1;
    Output output;
    bool bInputLeft = false;  // the job ended before its last page was read
};

class FailingSinkTest : public WriterTest {
protected:
    void SetUp() override {
        WriterTest::SetUp();
        m_copyDir = m_dir / "copies";
        qdtest::MakeDirs(m_copyDir);
        const char* pszTmpDir = getenv("TMPDIR");
        m_bHadTmpDir = pszTmpDir != nullptr;
        if (m_bHadTmpDir) m_savedTmpDir = pszTmpDir;
        setenv("TMPDIR", m_copyDir.c_str(), 1);
        for (int i = 0; i < kPages; ++i) {
            const Pixels pixels = NoisyPixels(static_cast<uint32_t>(i + 1));
            m_input += "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
            m_input.append(pixels.begin(), pixels.end());
        }
    }

    void TearDown() override {
        if (m_bHadTmpDir)
            setenv("TMPDIR", m_savedTmpDir.c_str(), 1);
        else
            unsetenv("TMPDIR");
        WriterTest::TearDown();
    }

    // The whole job loop, two uncollated copies of every page, on the
    // harness's sink; SIGTERM's disposition, which the loop changes, is
    // restored.
    LoopRun Run(size_t nRefuseAfter) {
        LoopRun run;
        std::string input = m_input;
        FILE* pInput = fmemopen(&input[0], input.size(), "rb");
        if (!pInput) {
            ADD_FAILURE() << "fmemopen failed";
            return run;
        }
        JobOptions options = MakeOptions(kWidth, kHeight);
        options.pInputFile = pInput;
        options.nCopies = 2;
        options.nCollate = 0;
        const UniqueOutputStream pStream(OpenOutputStream(WriteToCapture, nullptr));
        struct sigaction savedTerm;
        sigaction(SIGTERM, nullptr, &savedTerm);
        run.output = CaptureOutput(
            [&] { run.nStatus = ::RunJob(&options, &kPwgPrinterFunctions, pStream.get()); },
            nRefuseAfter);
        sigaction(SIGTERM, &savedTerm, nullptr);
        run.bInputLeft = ftell(pInput) < static_cast<long>(input.size());
        fclose(pInput);
        return run;
    }

    std::string m_copyDir;
    std::string m_input;

private:
    bool m_bHadTmpDir = false;
    std::string m_savedTmpDir;
};

// Where the sink starts refusing, from the layout of the whole job.
struct RefusalCase {
    const char* pszName;
    std::function<size_t(const PwgJob& job)> refuseAfter;
    bool bEndsBeforeTheInput;  // the job stops before its last page is read
};

void PrintTo(const RefusalCase& c, std::ostream* pOut) { *pOut << c.pszName; }

class FailingSink : public FailingSinkTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(FailingSink, EndsTheJobWithStatus1OneErrorLineAndNoFileLeft) {
    const LoopRun whole = Run(SIZE_MAX);
    ASSERT_EQ(whole.nStatus, 0);
    const PwgJob job = DecodeJobOutput(whole.output.out);
    ASSERT_EQ(job.pages.size(), 2u * kPages);
    ASSERT_GT(job.gzipSize, 8u * 1024);

    const std::string logBefore = DebugLog();
    const size_t nRefuseAfter = GetParam().refuseAfter(job);
    const LoopRun run = Run(nRefuseAfter);
    EXPECT_EQ(run.nStatus, 1);
    EXPECT_EQ(run.output.err, "ERROR: Writing the print job failed: Broken pipe\n");
    EXPECT_EQ(run.output.nRefused, 1u);
    EXPECT_LE(run.output.out.size(), nRefuseAfter);
    EXPECT_EQ(run.output.out, whole.output.out.substr(0, run.output.out.size()));
    EXPECT_EQ(run.bInputLeft, GetParam().bEndsBeforeTheInput);
    EXPECT_EQ(DebugLog().substr(logBefore.size()), "Write error\n");
    EXPECT_EQ(rmdir(m_copyDir.c_str()), 0) << "a copy file is left";
    EXPECT_EQ(LeftoverSpoolFiles(), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(
    Points, FailingSink,
    ::testing::Values(
        RefusalCase{"in the PJL header", [](const PwgJob&) -> size_t { return 20; }, true},
        RefusalCase{"at the first compressed block",
                    [](const PwgJob& job) { return job.gzipOffset; }, true},
        RefusalCase{
            "at a block in the middle",
            // In the second page's copies, whose pumps run while
            // the third page is read.
            [](const PwgJob& job) { return job.gzipOffset + job.gzipSize * 3 / 8 / 1024 * 1024; },
            true},
        RefusalCase{"at the last block",
                    [](const PwgJob& job) { return job.gzipOffset + job.gzipSize - 1; }, false},
        RefusalCase{"in the footer",
                    [](const PwgJob& job) { return job.gzipOffset + job.gzipSize + 3; }, false}),
    qdtest::CaseName<RefusalCase>);

}  // namespace
