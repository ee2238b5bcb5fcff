// What reaches the output: the gzip member is written in
// blocks of 1024 bytes, on standard output seen from outside the process and
// through a host's sink alike; a spool file that cannot be written leaves its
// page out (failing_sink_test.cpp: a sink that fails).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "print_stream.h"
#include "writer_harness.h"

namespace {

using namespace writertest;

struct ChildOutput {
    std::vector<std::string> blocks;  // one per write to standard output
    std::string out;                  // all of standard output
    std::string err;
    pid_t pid = -1;
    int status = -1;
};

// Runs fn in a child process. Its standard output is an unbuffered stream on
// a datagram-like socket, so every write arrives as one message and the
// parent sees the size of each write.
ChildOutput RunInChild(const std::function<void()>& fn) {
    ChildOutput result;
    int outPair[2], errPipe[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, outPair) != 0 || pipe(errPipe) != 0) {
        ADD_FAILURE() << "cannot make the child's channels";
        return result;
    }
    fflush(stdout);
    fflush(stderr);
    result.pid = fork();
    if (result.pid == 0) {
        dup2(outPair[1], 1);
        dup2(errPipe[1], 2);
        close(outPair[0]);
        close(outPair[1]);
        close(errPipe[0]);
        close(errPipe[1]);
        setvbuf(stdout, nullptr, _IONBF, 0);
        fn();
        fflush(stdout);
        _exit(0);
    }
    close(outPair[1]);
    close(errPipe[1]);
    struct pollfd fds[2] = {{outPair[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::vector<char> buf(1 << 16);
    int nOpen = 2;
    while (nOpen > 0 && poll(fds, 2, -1) > 0) {
        for (struct pollfd& fd : fds) {
            if (fd.fd < 0 || !(fd.revents & (POLLIN | POLLHUP))) continue;
            const ssize_t n = read(fd.fd, buf.data(), buf.size());
            if (n <= 0) {
                close(fd.fd);
                fd.fd = -1;
                --nOpen;
            } else if (fd.fd == outPair[0]) {
                result.blocks.emplace_back(buf.data(), static_cast<size_t>(n));
                result.out.append(buf.data(), static_cast<size_t>(n));
            } else {
                result.err.append(buf.data(), static_cast<size_t>(n));
            }
        }
    }
    waitpid(result.pid, &result.status, 0);
    return result;
}

std::vector<std::string> LeftoverSpoolFilesOf(pid_t pid) {
    const std::string prefix = "/tmp/ec_tmppage_" + std::to_string(pid) + "_";
    std::vector<std::string> left;
    for (int n = 1; n <= 8; ++n)
        if (qdtest::FileExists(prefix + std::to_string(n)))
            left.push_back(prefix + std::to_string(n));
    return left;
}

Pixels NoisyPage(int32_t nWidth, int32_t nHeight, uint32_t nSeed) {
    Pixels pixels(static_cast<size_t>(nWidth) * nHeight * 3);
    for (uint8_t& byte : pixels) {
        nSeed = nSeed * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(nSeed >> 16);
    }
    return pixels;
}

class OutputBlocksTest : public WriterTest {};

TEST_F(OutputBlocksTest, EveryCompressedBlockIs1024BytesButTheLast) {
    // Pages of odd sizes, noisy and plain, so the member spans many blocks
    // and the spool files straddle chunk borders.
    const std::vector<Pixels> pages = {NoisyPage(333, 50, 1), PatternPage(333, 50, 2),
                                       NoisyPage(333, 50, 3)};
    const ChildOutput child = RunInChild([&] {
        WriterJob writer(MakeOptions(333, 50));
        for (const Pixels& page : pages) writer.Page(page);
        writer.End();
    });
    ASSERT_TRUE(WIFEXITED(child.status));
    const PwgJob job = DecodeJobOutput(child.out);
    ASSERT_EQ(job.pages.size(), 3u);
    EXPECT_EQ(job.pages[2].pixels, pages[2]);

    // The writes that carry the member start at its first byte and end at
    // its last; all are 1024 bytes but the last, which has 1 to 1024.
    std::vector<size_t> sizes;
    std::vector<size_t> borders{0};  // offsets where a write begins or ends
    size_t nOffset = 0;
    for (const std::string& block : child.blocks) {
        if (nOffset >= job.gzipOffset && nOffset < job.gzipOffset + job.gzipSize)
            sizes.push_back(block.size());
        nOffset += block.size();
        borders.push_back(nOffset);
    }
    auto isBorder = [&](size_t n) {
        return std::find(borders.begin(), borders.end(), n) != borders.end();
    };
    EXPECT_TRUE(isBorder(job.gzipOffset));
    EXPECT_TRUE(isBorder(job.gzipOffset + job.gzipSize));
    ASSERT_GE(sizes.size(), 50u);
    size_t nTotal = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        nTotal += sizes[i];
        if (i + 1 < sizes.size()) {
            EXPECT_EQ(sizes[i], 1024u) << "block " << i;
        } else {
            EXPECT_GE(sizes[i], 1u);
            EXPECT_LE(sizes[i], 1024u);
        }
    }
    EXPECT_EQ(nTotal, job.gzipSize);
    EXPECT_EQ(LeftoverSpoolFilesOf(child.pid), std::vector<std::string>());
}

TEST_F(OutputBlocksTest, ASinkGetsTheBytesAndWritesThatStandardOutputGets) {
    const std::vector<Pixels> pages = {NoisyPage(211, 40, 4), PatternPage(211, 40, 5)};
    setenv("TITLE", "Blocks", 1);
    auto job = [&] {
        WriterJob writer(MakeOptions(211, 40, kMono, kDuplexNoTumble));
        for (const Pixels& page : pages) writer.Page(page);
        writer.End();
    };
    const ChildOutput child = RunInChild(job);
    const Output sink = CaptureOutput(job);
    unsetenv("TITLE");
    ASSERT_TRUE(WIFEXITED(child.status));
    EXPECT_EQ(sink.out, child.out);
    std::vector<size_t> childBlocks;
    for (const std::string& block : child.blocks) childBlocks.push_back(block.size());
    EXPECT_EQ(sink.blocks, childBlocks);
    EXPECT_EQ(DecodeJobOutput(sink.out).pages.size(), 2u);
    EXPECT_EQ(LeftoverSpoolFilesOf(child.pid), std::vector<std::string>());
}

TEST_F(OutputBlocksTest, APageWhoseSpoolFileCannotBeWrittenIsNeverSentAndEndsTheJob) {
    const Pixels first = PatternPage(20, 10, 1), big = NoisyPage(300, 40, 2);
    WriterJob writer(MakeOptions(20, 10, kFullColor, kDuplexNoTumble));
    const Output output = CaptureOutput([&] {
        // Files may not grow past 8 KiB while the job runs: the big page fails.
        struct rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit limit = {8192, saved.rlim_max};
        void (*pfnSavedXfsz)(int) = signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        EXPECT_EQ(writer.Page(first), 0);
        writer.options = MakeOptions(300, 40, kFullColor, kDuplexNoTumble);
        // As the job loop: the failed page ends the job.
        EXPECT_EQ(writer.Page(big), kPageLost);
        EXPECT_EQ(writer.End(), kPageLost);
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, pfnSavedXfsz);
    });
    // The whole page was coded, so the message says what it needed.
    EXPECT_EQ(output.err,
              "ERROR: The job ends before page 2: its spool file needs 38.0 kB, more than the "
              "file-size limit of 8.2 kB\n");
    EXPECT_EQ(writer.params.nSpoolFileNo, 2);
    EXPECT_EQ(writer.params.nPagesWritten, 1);
    const PwgJob job = DecodeJobOutput(output.out);
    ASSERT_EQ(job.pages.size(), 1u);
    EXPECT_EQ(job.pages[0].pixels, ExpectedPixels(first, 20, 10, false, false));
}

}  // namespace
