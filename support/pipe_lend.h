// Handing large blocks to a pipe without copying them: the pipe is lent the
// caller's pages (vmsplice) instead of being given a copy, where the kernel
// allows it.
#ifndef QD_PIPE_LEND_H
#define QD_PIPE_LEND_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Hands up to size bytes to the pipe fd: lent while *pLend is true, else
// written. A kernel that cannot lend turns *pLend off and the bytes are
// written. Returns what write returns (a part, -1 with errno). Lent bytes
// stay the caller's to keep unchanged until the pipe's reader has taken
// them: the pipe holds at most its size (F_GETPIPE_SZ), so bytes handed on
// before the last pipe-size of bytes have been taken.
ssize_t LendToPipe(int fd, const uint8_t* pData, size_t size, bool* pLend);

#endif
