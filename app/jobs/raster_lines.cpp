// Raster line conversion to RGB.

#include "raster_lines.h"

#include <cstring>

namespace {

// CUPS colour spaces (cups_cspace_t) that may reach the driver.
constexpr unsigned kCsW = 0, kCsRgb = 1, kCsK = 3, kCsSw = 18, kCsSrgb = 19;

}  // namespace

// Depth alone does not settle polarity: 8 bits in colour space 3 (K) means 255 is black, in 0 or
// 18 it means white. StartPage fails the job on kUnsupported.
LineFormat LineFormatOf(unsigned bitsPerPixel, unsigned colorSpace) {
    const bool white = colorSpace == kCsW || colorSpace == kCsSw;
    if (bitsPerPixel == 24 && (colorSpace == kCsRgb || colorSpace == kCsSrgb))
        return LineFormat::kRgb8;
    if (bitsPerPixel == 8 && white) return LineFormat::kGray8;
    if (bitsPerPixel == 8 && colorSpace == kCsK) return LineFormat::kBlack8;
    if (bitsPerPixel == 1 && white) return LineFormat::kGray1;
    if (bitsPerPixel == 1 && colorSpace == kCsK) return LineFormat::kBlack1;
    return LineFormat::kUnsupported;
}

void LineToRgb(LineFormat format, const uint8_t* pIn, uint32_t inWidth, uint8_t* pOut,
               uint32_t outWidth) {
    // Bounds both the read from pIn and the write to pOut.
    const uint32_t width = inWidth < outWidth ? inWidth : outWidth;
    switch (format) {
    case LineFormat::kRgb8:
        memcpy(pOut, pIn, static_cast<size_t>(width) * 3);
        break;
    case LineFormat::kGray8:
    case LineFormat::kBlack8: {
        // XOR with 0xff inverts K samples, so 0 (no ink) becomes 255; grey passes unchanged.
        const uint8_t flip = format == LineFormat::kBlack8 ? 0xff : 0x00;
        for (uint32_t x = 0; x < width; ++x) {
            const uint8_t v = static_cast<uint8_t>(pIn[x] ^ flip);
            pOut[3 * x] = pOut[3 * x + 1] = pOut[3 * x + 2] = v;
        }
        break;
    }
    case LineFormat::kGray1:
    case LineFormat::kBlack1: {
        const bool blackIsOne = format == LineFormat::kBlack1;
        for (uint32_t x = 0; x < width; ++x) {
            // The leftmost pixel is the top bit: x = 10 reads byte 1, shifted right by 5.
            const bool bit = (pIn[x / 8] >> (7 - x % 8)) & 1;
            const uint8_t v = bit != blackIsOne ? 0xff : 0x00;
            pOut[3 * x] = pOut[3 * x + 1] = pOut[3 * x + 2] = v;
        }
        break;
    }
    case LineFormat::kUnsupported:
        memset(pOut, 0xff, static_cast<size_t>(outWidth) * 3);
        return;
    }
    // The output block is reused, so unfilled pixels would show old data. With 100 pixels in and
    // 120 out, 60 bytes are set from offset 300.
    if (width < outWidth)
        memset(pOut + 3 * static_cast<size_t>(width), 0xff,
               static_cast<size_t>(outWidth - width) * 3);
}

// Maximum 255 means one byte per sample, so exactly width * height * 3 bytes must follow; EndPage
// pads short pages.
std::string PpmHeader(uint32_t width, uint32_t height) {
    return "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
}
