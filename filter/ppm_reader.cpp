// Reads the header of one binary PPM page (P6) character by character, so
// that nothing past the header is taken from the stream: the job loop reads
// the pixel data from the same stream right after it.

#include "ppm_reader.h"

#include <climits>
#include <cstdlib>

#include "qdfiletool.h"

namespace {

enum Expected { kExpectMagic, kExpectWidth, kExpectHeight, kExpectMaxValue };

bool IsPpmSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Base 10 with an optional sign, stopping at the first non-digit; the
// values are only traced, so out-of-range numbers are simply clamped.
int TokenValue(const char* pszToken) {
    const long nValue = strtol(pszToken, nullptr, 10);
    if (nValue > INT_MAX) return INT_MAX;
    if (nValue < INT_MIN) return INT_MIN;
    return static_cast<int>(nValue);
}

}  // namespace

int ReadPpmHeader(FILE* pStream) {
    char szToken[kPpmTokenMax + 1];
    size_t nTokenLen = 0;
    int nExpected = kExpectMagic;
    int nWidth = 0;
    int nHeight = 0;
    bool bConsumed = false;
    bool bInComment = false;

    for (;;) {
        const int c = getc(pStream);
        if (c == EOF) return bConsumed ? -1 : 1;
        bConsumed = true;

        if (bInComment) {
            if (c == '\r' || c == '\n') bInComment = false;
            continue;
        }
        if (c == '#' && nTokenLen == 0) {
            bInComment = true;
            continue;
        }
        if (!IsPpmSpace(c)) {
            // An overlong token cannot be a header field: malformed.
            if (nTokenLen == kPpmTokenMax) return -1;
            szToken[nTokenLen++] = static_cast<char>(c);
            continue;
        }

        // Exactly one white-space character ends each token.
        if (nTokenLen == 0) return -1;
        szToken[nTokenLen] = '\0';
        switch (nExpected) {
        case kExpectMagic:
            if (nTokenLen != 2 || szToken[0] != 'P' || szToken[1] != '6') return -1;
            break;
        case kExpectWidth:
            nWidth = TokenValue(szToken);
            break;
        case kExpectHeight:
            nHeight = TokenValue(szToken);
            break;
        default:
            DebugTrace("PPM Header:width(%d) length(%d) maxColor(%d)\n", nWidth, nHeight,
                       TokenValue(szToken));
            return 0;
        }
        nTokenLen = 0;
        ++nExpected;
    }
}
