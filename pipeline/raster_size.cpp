// Paper-information lookup for the Ghostscript page size.

#include "raster_size.h"

#include "paper_info.h"
#include "qd_resources.h"

int FindRasterSize(const std::string& paperInfo, const std::string& paper, RasterSize* pSize) {
    // An empty file has no header; fmemopen refuses a zero size.
    if (paperInfo.empty()) return 1;
    UniqueFile pFile(fmemopen(const_cast<char*>(paperInfo.data()), paperInfo.size(), "r"));
    PaperRaster raster;
    if (!pFile || FindPaperRaster(pFile.get(), paper.c_str(), &raster) != kPaperInfoFound) return 1;
    pSize->width = static_cast<int32_t>(raster.nWidth);
    pSize->height = static_cast<int32_t>(raster.nHeight);
    return 0;
}
