// Feeds fuzzed job files to the job decoder. The first byte chooses how the
// rest is used: bit 0 set wraps it, as the raster stream, in a well-formed
// PJL frame and gzip member, so the raster checks behind the compression are
// reached too; bit 1 set repeats that job, as collated copies come; the
// other bits choose the pieces in which the stream decoder is fed.
//
// Properties: the stream decoder, fed in pieces, hands over exactly the jobs
// and pages the whole-file decoder finds and fails at the same byte with the
// same message; a file of one job decodes alike as one job and as jobs; a
// decoded page holds what its header says.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "pwgdecode.h"

namespace {

std::string Gzip(const uint8_t* pData, size_t nSize) {
    z_stream z;
    memset(&z, 0, sizeof z);
    FUZZ_CHECK(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) ==
               Z_OK);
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

uint64_t Hash(const std::vector<uint8_t>& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

// What the stream decoder hands over, in order, reduced to comparable facts.
class Recorder : public PwgStreamHandler {
public:
    void OnJobStart(const PwgJobFrame& job) override {
        FUZZ_CHECK(job.index == jobs.size());
        jobs.push_back(job);
        pageHashes.emplace_back();
    }
    void OnPage(const PwgJobFrame& job, PwgPage& page) override {
        FUZZ_CHECK(!jobs.empty() && job.index + 1 == jobs.size());
        FUZZ_CHECK(page.pixels.size() == static_cast<size_t>(page.height) * page.bytesPerLine);
        FUZZ_CHECK(page.streamEnd > page.streamOffset && page.streamEnd <= job.rasterBytes);
        FUZZ_CHECK(page.lineRecords >= 1 && page.lineRecords <= page.height);
        pageHashes.back().push_back(Hash(page.pixels));
    }
    void OnJobEnd(const PwgJobFrame& job) override {
        FUZZ_CHECK(job.index + 1 == jobs.size() && job.pages == pageHashes.back().size());
        jobs.back() = job;
        ++ended;
    }
    std::vector<PwgJobFrame> jobs;
    std::vector<std::vector<uint64_t>> pageHashes;
    size_t ended = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    if (nSize < 1) return 0;
    const uint8_t mode = pData[0];
    std::string data;
    if (mode & 1)
        data = WrapJob(pData + 1, nSize - 1);
    else
        data.assign(reinterpret_cast<const char*>(pData + 1), nSize - 1);
    if (mode & 2) data += data;
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());

    std::vector<PwgJob> jobs;
    DecodeError error;
    const bool ok = DecodeJobs(bytes, data.size(), &jobs, &error);
    FUZZ_CHECK(ok || !error.message.empty());

    // The same file in pieces of 1 to 64 bytes, or of 1000 and more, with
    // the limits of the whole-file decoder, which keeps every page.
    Recorder recorder;
    PwgDecodeLimits limits;
    limits.rasterBytes = pwgdecode::kMaxRasterBytes;
    limits.pixelBytes = pwgdecode::kMaxPixelBytes;
    PwgStreamDecoder decoder(&recorder, limits);
    const size_t step = mode >> 2;
    const size_t piece = step < 32 ? step * 2 + 1 : step * 1000;
    bool streamed = true;
    for (size_t pos = 0; streamed && pos < data.size(); pos += piece)
        streamed = decoder.Feed(bytes + pos, std::min(piece, data.size() - pos));
    streamed = streamed && decoder.Finish();
    FUZZ_CHECK(streamed == ok);
    if (!ok) {
        FUZZ_CHECK(decoder.error().offset == error.offset);
        FUZZ_CHECK(decoder.error().inRaster == error.inRaster);
        FUZZ_CHECK(decoder.error().message == error.message);
    }
    FUZZ_CHECK(recorder.ended == decoder.completeJobs());
    if (ok) FUZZ_CHECK(recorder.jobs.size() == jobs.size() && decoder.fileBytes() == data.size());
    // Every page the whole-file decoder kept came from the stream in order.
    size_t pages = 0;
    for (size_t j = 0; j < jobs.size() && j < recorder.jobs.size(); ++j) {
        FUZZ_CHECK(jobs[j].pjlLines == recorder.jobs[j].pjlLines);
        FUZZ_CHECK(jobs[j].pages.size() == recorder.pageHashes[j].size());
        for (size_t p = 0; p < jobs[j].pages.size(); ++p) {
            const PwgPage& page = jobs[j].pages[p];
            FUZZ_CHECK(Hash(page.pixels) == recorder.pageHashes[j][p]);
            FUZZ_CHECK(page.bitsPerPixel == 8 || page.bitsPerPixel == 24);
            FUZZ_CHECK(page.bytesPerLine == page.width * (page.bitsPerPixel / 8));
            FUZZ_CHECK(page.streamOffset < jobs[j].raster.size());
            ++pages;
        }
        if (j < decoder.completeJobs()) {
            FUZZ_CHECK(jobs[j].footer == recorder.jobs[j].footer);
            FUZZ_CHECK(jobs[j].gzipOffset + jobs[j].gzipSize <= data.size());
            FUZZ_CHECK(jobs[j].raster.size() == recorder.jobs[j].rasterBytes);
        }
    }
    FUZZ_CHECK(pages == decoder.completePages());

    // A file of one job decodes alike as exactly one job.
    PwgJob job;
    DecodeError oneError;
    const bool one = DecodeJob(bytes, data.size(), &job, &oneError);
    FUZZ_CHECK(one == (ok && jobs.size() == 1));
    if (one) FUZZ_CHECK(job.pages.size() == jobs[0].pages.size() && job.footer == jobs[0].footer);
    return 0;
}
