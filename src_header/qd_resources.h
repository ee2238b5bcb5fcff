// Owners of stdio streams and descriptors, so every way out of a function
// closes them, and of heap blocks. Every program, tool, benchmark and test
// uses these.
#ifndef QD_RESOURCES_H
#define QD_RESOURCES_H

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

struct FileCloser {
    void operator()(FILE* pFile) const { fclose(pFile); }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

// A block from malloc or posix_memalign.
struct BlockFreer {
    void operator()(uint8_t* pBlock) const { free(pBlock); }
};
using UniqueBlock = std::unique_ptr<uint8_t, BlockFreer>;

// A block for a page of pixels, aligned to 4096 bytes at least and, from
// 2 MiB up, laid on huge pages where the kernel offers them: touching a
// fresh 100 MB block then costs a few dozen page faults instead of tens of
// thousands. Null when there is no memory; freed with free (UniqueBlock).
uint8_t* AllocLargeBlock(size_t nBytes);

// A descriptor that is closed unless handed on. The destructor only
// releases; a close whose result matters (the last one of a file written)
// is an explicit Close().
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) noexcept : m_fd(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    // Hands the descriptor on; this owner then holds none.
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes the one held, if any, ignoring the result, and holds fd.
    void reset(int fd = -1) {
        if (m_fd >= 0) close(m_fd);
        m_fd = fd;
    }
    // Closes now: 0, or 1 when close failed (on some file systems a failed
    // write shows only here). Holding nothing counts as closed.
    int Close() {
        const int fd = release();
        return fd < 0 || close(fd) == 0 ? 0 : 1;
    }

private:
    int m_fd;
};

#endif
