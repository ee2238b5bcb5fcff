// Owners of the stdio streams and descriptors both programs open, so every
// way out of a function closes them.
#ifndef QD_RESOURCES_H
#define QD_RESOURCES_H

#include <unistd.h>

#include <cstdio>
#include <memory>

struct FileCloser {
    void operator()(FILE* pFile) const { fclose(pFile); }
};
using UniqueFile = std::unique_ptr<FILE, FileCloser>;

// A descriptor that is closed unless handed on.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : m_fd(fd) {}
    ~UniqueFd() {
        if (m_fd >= 0) close(m_fd);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return m_fd; }
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

#endif
