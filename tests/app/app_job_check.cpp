// Decodes what the Printer Application wrote to a device and lists what a
// printer would see, for the end-to-end tests: each PJL job in the file
// ("job <n>", its "pjl <line>" header lines, "page ..." lines, "pages <n>"),
// then "jobs <n>". A page line reads
//   page <n> <width>x<height> <sGray|sRGB> <colour|neutral> mark <x> <y>
// where colour means some pixel is clearly not grey, and mark is the centre
// of the page's black pixels as fractions of its width and height ("none"
// when it has none), which tells which page of a document it is and whether
// it was turned. Exits 1 with the decoder's reason when a job is incomplete.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "job_file.h"

namespace {

// Pixels darker than this in every channel are the test documents' marks;
// a chroma above kChroma is colour, well above JPEG and dithering noise.
constexpr unsigned kBlack = 80;
constexpr unsigned kChroma = 48;

struct PageFacts {
    bool colour = false;
    bool marked = false;
    double markX = 0, markY = 0;
};

PageFacts Examine(const PwgPage& page) {
    PageFacts facts;
    const uint32_t channels = page.bitsPerPixel / 8;
    double sumX = 0, sumY = 0;
    uint64_t count = 0;
    for (uint32_t y = 0; y < page.height; ++y) {
        const uint8_t* line = page.pixels.data() + static_cast<size_t>(y) * page.bytesPerLine;
        for (uint32_t x = 0; x < page.width; ++x) {
            const uint8_t* p = line + static_cast<size_t>(x) * channels;
            unsigned lo = p[0], hi = p[0];
            for (uint32_t c = 1; c < channels; ++c) {
                lo = p[c] < lo ? p[c] : lo;
                hi = p[c] > hi ? p[c] : hi;
            }
            if (hi - lo > kChroma) facts.colour = true;
            if (hi < kBlack) {
                sumX += x;
                sumY += y;
                ++count;
            }
        }
    }
    if (count > 0) {
        facts.marked = true;
        facts.markX = (sumX / static_cast<double>(count) + 0.5) / page.width;
        facts.markY = (sumY / static_cast<double>(count) + 0.5) / page.height;
    }
    return facts;
}

// Prints each job as the decoder reads it, so a file of several jobs never
// holds more than one page of pixels.
class JobPrinter : public PwgStreamHandler {
public:
    void OnJobStart(const PwgJobFrame& job) override {
        printf("job %zu\n", job.index + 1);
        for (const std::string& line : job.pjlLines) printf("pjl %s\n", line.c_str());
    }
    void OnPage(const PwgJobFrame& job, PwgPage& page) override {
        const PageFacts facts = Examine(page);
        printf("page %zu %ux%u %s %s mark ", job.pages, static_cast<unsigned>(page.width),
               static_cast<unsigned>(page.height), page.bitsPerPixel == 24 ? "sRGB" : "sGray",
               facts.colour ? "colour" : "neutral");
        if (facts.marked)
            printf("%.3f %.3f\n", facts.markX, facts.markY);
        else
            printf("none\n");
    }
    void OnJobEnd(const PwgJobFrame& job) override { printf("pages %zu\n", job.pages); }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <device output>\n", argv[0]);
        return 2;
    }
    JobPrinter printer;
    PwgStreamDecoder decoder(&printer);
    if (!FeedJobFile(argv[1], &decoder)) return 1;
    printf("jobs %zu\n", decoder.completeJobs());
    return 0;
}
