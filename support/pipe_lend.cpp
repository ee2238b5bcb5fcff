#include "pipe_lend.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

ssize_t LendToPipe(int fd, const uint8_t* pData, size_t nSize, bool* pbLend) {
    if (*pbLend) {
        struct iovec piece = {const_cast<uint8_t*>(pData), nSize};
        const int nFlags = (fcntl(fd, F_GETFL) & O_NONBLOCK) ? SPLICE_F_NONBLOCK : 0;
        const ssize_t n = vmsplice(fd, &piece, 1, static_cast<unsigned int>(nFlags));
        if (n >= 0 || (errno != EINVAL && errno != ENOSYS)) return n;
        *pbLend = false;
    }
    return write(fd, pData, nSize);
}
