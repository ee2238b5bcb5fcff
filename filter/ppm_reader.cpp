// Reads the header of one binary PPM page (P6) character by character, so
// that nothing past the header is taken from the stream: the job loop reads
// the pixel data from the same stream right after it.

#include "ppm_reader.h"

#include <climits>
#include <cstdlib>

#include "qdfiletool.h"

namespace {

bool IsPpmSpace(char c) {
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

PpmHeaderParser::Step PpmHeaderParser::Take(char c) {
    if (m_bInComment) {
        if (c == '\r' || c == '\n') m_bInComment = false;
        return Step::kMore;
    }
    if (c == '#' && m_nTokenLen == 0) {
        m_bInComment = true;
        return Step::kMore;
    }
    if (!IsPpmSpace(c)) {
        // An overlong token cannot be a header field: malformed.
        if (m_nTokenLen == kPpmTokenMax) return Step::kMalformed;
        if (m_nExpected == kExpectMagic && (m_nTokenLen > 1 || c != "P6"[m_nTokenLen]))
            m_bDoomed = true;
        m_szToken[m_nTokenLen++] = c;
        return Step::kMore;
    }

    // Exactly one white-space character ends each token.
    if (m_nTokenLen == 0) return Step::kMalformed;
    m_szToken[m_nTokenLen] = '\0';
    const size_t nTokenLen = m_nTokenLen;
    m_nTokenLen = 0;
    switch (m_nExpected++) {
    case kExpectMagic:
        if (nTokenLen != 2 || m_szToken[0] != 'P' || m_szToken[1] != '6') return Step::kMalformed;
        return Step::kMore;
    case kExpectWidth:
        m_header.nWidth = TokenValue(m_szToken);
        return Step::kMore;
    case kExpectHeight:
        m_header.nHeight = TokenValue(m_szToken);
        return Step::kMore;
    default:
        m_header.nMaxValue = TokenValue(m_szToken);
        return Step::kDone;
    }
}

int ReadPpmHeader(FILE* pStream, PpmHeader* pHeader) {
    PpmHeaderParser parser;
    bool bConsumed = false;
    for (;;) {
        const int c = getc(pStream);
        if (c == EOF) return bConsumed ? -1 : 1;
        bConsumed = true;
        switch (parser.Take(static_cast<char>(c))) {
        case PpmHeaderParser::Step::kMore:
            break;
        case PpmHeaderParser::Step::kMalformed:
            return -1;
        case PpmHeaderParser::Step::kDone:
            *pHeader = parser.Header();
            DebugTrace("PPM Header:width(%d) length(%d) maxColor(%d)\n", pHeader->nWidth,
                       pHeader->nHeight, pHeader->nMaxValue);
            return 0;
        }
    }
}

int ReadPpmHeader(FILE* pStream) {
    PpmHeader header;
    return ReadPpmHeader(pStream, &header);
}
