// Writing a whole block to a descriptor: the one write-all loop of the
// project, for programs, tools and tests alike.
#ifndef FD_WRITE_H
#define FD_WRITE_H

#include <cstddef>

// Writes all nSize bytes of pData to fd, going on after a write that was
// interrupted by a signal or took only part of the bytes. Returns 0, or the
// errno value of the write that failed (EIO when a write took nothing
// without one). On a non-blocking descriptor EAGAIN is a failure.
int WriteAll(int fd, const void* pData, size_t nSize);

#endif
