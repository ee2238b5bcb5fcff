// Reading a whole file into memory.

#include "read_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "qd_resources.h"

// Reads in pieces until end of file, repeating interrupted reads. A file of exactly maxBytes
// passes and one byte more fails; after such a failure pText keeps the pieces read before it.
int ReadWholeFile(const std::string& path, size_t maxBytes, std::string* pText) {
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return 1;
    pText->clear();
    char buffer[8192];
    for (;;) {
        const ssize_t n = read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return 1;
        if (n == 0) return 0;
        if (pText->size() + static_cast<size_t>(n) > maxBytes) return 1;
        pText->append(buffer, static_cast<size_t>(n));
    }
}
