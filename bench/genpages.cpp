// genpages: writes reproducible benchmark pages as binary PPM (P6).
//
//   genpages text|chart|photo|doc OUTPUT [-w WIDTH] [-h HEIGHT] [-s SEED] [-n PAGES]
//
// A page kind writes one page; doc writes a document of mixed kinds
// (20 pages unless -n says otherwise), each page drawn from its own seed.
#include "page_gen.h"
#include "qd_resources.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Returns 2 so that callers can end with "return Usage()"; failures to create or write the output
// give 1 instead.
int Usage() {
    std::fprintf(
        stderr,
        "usage: genpages text|chart|photo|doc OUTPUT [-w WIDTH] [-h HEIGHT] [-s SEED] [-n PAGES]\n");
    return 2;
}

// Accepts a string only if it is a number to its last character: "12x" and "" are refused. strtol
// clamps a number too large for long, and the range test then rejects it. *pnValue changes only on
// success.
bool ParseInt(const char* psz, long nMin, long nMax, long* pnValue) {
    char* pEnd = nullptr;
    const long n = std::strtol(psz, &pEnd, 10);
    if (pEnd == psz || *pEnd != '\0' || n < nMin || n > nMax) return false;
    *pnValue = n;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const std::string kindName = argv[1];
    const char* pszOutput = argv[2];
    long nWidth = qdbench::kA4Width, nHeight = qdbench::kA4Height, nSeed = 1,
         nPages = qdbench::kDocPages;
    // Options come in pairs of flag and value, hence the step of 2; a flag without a value is a
    // usage error.
    for (int i = 3; i < argc; i += 2) {
        if (i + 1 >= argc) return Usage();
        long* pn = std::strcmp(argv[i], "-w") == 0   ? &nWidth
                   : std::strcmp(argv[i], "-h") == 0 ? &nHeight
                   : std::strcmp(argv[i], "-s") == 0 ? &nSeed
                   : std::strcmp(argv[i], "-n") == 0 ? &nPages
                                                     : nullptr;
        // One range serves all four options. It also keeps the 32-bit products in the renderers
        // small: 255 * 32767 is 8355585.
        if (!pn || !ParseInt(argv[i + 1], 1, 32767, pn)) return Usage();
    }

    const bool bDoc = kindName == "doc";
    qdbench::PageKind kind = qdbench::PageKind::kText;
    if (!bDoc && !qdbench::ParsePageKind(kindName, &kind)) return Usage();
    // A single kind ignores -n.
    if (!bDoc) nPages = 1;

    const int32_t w = static_cast<int32_t>(nWidth), h = static_cast<int32_t>(nHeight);
    const size_t nBytes = qdbench::PageBytes(w, h);
    // One buffer serves all pages, so RenderPage has to set every byte of it each time.
    std::vector<uint8_t> page(nBytes);
    UniqueFile pOut(std::fopen(pszOutput, "wb"));
    if (!pOut) {
        std::fprintf(stderr, "genpages: cannot create %s\n", pszOutput);
        return 1;
    }
    const std::string header = qdbench::PpmHeader(w, h);
    for (long n = 0; n < nPages; ++n) {
        const int32_t nPage = static_cast<int32_t>(n);
        if (bDoc) kind = qdbench::DocPageKind(nPage);
        // Page n uses seed nSeed + n: with -s 100, page 3 is the photo that "photo -s 103" draws
        // at the same size.
        qdbench::RenderPage(kind, static_cast<uint64_t>(nSeed) + static_cast<uint64_t>(n), w, h,
                            page.data());
        // Every page carries its own header, so a document is simply several PPM images in a row.
        if (std::fwrite(header.data(), 1, header.size(), pOut.get()) != header.size() ||
            std::fwrite(page.data(), 1, nBytes, pOut.get()) != nBytes) {
            std::fprintf(stderr, "genpages: cannot write %s\n", pszOutput);
            return 1;
        }
    }
    // Checked because buffered bytes may only reach the file here; release() prevents a second
    // close.
    if (std::fclose(pOut.release()) != 0) {
        std::fprintf(stderr, "genpages: cannot write %s\n", pszOutput);
        return 1;
    }
    return 0;
}
