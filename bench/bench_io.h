// Small owners of files and descriptors and a PPM header reader shared by the
// benchmark programs.
#ifndef BENCH_IO_H
#define BENCH_IO_H

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>

namespace qdbench {

struct FileCloser {
    void operator()(FILE* pFile) const { std::fclose(pFile); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Owns one file descriptor.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : m_fd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int Get() const { return m_fd; }
    void Reset(int fd = -1) {
        if (m_fd >= 0) close(m_fd);
        m_fd = fd;
    }
    // Closes now and tells whether close succeeded.
    bool Close() {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || close(fd) == 0;
    }

private:
    int m_fd;
};

// Reads a binary PPM header (P6, maxval 255) up to and including the one
// white-space byte before the pixels. Returns 0 with the size set, 1 at the
// end of the input, -1 for anything else.
int ReadPpmHeader(FILE* pFile, int32_t* pnWidth, int32_t* pnHeight);

}  // namespace qdbench

#endif
