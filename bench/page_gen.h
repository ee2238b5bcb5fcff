// Reproducible test pages for the benchmark: RGB rasters drawn with integer
// arithmetic only, so every platform draws the same bytes for the same seed.
#ifndef PAGE_GEN_H
#define PAGE_GEN_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace qdbench {

enum class PageKind {
    kText,   // black glyph-like marks on white, about 10 % coverage
    kChart,  // flat colour blocks and gradients
    kPhoto,  // smooth content with noise, so runs of equal pixels are rare
};

// A4 at 600 dpi.
constexpr int32_t kA4Width = 4958;
constexpr int32_t kA4Height = 7017;

// Pages of the mixed document.
constexpr int32_t kDocPages = 20;

// Kind of page n (from 0) of the mixed document: mostly text, with a chart
// and a photo in every five pages.
PageKind DocPageKind(int32_t nPage);

const char* PageKindName(PageKind kind);

// Parses "text", "chart" or "photo"; false for anything else.
bool ParsePageKind(const std::string& name, PageKind* pKind);

// Bytes of one RGB page, or 0 when the size is not positive or does not fit.
size_t PageBytes(int32_t nWidth, int32_t nHeight);

// Draws a page of nWidth x nHeight RGB pixels into pPixels, which holds
// PageBytes(nWidth, nHeight) bytes.
void RenderPage(PageKind kind, uint64_t nSeed, int32_t nWidth, int32_t nHeight, uint8_t* pPixels);

// The binary PPM header of such a page.
std::string PpmHeader(int32_t nWidth, int32_t nHeight);

}  // namespace qdbench

#endif
