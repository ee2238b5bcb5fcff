// The compressor settings the print stream is fixed to, for the floor and
// the peer of the benchmark.
#ifndef BENCH_ZLIB_H
#define BENCH_ZLIB_H

#include <zlib.h>

namespace qdbench {

// deflateInit2 with level -1, method 8, window bits 31 (gzip wrapper),
// memory level 8 and the default strategy; returns zlib's status.
inline int InitGzipDeflate(z_stream* pStream) {
    *pStream = z_stream();
    return deflateInit2(pStream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
}

}  // namespace qdbench

#endif
