// The raster size of a paper, from the printer's paper-information file.
#ifndef QD_RASTER_SIZE_H
#define QD_RASTER_SIZE_H

#include <cstdint>
#include <string>

struct RasterSize {
    int32_t width = 0;   // pixels per line at 600 dpi
    int32_t height = 0;  // lines per page
};

// The file's content looked up with pwgfilter's own lookup (FindPaperRaster),
// so the wrapper sizes pages exactly as pwgfilter will print them. Returns
// 0, or 1 when pwgfilter would refuse the file for this paper.
int FindRasterSize(const std::string& paperInfo, const std::string& paper, RasterSize* pSize);

#endif
