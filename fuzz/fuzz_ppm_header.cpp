// Feeds arbitrary bytes to the PPM header reader, one header after the
// other as the job loop asks for them. Every call must consume at least one
// byte or report the end, and never read past the stream.
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "ppm_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    if (nSize == 0) return 0;
    // A copy, since the stream is opened over writable memory.
    std::string data(reinterpret_cast<const char*>(pData), nSize);
    FILE* pStream = fmemopen(&data[0], nSize, "rb");
    FUZZ_CHECK(pStream != nullptr);

    long nBefore = 0;
    for (;;) {
        const int nResult = ReadPpmHeader(pStream);
        FUZZ_CHECK(nResult == 0 || nResult == 1 || nResult == -1);
        const long nAfter = ftell(pStream);
        FUZZ_CHECK(nAfter >= nBefore && nAfter <= static_cast<long>(nSize));
        if (nResult == 1) FUZZ_CHECK(nAfter == nBefore);
        if (nResult != 0) break;
        // A header takes at least "P6", three numbers and four separators.
        FUZZ_CHECK(nAfter - nBefore >= 9);
        // The job loop reads the pixels; skip one byte so headers can follow
        // one another in a short input.
        if (getc(pStream) == EOF) break;
        nBefore = ftell(pStream);
    }
    fclose(pStream);
    return 0;
}
