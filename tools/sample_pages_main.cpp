// qdsamplepages: writes the demo document (colour chart, text page, blank
// page) as binary PPM pages to standard output, for machines without
// Ghostscript.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sample_pages.h"

namespace {

// Accepts a decimal number from 1 to limit with nothing after it, and leaves *value alone on
// failure. The limit is tested before the narrowing cast; a number too big for strtoul comes back
// as its maximum and is refused too.
bool ParseSide(const char* text, uint32_t limit, uint32_t* value) {
    char* end = nullptr;
    unsigned long v = strtoul(text, &end, 10);
    if (end == text || *end != '\0' || v == 0 || v > limit) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t width = 0, height = 0;
    if (argc != 3 || !ParseSide(argv[1], qdsample::kMaxPageWidth, &width) ||
        !ParseSide(argv[2], qdsample::kMaxPageHeight, &height)) {
        fprintf(stderr, "usage: qdsamplepages WIDTH HEIGHT > pages.ppm (at most %u x %u pixels)\n",
                static_cast<unsigned>(qdsample::kMaxPageWidth),
                static_cast<unsigned>(qdsample::kMaxPageHeight));
        return 2;
    }
    std::vector<uint8_t> pixels;
    for (qdsample::PageKind kind :
         {qdsample::PageKind::kColorChart, qdsample::PageKind::kText, qdsample::PageKind::kBlank}) {
        // The result can be ignored because ParseSide has already enforced the same limits.
        qdsample::RenderPage(kind, width, height, &pixels);
        // Every page gets its own header, so the output is three complete PPM images in a row.
        printf("P6\n%u %u\n255\n", static_cast<unsigned>(width), static_cast<unsigned>(height));
        fwrite(pixels.data(), 1, pixels.size(), stdout);
    }
    // Output is buffered, so a write error may surface only at the flush; ferror also catches
    // failures of the unchecked calls above.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "qdsamplepages: cannot write the pages\n");
        return 1;
    }
    return 0;
}
