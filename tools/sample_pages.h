// Test pages for the demo and the round-trip tests: a colour chart, a text
// page and a blank page, rendered as 8-bit RGB at any raster size, so that
// a sample document can be made without Ghostscript.
#ifndef SAMPLE_PAGES_H
#define SAMPLE_PAGES_H

#include <cstdint>
#include <vector>

namespace qdsample {

enum class PageKind { kColorChart, kText, kBlank };

constexpr uint32_t kMaxPageWidth = 7200;    // widest line the filter takes
constexpr uint32_t kMaxPageHeight = 14400;  // 24 inches at 600 dpi

// Fills *pixels with width x height RGB pixels (3 bytes each, line after
// line). Returns 0, or 1 when a side is 0 or above its limit.
int RenderPage(PageKind kind, uint32_t width, uint32_t height, std::vector<uint8_t>* pixels);

}  // namespace qdsample

#endif
