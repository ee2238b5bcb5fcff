// PPM page reader: one P6 header at a time from the job's page stream. The
// one header reader of the project: pwgfilter, the CUPS wrapper's page
// counter and the benchmarks all take headers by these rules.
#ifndef PPM_READER_H
#define PPM_READER_H

#include <cstddef>
#include <cstdio>

// Longest header token (magic or number) the reader accepts.
constexpr size_t kPpmTokenMax = 70;

// A header's numbers: base 10 with an optional sign, stopping at the first
// non-digit, clamped to int; not range-checked.
struct PpmHeader {
    int nWidth;
    int nHeight;
    int nMaxValue;
};

// The header rules, one byte at a time, for a reader that has the bytes in
// hand rather than in a stream: tokens separated by exactly one white-space
// character, '#' at the start of a token a comment to the line end, magic
// P6, then width, height and maximum value.
class PpmHeaderParser {
public:
    enum class Step { kMore, kDone, kMalformed };

    // Takes the next byte. kDone: the byte was the white space that ends
    // the header and the fields are in Header(). After kDone or kMalformed
    // the parser must be Reset before the next header.
    Step Take(char c);
    const PpmHeader& Header() const { return m_header; }
    // True once the magic can no longer become P6: the header will be
    // malformed whatever follows (Take only says so when the token ends).
    bool Doomed() const { return m_bDoomed; }
    void Reset() { *this = PpmHeaderParser(); }

private:
    enum Expected { kExpectMagic, kExpectWidth, kExpectHeight, kExpectMaxValue };

    char m_szToken[kPpmTokenMax + 1] = {};
    size_t m_nTokenLen = 0;
    int m_nExpected = kExpectMagic;
    bool m_bInComment = false;
    bool m_bDoomed = false;
    PpmHeader m_header = {0, 0, 0};
};

// Reads one page header and leaves the stream at the first pixel byte.
// Returns 0 for a complete header, 1 when the stream ended before any
// character (no more pages), -1 when the header is malformed or cut short.
int ReadPpmHeader(FILE* pStream);
// The same, giving the header's numbers when it returns 0.
int ReadPpmHeader(FILE* pStream, PpmHeader* pHeader);

#endif
