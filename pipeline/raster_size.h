// The raster size of a paper, from the printer's paper-information file.
#ifndef QD_RASTER_SIZE_H
#define QD_RASTER_SIZE_H

#include <cstdint>
#include <string>

struct RasterSize {
    int32_t width = 0;   // pixels per line at 600 dpi
    int32_t height = 0;  // lines per page
};

// Looks the paper up the way pwgfilter does: after the four words of the
// first line come entries of a name and two numbers, and the first entry
// whose name begins with "<paper>:" applies. Returns 0, or 1 when no entry
// applies or the file is malformed before one does; sizes outside 1 to
// 32767 count as malformed.
int FindRasterSize(const std::string& paperInfo, const std::string& paper, RasterSize* pSize);

#endif
