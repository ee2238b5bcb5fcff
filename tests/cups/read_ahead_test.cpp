// The read-ahead between Ghostscript and pwgfilter, with pipes and threads
// standing in for both: every byte handed on in order through many turns of
// its ring (lent pages must never be overwritten before they were read), a
// cancel that ends pwgfilter's input at once while Ghostscript's output is
// still taken, and a pwgfilter that goes away.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "child_process.h"
#include "read_ahead.h"

namespace {

using qdpipeline::ReadAhead;

// Bytes that differ from one position to the next, so any byte out of place
// or overwritten shows.
std::string Pattern(size_t nBytes) {
    std::string data(nBytes, '\0');
    uint32_t x = 7;
    for (char& c : data) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 23);
    }
    return data;
}

// Writes data in uneven pieces; the count of bytes written before a
// failure.
size_t WritePieces(int fd, const std::string& data) {
    size_t done = 0;
    for (size_t piece = 1; done < data.size(); piece = piece * 7 % 100003 + 1) {
        const ssize_t n = write(fd, data.data() + done, std::min(piece, data.size() - done));
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

std::string ReadToEnd(int fd) {
    std::string data;
    char abBuf[40000];
    for (ssize_t n; (n = read(fd, abBuf, sizeof abBuf)) > 0;)
        data.append(abBuf, static_cast<size_t>(n));
    return data;
}

struct Pipes {
    Pipes() {
        EXPECT_EQ(MakePipe(&filterInput), 0);
        signal(SIGPIPE, SIG_IGN);
    }
    Pipe filterInput;
};

TEST(ReadAhead, HandsOnEveryByteInOrderThroughManyTurnsOfItsRing) {
    Pipes pipes;
    std::atomic<bool> cancelled{false};
    ReadAhead readAhead;
    // A small page, so 12 MB turn the ring many times.
    const int nGsFd = readAhead.Open(std::move(pipes.filterInput.writeEnd), 100000, cancelled);
    ASSERT_GE(nGsFd, 0);
    UniqueFd gs(dup(nGsFd));
    readAhead.Launched();
    const std::string data = Pattern(12u << 20);
    std::thread writer([&] {
        EXPECT_EQ(WritePieces(gs.get(), data), data.size());
        gs.reset();
    });
    // A reader that takes small bites, so the ring is often full.
    std::string got;
    char abBuf[3001];
    for (ssize_t n; (n = read(pipes.filterInput.readEnd.get(), abBuf, sizeof abBuf)) > 0;)
        got.append(abBuf, static_cast<size_t>(n));
    writer.join();
    readAhead.Finish();
    ASSERT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data) << "bytes out of place";
}

TEST(ReadAhead, ACancelEndsPwgfiltersInputAtOnceAndStillTakesGhostscriptsOutput) {
    Pipes pipes;
    std::atomic<bool> cancelled{false};
    ReadAhead readAhead;
    UniqueFd gs(dup(readAhead.Open(std::move(pipes.filterInput.writeEnd), 100000, cancelled)));
    readAhead.Launched();
    const std::string first = Pattern(50000);
    ASSERT_EQ(WritePieces(gs.get(), first), first.size());
    std::string got(first.size(), '\0');
    size_t nGot = 0;
    while (nGot < got.size()) {
        const ssize_t n = read(pipes.filterInput.readEnd.get(), &got[nGot], got.size() - nGot);
        ASSERT_GT(n, 0);
        nGot += static_cast<size_t>(n);
    }
    EXPECT_TRUE(got == first);

    cancelled = true;
    // pwgfilter's input ends although Ghostscript has not.
    EXPECT_EQ(ReadToEnd(pipes.filterInput.readEnd.get()), "");
    // Far more than the pipes and the ring hold goes without blocking.
    const std::string rest = Pattern(8u << 20);
    EXPECT_EQ(WritePieces(gs.get(), rest), rest.size());
    gs.reset();
    readAhead.Finish();
}

TEST(ReadAhead, WhenPwgfilterHasGoneGhostscriptsWritesFail) {
    Pipes pipes;
    std::atomic<bool> cancelled{false};
    ReadAhead readAhead;
    UniqueFd gs(dup(readAhead.Open(std::move(pipes.filterInput.writeEnd), 100000, cancelled)));
    readAhead.Launched();
    pipes.filterInput.readEnd.reset();
    const std::string data = Pattern(8u << 20);
    EXPECT_LT(WritePieces(gs.get(), data), data.size());
    gs.reset();
    readAhead.Finish();
}

}  // namespace
