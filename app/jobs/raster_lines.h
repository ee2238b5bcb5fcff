// Raster lines as PAPPL hands them over, made into the RGB lines of a PPM
// page of the paper's raster size.
#ifndef QD_RASTER_LINES_H
#define QD_RASTER_LINES_H

#include <cstddef>
#include <cstdint>
#include <string>

enum class LineFormat {
    kRgb8,    // 24 bits, RGB or sRGB
    kGray8,   // 8 bits, white 255 (W, sGray)
    kBlack8,  // 8 bits, black 255 (K)
    kGray1,   // 1 bit, white 1
    kBlack1,  // 1 bit, black 1
    kUnsupported,
};

// The format of lines with these bits per pixel and CUPS colour space.
LineFormat LineFormatOf(unsigned bitsPerPixel, unsigned colorSpace);

// Writes outWidth RGB pixels to pOut from a line of inWidth pixels: the
// left part of a wider line, a narrower one padded with white.
void LineToRgb(LineFormat format, const uint8_t* pIn, uint32_t inWidth, uint8_t* pOut,
               uint32_t outWidth);

// "P6\n<width> <height>\n255\n"
std::string PpmHeader(uint32_t width, uint32_t height);

#endif
