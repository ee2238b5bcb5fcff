// Decodes what a print queue wrote and lists it for the CUPS queue test:
// "pjl <line>" for every PJL header line of the first job, then per page
// "page <job>.<n> <width>x<height> <colour|grey> colours=<k> sum=<hash>",
// then "jobs <count>" and "pages <count>". The hash does not change when a
// page is turned by 180 degrees (as pwgfilter turns long-edge back sides),
// so a page printed on both sides of a sheet shows as one hash twice.
// colours counts distinct pixel values up to 100000. Exits 1 with the
// decoder's reason when the file is not a sequence of complete jobs.

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_set>
#include <vector>

#include "job_file.h"

namespace {

constexpr size_t kColourCountLimit = 100000;

uint64_t Fnv(const uint8_t* p, size_t n, size_t step, bool reverse) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; i += step) {
        const size_t at = reverse ? n - step - i : i;
        for (size_t k = 0; k < step; ++k) {
            h ^= p[at + k];
            h *= 1099511628211ull;
        }
    }
    return h;
}

void ReportPage(size_t job, size_t n, const PwgPage& page) {
    const size_t bytesPerPixel = page.bitsPerPixel / 8 ? page.bitsPerPixel / 8 : 1;
    const uint8_t* p = page.pixels.data();
    const size_t size = page.pixels.size() - page.pixels.size() % bytesPerPixel;
    bool colour = false;
    std::unordered_set<uint32_t> colours;
    for (size_t i = 0; i < size; i += bytesPerPixel) {
        uint32_t value = 0;
        for (size_t k = 0; k < bytesPerPixel; ++k) value = value << 8 | p[i + k];
        if (bytesPerPixel == 3 && (p[i] != p[i + 1] || p[i + 1] != p[i + 2])) colour = true;
        if (colours.size() < kColourCountLimit) colours.insert(value);
    }
    const uint64_t a = Fnv(p, size, bytesPerPixel, false), b = Fnv(p, size, bytesPerPixel, true);
    printf("page %zu.%zu %ux%u %s colours=%zu sum=%016llx\n", job, n,
           static_cast<unsigned>(page.width), static_cast<unsigned>(page.height),
           colour ? "colour" : "grey", colours.size(),
           static_cast<unsigned long long>(a < b ? a : b));
}

// Reports the first job's PJL lines and every page as the decoder reads
// them, so collated copies never hold more than one page of pixels.
class JobReporter : public PwgStreamHandler {
public:
    void OnJobStart(const PwgJobFrame& job) override {
        if (job.index == 0)
            for (const std::string& line : job.pjlLines) printf("pjl %s\n", line.c_str());
    }
    void OnPage(const PwgJobFrame& job, PwgPage& page) override {
        ReportPage(job.index + 1, job.pages, page);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <printer output>\n", argv[0]);
        return 2;
    }
    // Collated copies come as one complete job each.
    JobReporter reporter;
    PwgStreamDecoder decoder(&reporter);
    if (!FeedJobFile(argv[1], &decoder)) return 1;
    printf("jobs %zu\npages %llu\n", decoder.completeJobs(),
           static_cast<unsigned long long>(decoder.completePages()));
    return 0;
}
