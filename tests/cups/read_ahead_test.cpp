// The read-ahead between Ghostscript and pwgfilter, with pipes and threads
// standing in for both: every byte handed on in order through many turns of
// its ring (lent pages must never be overwritten before they were read), a
// cancel that ends pwgfilter's input at once while Ghostscript's output is
// still taken, and a pwgfilter that goes away.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "child_process.h"
#include "read_ahead.h"

namespace {

using qdpipeline::ReadAhead;

// Bytes that differ from one position to the next, so any byte out of place
// or overwritten shows.
std::string Pattern(size_t size) {
    std::string data(size, '\0');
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

// A read-ahead for a small page (so megabytes turn its ring many times)
// between a pipe standing for Ghostscript and one for pwgfilter's input.
struct Relay {
    Relay() {
        signal(SIGPIPE, SIG_IGN);
        EXPECT_EQ(MakePipe(&filterInput), 0);
        gs.reset(dup(readAhead.Open(std::move(filterInput.writeEnd), 100000, cancelled)));
        EXPECT_TRUE(gs);
        readAhead.Launched();
    }
    int Output() const { return filterInput.readEnd.get(); }

    std::atomic<bool> cancelled{false};
    Pipe filterInput;
    ReadAhead readAhead;
    UniqueFd gs;  // Ghostscript's end
};

TEST(ReadAhead, HandsOnEveryByteInOrderThroughManyTurnsOfItsRing) {
    Relay relay;
    const std::string data = Pattern(12u << 20);
    std::thread writer([&] {
        EXPECT_EQ(WritePieces(relay.gs.get(), data), data.size());
        relay.gs.reset();
    });
    // A reader that takes small bites, so the ring is often full.
    std::string got;
    char abBuf[3001];
    for (ssize_t n; (n = read(relay.Output(), abBuf, sizeof abBuf)) > 0;)
        got.append(abBuf, static_cast<size_t>(n));
    writer.join();
    relay.readAhead.Finish();
    ASSERT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data) << "bytes out of place";
}

TEST(ReadAhead, ACancelEndsPwgfiltersInputAtOnceAndStillTakesGhostscriptsOutput) {
    Relay relay;
    const std::string first = Pattern(50000);
    ASSERT_EQ(WritePieces(relay.gs.get(), first), first.size());
    std::string got(first.size(), '\0');
    size_t filled = 0;
    while (filled < got.size()) {
        const ssize_t n = read(relay.Output(), &got[filled], got.size() - filled);
        ASSERT_GT(n, 0);
        filled += static_cast<size_t>(n);
    }
    EXPECT_TRUE(got == first);

    relay.cancelled = true;
    // pwgfilter's input ends although Ghostscript has not.
    EXPECT_EQ(ReadToEnd(relay.Output()), "");
    // Far more than the pipes and the ring hold goes without blocking.
    const std::string rest = Pattern(8u << 20);
    EXPECT_EQ(WritePieces(relay.gs.get(), rest), rest.size());
    relay.gs.reset();
    relay.readAhead.Finish();
}

TEST(ReadAhead, WhenPwgfilterHasGoneGhostscriptsWritesFail) {
    Relay relay;
    relay.filterInput.readEnd.reset();
    const std::string data = Pattern(8u << 20);
    EXPECT_LT(WritePieces(relay.gs.get(), data), data.size());
    relay.gs.reset();
    relay.readAhead.Finish();
}

}  // namespace
