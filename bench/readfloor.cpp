// readfloor: reads a file once in large blocks and throws the bytes away.
// Its cost is the least any filter pays to take in the same input.
#include "qd_resources.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: readfloor FILE\n");
        return 2;
    }
    UniqueFd fd(open(argv[1], O_RDONLY));
    if (fd.get() < 0) {
        std::fprintf(stderr, "readfloor: cannot open %s\n", argv[1]);
        return 1;
    }
    std::vector<char> block(1 << 20);
    unsigned long long nTotal = 0;
    for (;;) {
        const ssize_t n = read(fd.get(), block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::fprintf(stderr, "readfloor: cannot read %s\n", argv[1]);
            return 1;
        }
        if (n == 0) break;
        nTotal += static_cast<unsigned long long>(n);
    }
    std::printf("%llu\n", nTotal);
    return 0;
}
