// Helpers shared by the fuzz targets.
#ifndef FUZZ_SUPPORT_H
#define FUZZ_SUPPORT_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace qdfuzz {

// A file that lives only in memory but has a path, so the readers that
// open their input by name can be fed the fuzzer's bytes without disk I/O
// and without leaving anything behind.
class MemoryFile {
public:
    explicit MemoryFile(const char* pszName) : m_fd(memfd_create(pszName, MFD_CLOEXEC)) {
        if (m_fd < 0) {
            perror("memfd_create");
            abort();
        }
        m_path = "/proc/self/fd/" + std::to_string(m_fd);
    }
    ~MemoryFile() { close(m_fd); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    const char* path() const { return m_path.c_str(); }
    int fd() const { return m_fd; }

    // Makes the file hold exactly these bytes.
    void Fill(const void* pData, size_t nSize) {
        if (ftruncate(m_fd, 0) != 0 ||
            (nSize > 0 && pwrite(m_fd, pData, nSize, 0) != static_cast<ssize_t>(nSize))) {
            perror("filling the memory file");
            abort();
        }
    }

private:
    int m_fd;
    std::string m_path;
};

}  // namespace qdfuzz

// A property of the code under test that failed: reported and turned into a
// crash, which is what makes libFuzzer keep the input as a finding.
#define FUZZ_CHECK(cond)                                                                    \
    do {                                                                                    \
        if (!(cond)) {                                                                      \
            fprintf(stderr, "fuzz check failed: %s at %s:%d\n", #cond, __FILE__, __LINE__); \
            abort();                                                                        \
        }                                                                                   \
    } while (0)

#endif
