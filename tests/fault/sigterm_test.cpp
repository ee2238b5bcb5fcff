// SIGTERM at random points of many pwgfilter jobs. A run that the signal
// ends before its first page copy started has written nothing. Every other
// run ends with status 0, and its output is the complete PJL header, the
// stream as far as it got, 5768 NUL bytes when a page copy was in hand, and
// the job end and footer; the pages in it are the job's first page copies,
// each complete. No spool or copy file is left in either case.
#include <gtest/gtest.h>
#include <signal.h>
#include <time.h>

#include <random>
#include <string>
#include <vector>

#include "fault_support.h"

namespace {

using faulttest::FilesIn;
using faulttest::FilterPrinter;
using faulttest::PagePixels;
using faulttest::PixelsOf;
using faulttest::Ppm;
using faulttest::SpoolFilesOf;

constexpr size_t kPadBytes = 5768;
constexpr int kPages = 30;
constexpr int kRuns = 100;
constexpr int kMinEndedBySignal = 5;

long long NowUs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

bool Decodes(const std::string& out, PwgJob* pJob) {
    DecodeError error;
    return DecodeJob(reinterpret_cast<const uint8_t*>(out.data()), out.size(), pJob, &error);
}

// Finds the NUL padding: a place where taking out kPadBytes NUL bytes leaves
// a complete job. Returns false when there is none.
bool DecodeWithoutPad(const std::string& out, PwgJob* pJob) {
    const std::string pad(kPadBytes, '\0');
    for (size_t pos = out.find(pad); pos != std::string::npos; pos = out.find(pad, pos + 1)) {
        if (Decodes(out.substr(0, pos) + out.substr(pos + kPadBytes), pJob)) return true;
    }
    return false;
}

TEST(Sigterm, AtRandomPointsOfManyJobsEitherNothingOrAProperlyEndedJobAndNoFileLeft) {
    QD_REQUIRE_SPAWN();
    // Copies without collation, so the copy file is in play too.
    FilterPrinter printer("Copies=2\nCollate=OFF\n");
    std::string pages;
    std::vector<std::string> expected;  // the page copies in printing order
    for (int i = 0; i < kPages; ++i) {
        pages += Ppm(PagePixels(static_cast<uint32_t>(i)));
        expected.insert(expected.end(), 2, PagePixels(static_cast<uint32_t>(i)));
    }
    const std::string inputPath = printer.workDir() + "/pages";
    qdtest::WriteFile(inputPath, pages);
    qdtest::ProcessOptions options = printer.Options("");
    options.stdinPath = inputPath;

    // The signal points spread over the length of one whole run, measured
    // again now and then, since the load of the machine changes it.
    const auto measureRunUs = [&] {
        qdtest::ProcessOptions whole = options;
        whole.termAfterUs = -1;
        const long long nStart = NowUs();
        const qdtest::ProcessResult result =
            qdtest::RunProcess(QD_PWGFILTER_PATH, printer.Args(), whole);
        const long long nRunUs = NowUs() - nStart;
        PwgJob job;
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_TRUE(Decodes(result.out, &job));
        EXPECT_EQ(job.pages.size(), expected.size());
        return nRunUs;
    };

    std::mt19937 random(20261215);
    long long nRunUs = 0;
    int nKilledBeforeJob = 0;
    int nEndedBySignal = 0;
    int nSignalIgnored = 0;
    // Runs go on past kRuns until some signals have come during a page copy.
    for (int run = 0; run < kRuns || (nEndedBySignal < kMinEndedBySignal && run < 3 * kRuns);
         ++run) {
        if (run % 20 == 0) nRunUs = measureRunUs();
        options.termAfterUs =
            std::uniform_int_distribution<long>(0, static_cast<long>(nRunUs * 6 / 5))(random);
        const qdtest::ProcessResult result =
            qdtest::RunProcess(QD_PWGFILTER_PATH, printer.Args(), options);
        SCOPED_TRACE("run " + std::to_string(run) + ", SIGTERM after " +
                     std::to_string(options.termAfterUs) + " us");
        EXPECT_EQ(SpoolFilesOf(result.pid), std::vector<std::string>());
        EXPECT_EQ(FilesIn(printer.tmpDir()), std::vector<std::string>());

        if (result.termSignal == SIGTERM) {
            ++nKilledBeforeJob;
            EXPECT_EQ(result.out, "");
            continue;
        }
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        PwgJob job;
        if (Decodes(result.out, &job)) {
            // Between two page copies the signal is ignored.
            ++nSignalIgnored;
            EXPECT_EQ(job.pages.size(), expected.size());
        } else {
            ++nEndedBySignal;
            ASSERT_TRUE(DecodeWithoutPad(result.out, &job))
                << "no complete job around " << kPadBytes << " NUL bytes";
        }
        ASSERT_LE(job.pages.size(), expected.size());
        for (size_t i = 0; i < job.pages.size(); ++i) {
            EXPECT_EQ(PixelsOf(job.pages[i]), expected[i]) << "page copy " << i;
        }
    }
    RecordProperty("killed_before_the_job", nKilledBeforeJob);
    RecordProperty("ended_by_the_signal", nEndedBySignal);
    RecordProperty("signal_ignored", nSignalIgnored);
    EXPECT_GE(nEndedBySignal, kMinEndedBySignal) << "too few signals came during a page copy";
}

}  // namespace
