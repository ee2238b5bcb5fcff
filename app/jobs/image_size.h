// The pixel size a PNG or JPEG file claims, read from its header before
// anything is decoded, and the limit a printable image keeps to.
#ifndef QD_IMAGE_SIZE_H
#define QD_IMAGE_SIZE_H

#include <cstddef>
#include <cstdint>

struct ImageSize {
    uint32_t width = 0;
    uint32_t height = 0;
};

// The size in a PNG's IHDR or a JPEG's first frame header; 0 on success,
// 1 when the bytes are neither or the header is cut short.
int ReadImageSize(const uint8_t* pData, size_t bytes, ImageSize* pSize);

// The largest image printed on a printer whose largest paper is this many
// pixels: each side at most twice the paper's longest side, at most twice
// its pixels in all.
bool ImageFitsPaper(const ImageSize& image, const ImageSize& paper);

#endif
