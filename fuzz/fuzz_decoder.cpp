// Feeds fuzzed job files to the job decoder. Even first bytes pass the rest
// as a whole job file; odd ones wrap the rest, as the raster stream, in a
// well-formed PJL frame and gzip member, so the raster checks behind the
// compression are reached too. A decoded job must hold what its pages say.
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "pwgdecode.h"

namespace {

std::string Gzip(const uint8_t* pData, size_t nSize) {
    z_stream z;
    memset(&z, 0, sizeof z);
    FUZZ_CHECK(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) == Z_OK);
    std::string out(deflateBound(&z, static_cast<uLong>(nSize)) + 64, '\0');
    z.next_in = const_cast<Bytef*>(pData);
    z.avail_in = static_cast<uInt>(nSize);
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    FUZZ_CHECK(deflate(&z, Z_FINISH) == Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string WrapJob(const uint8_t* pRaster, size_t nSize) {
    static const char kUel[] = "\x1b%-12345X";
    std::string job = std::string(kUel) + "@PJL \n@PJL ENTER LANGUAGE=PWGRASTER\n";
    job += Gzip(pRaster, nSize);
    job += std::string(kUel) + kUel + "\n";
    return job;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    if (nSize < 1) return 0;
    std::string data;
    if (pData[0] & 1)
        data = WrapJob(pData + 1, nSize - 1);
    else
        data.assign(reinterpret_cast<const char*>(pData + 1), nSize - 1);

    PwgJob job;
    DecodeError error;
    if (!DecodeJob(reinterpret_cast<const uint8_t*>(data.data()), data.size(), &job, &error)) {
        FUZZ_CHECK(!error.message.empty());
        return 0;
    }
    FUZZ_CHECK(job.gzipOffset + job.gzipSize <= data.size());
    for (const PwgPage& page : job.pages) {
        FUZZ_CHECK(page.bitsPerPixel == 8 || page.bitsPerPixel == 24);
        FUZZ_CHECK(page.bytesPerLine == page.width * (page.bitsPerPixel / 8));
        FUZZ_CHECK(page.pixels.size() == static_cast<size_t>(page.height) * page.bytesPerLine);
        FUZZ_CHECK(page.streamOffset < job.raster.size());
    }
    return 0;
}
