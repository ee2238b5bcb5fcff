// PPM page reader: one P6 header at a time from the job's page stream.
#ifndef PPM_READER_H
#define PPM_READER_H

#include <cstdio>

// Longest header token (magic or number) the reader accepts.
constexpr size_t kPpmTokenMax = 70;

// Reads one page header and leaves the stream at the first pixel byte.
// Returns 0 for a complete header, 1 when the stream ended before any
// character (no more pages), -1 when the header is malformed or cut short.
int ReadPpmHeader(FILE* pStream);

#endif
