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
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pwgdecode.h"

namespace {

// A job starts with the exit sequence and an empty PJL line; the footer's
// exit sequence is followed by the EOJ line or another exit sequence, so
// this never matches inside the framing of a job.
const std::string kJobStart = "\x1b%-12345X@PJL \n";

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

void PrintJob(const PwgJob& job) {
    for (const std::string& line : job.pjlLines) printf("pjl %s\n", line.c_str());
    for (size_t i = 0; i < job.pages.size(); ++i) {
        const PwgPage& page = job.pages[i];
        const PageFacts facts = Examine(page);
        printf("page %zu %ux%u %s %s mark ", i + 1, static_cast<unsigned>(page.width),
               static_cast<unsigned>(page.height), page.bitsPerPixel == 24 ? "sRGB" : "sGray",
               facts.colour ? "colour" : "neutral");
        if (facts.marked)
            printf("%.3f %.3f\n", facts.markX, facts.markY);
        else
            printf("none\n");
    }
    printf("pages %zu\n", job.pages.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <device output>\n", argv[0]);
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    if (!file.good() && !file.eof()) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    if (data.compare(0, kJobStart.size(), kJobStart) != 0) {
        fprintf(stderr, "%s does not start with a PJL job\n", argv[1]);
        return 1;
    }
    size_t nJobs = 0;
    for (size_t start = 0; start < data.size();) {
        size_t end = data.find(kJobStart, start + 1);
        if (end == std::string::npos) end = data.size();
        PwgJob job;
        DecodeError error;
        ++nJobs;
        printf("job %zu\n", nJobs);
        if (!DecodeJob(reinterpret_cast<const uint8_t*>(data.data() + start), end - start, &job,
                       &error)) {
            fprintf(stderr, "job %zu is not complete: %s at %zu%s\n", nJobs, error.message.c_str(),
                    start + error.offset, error.inRaster ? " of its raster stream" : "");
            return 1;
        }
        PrintJob(job);
        start = end;
    }
    printf("jobs %zu\n", nJobs);
    return 0;
}
