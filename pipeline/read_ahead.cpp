// The read-ahead's relay: one thread, both pipes non-blocking, one poll.

#include "read_ahead.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "child_process.h"
#include "pipe_lend.h"

namespace qdpipeline {

namespace {

// A cancel is also seen without an event on either pipe within this time.
constexpr int kCancelCheckMs = 100;
constexpr size_t kPageAlign = 4096;

// Without it the relay still works, waiting in the call poll let through.
void SetNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) (void)fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

int ReadAhead::Open(UniqueFd filterInput, size_t pageBytes, const std::atomic<bool>& cancelled) {
    m_to = std::move(filterInput);
    m_pCancelled = &cancelled;
    const int pipeBytes = fcntl(m_to.get(), F_GETPIPE_SZ);
    Pipe rendered;
    if (pipeBytes <= 0 || pageBytes == 0 || MakePipe(&rendered) != 0) return m_to.get();
    // Bytes lent to pwgfilter's pipe are reused only after a pipe's worth
    // more has been handed on, so the ring holds a page beside that.
    const size_t ringBytes =
        (pageBytes + static_cast<size_t>(pipeBytes) + kPageAlign - 1) / kPageAlign * kPageAlign;
    m_ring.reset(AllocLargeBlock(ringBytes));
    if (!m_ring) return m_to.get();
    m_ringBytes = ringBytes;
    // A smaller pipe still works, only with more wake-ups.
    (void)fcntl(rendered.writeEnd.get(), F_SETPIPE_SZ, pipeBytes);
    m_from = std::move(rendered.readEnd);
    m_gsEnd = std::move(rendered.writeEnd);
    // Signals are the host's threads' business.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    m_bRunning = pthread_create(&m_thread, nullptr, RunRelay, this) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (m_bRunning) return m_gsEnd.get();
    m_from.reset();
    m_gsEnd.reset();
    m_ring.reset();
    return m_to.get();
}

void ReadAhead::Launched() {
    // Without the relay Ghostscript writes straight into pwgfilter and
    // holds the only writing end now.
    if (!m_bRunning) m_to.reset();
    m_gsEnd.reset();
}

void* ReadAhead::RunRelay(void* pSelf) {
    static_cast<ReadAhead*>(pSelf)->Relay();
    return nullptr;
}

void ReadAhead::Finish() {
    if (m_bRunning) {
        // Only a relay never started or already joined fails here; either
        // way it no longer runs.
        (void)pthread_join(m_thread, nullptr);
        m_bRunning = false;
    }
    m_from.reset();
    m_to.reset();
    m_gsEnd.reset();
    m_ring.reset();
}

void ReadAhead::Relay() {
    const std::atomic<bool>& cancelled = *m_pCancelled;
    SetNonBlocking(m_from.get());
    SetNonBlocking(m_to.get());
    // Lent bytes are safe to reuse once a pipe's worth more has gone on.
    const int pipeBytes = fcntl(m_to.get(), F_GETPIPE_SZ);
    bool lend = pipeBytes > 0;
    const size_t room = m_ringBytes - static_cast<size_t>(std::max(pipeBytes, 0));
    uint8_t* const pRing = m_ring.get();
    uint64_t received = 0, handed = 0;  // bytes since the start
    bool ended = false;                 // Ghostscript's output has ended
    bool feeding = true;
    while (!ended || (feeding && handed < received)) {
        if (feeding && cancelled.load()) {
            feeding = false;
            m_to.reset();  // pwgfilter sees the end of its input and ends the job
        }
        const size_t held = static_cast<size_t>(received - handed);
        const size_t readAt = static_cast<size_t>(received % m_ringBytes);
        const size_t handAt = static_cast<size_t>(handed % m_ringBytes);
        // Dropped after a cancel: the ring is then free from its start.
        const size_t canRead = ended ? 0
                               : feeding
                                   ? std::min(room - std::min(room, held), m_ringBytes - readAt)
                                   : m_ringBytes;
        const size_t canHand = feeding ? std::min(held, m_ringBytes - handAt) : 0;
        pollfd events[2] = {{canRead > 0 ? m_from.get() : -1, POLLIN, 0},
                            {canHand > 0 ? m_to.get() : -1, POLLOUT, 0}};
        if (poll(events, 2, kCancelCheckMs) < 0 && errno != EINTR) break;
        if (canRead > 0 && events[0].revents) {
            const ssize_t n = read(m_from.get(), pRing + (feeding ? readAt : 0), canRead);
            if (n > 0 && feeding) received += static_cast<uint64_t>(n);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) ended = true;
        }
        if (canHand > 0 && events[1].revents) {
            const ssize_t n = LendToPipe(m_to.get(), pRing + handAt, canHand, &lend);
            if (n > 0) {
                handed += static_cast<uint64_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                // pwgfilter has gone: Ghostscript learns it from its own
                // pipe, as when it wrote straight into pwgfilter.
                feeding = false;
                m_to.reset();
                m_from.reset();
                return;
            }
        }
    }
    m_to.reset();
}

}  // namespace qdpipeline
