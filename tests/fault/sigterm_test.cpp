// SIGTERM at random points of many pwgfilter jobs. A run that the signal
// ends before its first page copy started has written nothing. Every other
// run ends with status 0, and its output is the complete PJL header, the
// stream as far as it got, 5768 NUL bytes when a page copy was in hand, and
// the job end and footer; the pages in it are the job's first page copies,
// each complete. No spool or copy file is left in either case.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "child_process.h"
#include "fault_support.h"
#include "fd_write.h"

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

// Pixels that deflate cannot shrink much, so a page's stream is far more
// than a pipe holds.
std::string NoisePixels(size_t nBytes, uint32_t nSeed) {
    std::string pixels(nBytes, '\0');
    uint32_t x = nSeed;
    for (char& c : pixels) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return pixels;
}

// Starts pwgfilter for the printer on the given streams, without the job
// environment; returns its process id.
pid_t StartFilter(const FilterPrinter& printer, int nInFd, int nOutFd, int nErrFd) {
    ChildLaunch launch;
    launch.argv = {QD_PWGFILTER_PATH};
    for (const std::string& arg : printer.Args()) launch.argv.push_back(arg);
    launch.setEnv = {"TMPDIR=" + printer.tmpDir()};
    launch.unsetEnv = {"TITLE", "OWNER", "PASSWORD", "OUTPUTTRAY"};
    launch.stdinFd = nInFd;
    launch.stdoutFd = nOutFd;
    launch.stderrFd = nErrFd;
    return StartChild(launch);
}

// Feeds input to fd in and reads out and err to their ends, all at once, so
// none of the three pipes can stall the child.
void Exchange(int nInFd, std::string input, int nOutFd, std::string* pOut, int nErrFd,
              std::string* pErr) {
    fcntl(nInFd, F_SETFL, fcntl(nInFd, F_GETFL) | O_NONBLOCK);
    size_t nSent = 0;
    bool bInOpen = true, bOutOpen = true, bErrOpen = true;
    char abBuf[65536];
    while (bOutOpen || bErrOpen) {
        if (bInOpen && nSent == input.size()) {
            close(nInFd);
            bInOpen = false;
        }
        pollfd aPoll[3] = {{bInOpen ? nInFd : -1, POLLOUT, 0},
                           {bOutOpen ? nOutFd : -1, POLLIN, 0},
                           {bErrOpen ? nErrFd : -1, POLLIN, 0}};
        ASSERT_GT(poll(aPoll, 3, 120000), 0) << "the filter stalled";
        if (bInOpen && aPoll[0].revents) {
            const ssize_t n = write(nInFd, input.data() + nSent, input.size() - nSent);
            ASSERT_GT(n, 0);
            nSent += static_cast<size_t>(n);
        }
        for (int i = 1; i < 3; ++i) {
            if (!aPoll[i].revents) continue;
            const ssize_t n = read(aPoll[i].fd, abBuf, sizeof abBuf);
            if (n > 0) {
                (i == 1 ? pOut : pErr)->append(abBuf, static_cast<size_t>(n));
            } else {
                (i == 1 ? bOutOpen : bErrOpen) = false;
            }
        }
    }
    if (bInOpen) close(nInFd);
}

// SIGTERM while the writer's thread compresses a page: the pattern that
// qemu-user 7.2 broke while SIGTERM had a handler (the main thread's
// thread-local storage overwritten once the handler returned). The output
// is not read until the signal has been sent, so page 1's compression is
// still under way then; that it has written anything while page 2 is still
// incomplete shows it runs beside the reading of the next page.
TEST(Sigterm, WhileAPageIsCompressedOnItsOwnThreadTheJobEndsWithThatPageWhole) {
    QD_REQUIRE_SPAWN();
    constexpr int kSide = 300;
    constexpr size_t kBytes = kSide * kSide * 3;
    FilterPrinter printer("", kSide, kSide);
    const std::string page1 = NoisePixels(kBytes, 1), page2 = NoisePixels(kBytes, 2);
    const std::string first = Ppm(page1, kSide, kSide) + Ppm(page2, kSide, kSide);
    const size_t nHeld = kBytes / 2;  // the part of page 2 sent after the signal

    Pipe input, output, errors;
    ASSERT_EQ(MakePipe(&input), 0);
    ASSERT_EQ(MakePipe(&output), 0);
    ASSERT_EQ(MakePipe(&errors), 0);
    const pid_t pid =
        StartFilter(printer, input.readEnd.get(), output.writeEnd.get(), errors.writeEnd.get());
    ASSERT_GT(pid, 0);
    input.readEnd.reset();
    output.writeEnd.reset();
    errors.writeEnd.reset();

    // Page 1 whole and page 2 in part; the filter reads as it codes.
    const std::string sent = first.substr(0, first.size() - nHeld);
    ASSERT_EQ(WriteAll(input.writeEnd.get(), sent.data(), sent.size()), 0);
    // More than the PJL header and a stdio buffer: compressed blocks.
    int nWaiting = 0;
    for (int nRound = 0; nRound < 2400 && nWaiting < 16384; ++nRound) {
        pollfd ready = {output.readEnd.get(), POLLIN, 0};
        poll(&ready, 1, 50);
        ASSERT_EQ(ioctl(output.readEnd.get(), FIONREAD, &nWaiting), 0);
    }
    ASSERT_GE(nWaiting, 16384) << "page 1 was not compressed while page 2 was read";
    ASSERT_EQ(kill(pid, SIGTERM), 0);

    std::string out, err;
    Exchange(input.writeEnd.release(), first.substr(sent.size()), output.readEnd.get(), &out,
             errors.readEnd.get(), &err);
    ChildEnd end;
    ASSERT_EQ(CollectChild(pid, true, &end), 1);
    EXPECT_EQ(end.exitStatus, 0) << err;
    EXPECT_EQ(err, "");
    PwgJob job;
    ASSERT_TRUE(DecodeWithoutPad(out, &job)) << "no complete job around the padding";
    ASSERT_EQ(job.pages.size(), 1u);
    EXPECT_TRUE(PixelsOf(job.pages[0]) == page1);
    EXPECT_EQ(SpoolFilesOf(pid), std::vector<std::string>());
    EXPECT_EQ(FilesIn(printer.tmpDir()), std::vector<std::string>());
}

// Waits, up to a bound, for the nth file created in the directory that
// watch (inotify, IN_CREATE) watches; false when it did not come.
bool WaitForCreated(int nWatchFd, int nCount) {
    alignas(inotify_event) char abEvents[4096];
    for (int nSeen = 0; nSeen < nCount;) {
        pollfd ready = {nWatchFd, POLLIN, 0};
        if (poll(&ready, 1, 60000) <= 0) return false;
        const ssize_t n = read(nWatchFd, abEvents, sizeof abEvents);
        if (n <= 0) return false;
        for (ssize_t nAt = 0; nAt < n;) {
            const auto* pEvent = reinterpret_cast<const inotify_event*>(abEvents + nAt);
            if (pEvent->mask & IN_CREATE) ++nSeen;
            nAt += static_cast<ssize_t>(sizeof(inotify_event) + pEvent->len);
        }
    }
    return true;
}

// SIGTERM that lands inside a page copy: the filter is held on its input in
// the middle of page 2, which the copy file it has just created for that
// page shows (uncollated copies: one copy file a page). The job ends with
// page 1's two copies, the padding and the job end; nothing is left.
TEST(Sigterm, InsideAPageTheJobEndsWithThePagesBeforeItAndLeavesNoFile) {
    QD_REQUIRE_SPAWN();
    constexpr int kSide = 64;
    constexpr size_t kBytes = kSide * kSide * 3;
    FilterPrinter printer("Copies=2\nCollate=OFF\n", kSide, kSide);
    const std::string page1 = NoisePixels(kBytes, 1);
    const std::string page2 = Ppm(NoisePixels(kBytes, 2), kSide, kSide);
    const std::string sent = Ppm(page1, kSide, kSide) + page2.substr(0, page2.size() / 2);

    const UniqueFd watch(inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    ASSERT_TRUE(watch) << "no inotify here";
    ASSERT_GE(inotify_add_watch(watch.get(), printer.tmpDir().c_str(), IN_CREATE), 0);
    const std::string outPath = printer.workDir() + "/out", errPath = printer.workDir() + "/err";
    const UniqueFd outFd(open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    const UniqueFd errFd(open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(outFd && errFd);
    Pipe input;
    ASSERT_EQ(MakePipe(&input), 0);
    const pid_t pid = StartFilter(printer, input.readEnd.get(), outFd.get(), errFd.get());
    ASSERT_GT(pid, 0);
    input.readEnd.reset();

    // Less than a pipe holds, so the write returns while the filter reads.
    ASSERT_EQ(WriteAll(input.writeEnd.get(), sent.data(), sent.size()), 0);
    const bool bInPage2 = WaitForCreated(watch.get(), 2);
    const bool bSent = bInPage2 && kill(pid, SIGTERM) == 0;
    // The rest of page 2 never comes: the filter's read ends, and with it
    // the page copy that SIGTERM ends.
    input.writeEnd.reset();
    ChildEnd end;
    ASSERT_EQ(CollectChild(pid, true, &end), 1);
    ASSERT_TRUE(bInPage2) << "the filter did not start page 2";
    ASSERT_TRUE(bSent) << "SIGTERM could not be sent";

    EXPECT_EQ(end.exitStatus, 0);
    EXPECT_EQ(qdtest::ReadFile(errPath), "");
    PwgJob job;
    ASSERT_TRUE(DecodeWithoutPad(qdtest::ReadFile(outPath), &job))
        << "no complete job around the padding";
    ASSERT_EQ(job.pages.size(), 2u);
    EXPECT_TRUE(PixelsOf(job.pages[0]) == page1);
    EXPECT_TRUE(PixelsOf(job.pages[1]) == page1);
    EXPECT_EQ(SpoolFilesOf(pid), std::vector<std::string>());
    EXPECT_EQ(FilesIn(printer.tmpDir()), std::vector<std::string>());
}

}  // namespace
