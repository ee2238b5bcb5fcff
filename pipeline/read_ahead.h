// The read-ahead between Ghostscript and pwgfilter: a buffer of about one
// page, filled from Ghostscript on a thread of its own while pwgfilter
// codes and compresses the page before, and handed on to pwgfilter's input
// lent rather than copied where the kernel allows. Without it a page does
// not fit the pipe, so Ghostscript waits whenever pwgfilter does not read.
//
//   ReadAhead readAhead;
//   render.stdoutFd = readAhead.Open(std::move(filterInput), pageBytes, cancelled);
//   launch Ghostscript;
//   readAhead.Launched();   // Ghostscript holds its end now; ours is closed
//   ... Ghostscript ends ...
//   readAhead.Finish();     // everything handed on; pwgfilter's input closed
#ifndef QD_READ_AHEAD_H
#define QD_READ_AHEAD_H

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "qd_resources.h"

namespace qdpipeline {

class ReadAhead {
public:
    ReadAhead() = default;
    ~ReadAhead() { Finish(); }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Takes pwgfilter's input, starts the relay and returns the descriptor
    // Ghostscript is to write to: the read-ahead's own pipe, or pwgfilter's
    // input itself when no buffer, pipe or thread can be had (the pages
    // then go straight on). A cancel (the flag set) stops the feeding:
    // pwgfilter's input is closed at once, and what Ghostscript still
    // writes is read and dropped, so it never waits on a full pipe.
    int Open(UniqueFd filterInput, size_t pageBytes, const std::atomic<bool>& cancelled);

    // Ghostscript has been started (or could not be): this process's copy
    // of its end is closed, so its end is the end of the pages.
    void Launched();

    // Waits until Ghostscript's output has ended and all of it has been
    // handed on (or feeding stopped), then closes pwgfilter's input.
    void Finish();

private:
    static void* RunRelay(void* pSelf);
    void Relay();

    UniqueFd m_from;   // Ghostscript's output
    UniqueFd m_to;     // pwgfilter's input
    UniqueFd m_gsEnd;  // Ghostscript's end, ours until it is started
    UniqueBlock m_ring;
    size_t m_ringBytes = 0;
    const std::atomic<bool>* m_pCancelled = nullptr;
    pthread_t m_thread{};
    bool m_bRunning = false;
};

}  // namespace qdpipeline

#endif
