// zfloor: the compressor floor. Takes a finished print job, inflates its gzip
// member to get the raster stream the filter produced, and times zlib
// compressing that stream with the print stream's settings in one call.
//
//   zfloor JOB RUNS
//
// Prints the median CPU seconds, the median wall seconds and the stream's
// length on one line.
#include "bench_zlib.h"
#include "qd_resources.h"

#include <time.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct InflateEnder {
    void operator()(z_stream* pStream) const { inflateEnd(pStream); }
};
struct DeflateEnder {
    void operator()(z_stream* pStream) const { deflateEnd(pStream); }
};

bool ReadWholeFile(const char* pszPath, std::vector<uint8_t>* pData) {
    UniqueFile pFile(std::fopen(pszPath, "rb"));
    if (!pFile) return false;
    uint8_t abBlock[1 << 16];
    size_t n;
    while ((n = std::fread(abBlock, 1, sizeof abBlock, pFile.get())) > 0)
        pData->insert(pData->end(), abBlock, abBlock + n);
    return !std::ferror(pFile.get());
}

// The job's gzip member starts at the first gzip magic after the PJL header
// (which is plain text) and runs to the end of the deflate stream.
bool InflateMember(const std::vector<uint8_t>& job, std::vector<uint8_t>* pStream) {
    static const uint8_t kMagic[] = {0x1f, 0x8b, 0x08};
    const auto itMember = std::search(job.begin(), job.end(), kMagic, kMagic + 3);
    if (itMember == job.end()) return false;
    z_stream stream = z_stream();
    if (inflateInit2(&stream, 31) != Z_OK) return false;
    std::unique_ptr<z_stream, InflateEnder> pGuard(&stream);
    const size_t nOffset = static_cast<size_t>(itMember - job.begin());
    stream.next_in = const_cast<Bytef*>(job.data() + nOffset);
    stream.avail_in = static_cast<uInt>(std::min<size_t>(job.size() - nOffset, UINT_MAX));
    const size_t kChunk = 16u << 20;
    for (;;) {
        const size_t nOld = pStream->size();
        pStream->resize(nOld + kChunk);
        stream.next_out = pStream->data() + nOld;
        stream.avail_out = static_cast<uInt>(kChunk);
        const int nResult = inflate(&stream, Z_NO_FLUSH);
        pStream->resize(nOld + kChunk - stream.avail_out);
        if (nResult == Z_STREAM_END) return true;
        if (nResult != Z_OK) return false;
    }
}

double Seconds(clockid_t clock) {
    timespec ts;
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const long nRuns = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 0;
    if (nRuns < 1 || nRuns > 100) {
        std::fprintf(stderr, "usage: zfloor JOB RUNS\n");
        return 2;
    }
    std::vector<uint8_t> raster;
    {
        std::vector<uint8_t> job;
        if (!ReadWholeFile(argv[1], &job) || !InflateMember(job, &raster)) {
            std::fprintf(stderr, "zfloor: no complete gzip member in %s\n", argv[1]);
            return 1;
        }
    }
    if (raster.size() > UINT_MAX) {
        std::fprintf(stderr, "zfloor: stream too long for one deflate call\n");
        return 1;
    }

    std::vector<uint8_t> out;
    std::vector<double> cpu, wall;
    for (long r = 0; r < nRuns; ++r) {
        z_stream sizing;
        if (qdbench::InitGzipDeflate(&sizing) != Z_OK) return 1;
        out.assign(deflateBound(&sizing, static_cast<uLong>(raster.size())),
                   0);  // touched before timing
        deflateEnd(&sizing);

        const double c0 = Seconds(CLOCK_PROCESS_CPUTIME_ID), w0 = Seconds(CLOCK_MONOTONIC);
        z_stream stream;
        if (qdbench::InitGzipDeflate(&stream) != Z_OK) return 1;
        std::unique_ptr<z_stream, DeflateEnder> pGuard(&stream);
        stream.next_in = raster.data();
        stream.avail_in = static_cast<uInt>(raster.size());
        stream.next_out = out.data();
        stream.avail_out = static_cast<uInt>(out.size());
        const int nResult = deflate(&stream, Z_FINISH);
        pGuard.reset();
        const double c1 = Seconds(CLOCK_PROCESS_CPUTIME_ID), w1 = Seconds(CLOCK_MONOTONIC);
        if (nResult != Z_STREAM_END) {
            std::fprintf(stderr, "zfloor: deflate did not finish in one call\n");
            return 1;
        }
        cpu.push_back(c1 - c0);
        wall.push_back(w1 - w0);
    }
    std::printf("%.6f %.6f %zu\n", Median(cpu), Median(wall), raster.size());
    return 0;
}
