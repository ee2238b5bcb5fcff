/*
 * Tries vmsplice while lending is on and falls back to write once the kernel refuses it.
 */
#include "pipe_lend.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

ssize_t LendToPipe(int fd, const uint8_t* pData, size_t size, bool* pLend) {
    if (*pLend) {
        struct iovec piece = {const_cast<uint8_t*>(pData), size};
        // vmsplice takes the pipe's nonblocking mode as a flag of its own.
        const int flags = (fcntl(fd, F_GETFL) & O_NONBLOCK) ? SPLICE_F_NONBLOCK : 0;
        const ssize_t n = vmsplice(fd, &piece, 1, static_cast<unsigned int>(flags));
        if (n >= 0 || (errno != EINVAL && errno != ENOSYS)) return n;
        *pLend = false;
    }
    return write(fd, pData, size);
}
