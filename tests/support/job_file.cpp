/*
 * Passes a file to the decoder in pieces of up to 1 MiB, so memory use does not grow with the
 * file, and reports why a job failed.
 */
#include "job_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "qd_resources.h"

bool FeedJobFile(const char* pszPath, PwgStreamDecoder* pDecoder) {
    UniqueFile pFile(fopen(pszPath, "rb"));
    if (!pFile) {
        fprintf(stderr, "cannot open %s: %s\n", pszPath, strerror(errno));
        return false;
    }
    std::vector<uint8_t> buffer(1u << 20);
    bool ok = true;
    size_t n;
    // A refused piece ends the loop, and ok then keeps Finish from being called.
    while (ok && (n = fread(buffer.data(), 1, buffer.size(), pFile.get())) > 0)
        ok = pDecoder->Feed(buffer.data(), n);
    if (ferror(pFile.get())) {
        fprintf(stderr, "cannot read %s\n", pszPath);
        return false;
    }
    if (ok && pDecoder->Finish()) return true;
    const DecodeError& error = pDecoder->error();
    // The index counts from zero, so the first job prints as 1.
    fprintf(stderr, "job %zu is not complete: %s at %llu%s\n", pDecoder->job().index + 1,
            error.message.c_str(), static_cast<unsigned long long>(error.offset),
            error.inRaster ? " of its raster stream" : "");
    return false;
}
