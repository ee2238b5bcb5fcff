// The PPM header reader of the benchmark programs; files and descriptors
// are owned by qd_resources.h.
#ifndef BENCH_IO_H
#define BENCH_IO_H

#include <cstdint>
#include <cstdio>
#include <memory>

#include "qd_resources.h"

namespace qdbench {

// Reads a binary PPM header (P6, maxval 255) up to and including the one
// white-space byte before the pixels. Returns 0 with the size set, 1 at the
// end of the input, -1 for anything else.
int ReadPpmHeader(FILE* pFile, int32_t* pnWidth, int32_t* pnHeight);

}  // namespace qdbench

#endif
