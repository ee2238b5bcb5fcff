#include "bench_io.h"

#include <cctype>

namespace qdbench {

namespace {

// Skips white space and comments, then reads a decimal number and the one
// byte after it; false when there is no number or it does not fit.
bool ReadNumber(FILE* pFile, int32_t* pnValue) {
    int c = std::fgetc(pFile);
    for (;;) {
        if (c == '#') {
            while (c != EOF && c != '\n') c = std::fgetc(pFile);
        } else if (c != EOF && std::isspace(c)) {
            c = std::fgetc(pFile);
        } else {
            break;
        }
    }
    if (c == EOF || !std::isdigit(c)) return false;
    int32_t n = 0;
    while (c != EOF && std::isdigit(c)) {
        if (n > 100000) return false;
        n = n * 10 + (c - '0');
        c = std::fgetc(pFile);
    }
    *pnValue = n;
    return c != EOF && std::isspace(c);
}

}  // namespace

int ReadPpmHeader(FILE* pFile, int32_t* pnWidth, int32_t* pnHeight) {
    const int c = std::fgetc(pFile);
    if (c == EOF) return 1;
    int32_t nMax = 0;
    if (c != 'P' || std::fgetc(pFile) != '6') return -1;
    if (!ReadNumber(pFile, pnWidth) || !ReadNumber(pFile, pnHeight) || !ReadNumber(pFile, &nMax)) return -1;
    return nMax == 255 && *pnWidth > 0 && *pnHeight > 0 ? 0 : -1;
}

}  // namespace qdbench
