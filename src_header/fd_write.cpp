/*
 * Loops over write, advancing the pointer and shrinking the count together, so a zero size returns
 * 0 without a call.
 */
#include "fd_write.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

int WriteAll(int fd, const void* pData, size_t nSize) {
    const uint8_t* pBytes = static_cast<const uint8_t*>(pData);
    while (nSize > 0) {
        const ssize_t nWritten = write(fd, pBytes, nSize);
        if (nWritten < 0 && errno == EINTR) continue;
        if (nWritten < 0) return errno;
        // Retrying here could spin forever.
        if (nWritten == 0) return EIO;
        pBytes += nWritten;
        nSize -= static_cast<size_t>(nWritten);
    }
    return 0;
}
