// Decoder of pwgfilter's print jobs: PJL framing, the gzip member, PWG
// raster page headers and line records. Pure: bytes in, structures out.
// Every check names the byte offset where the input went wrong, and no input
// makes it allocate more than its limits or more than the data can hold.
#ifndef PWGDECODE_H
#define PWGDECODE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pwgdecode {

constexpr size_t kPageHeaderBytes = 1796;
// Upper bounds of one decode, far above any job the filter writes.
constexpr size_t kMaxRasterBytes = size_t{512} << 20;  // decompressed stream
constexpr size_t kMaxPixelBytes = size_t{512} << 20;   // pixels of all pages

}  // namespace pwgdecode

struct PwgPage {
    std::array<uint8_t, 1796> header{};
    uint32_t Field(size_t offset) const;  // big-endian u32 at offset
    uint32_t width = 0, height = 0, bitsPerPixel = 0, bytesPerLine = 0;
    std::vector<uint8_t> pixels;  // height * bytesPerLine
    size_t streamOffset = 0;      // offset of the header in the decompressed stream
};

struct PwgJob {
    // Header lines after the UEL up to and including ENTER LANGUAGE, without '\n'.
    std::vector<std::string> pjlLines;
    std::string footer;  // bytes after the gzip member
    size_t gzipOffset = 0, gzipSize = 0;
    std::string raster;  // decompressed stream
    std::vector<PwgPage> pages;
};

struct DecodeError {
    size_t offset = 0;
    bool inRaster = false;  // offset is in the decompressed stream
    std::string message;
};

// "RaS2" followed by pages: page header and line records.
bool DecodeRaster(const uint8_t* data, size_t size, std::vector<PwgPage>* pages,
                  DecodeError* error);

// UEL, PJL lines, ENTER LANGUAGE=PWGRASTER, exactly one gzip member, the
// footer UEL [EOJ line] UEL "\n", then DecodeRaster of the member's content.
bool DecodeJob(const uint8_t* data, size_t size, PwgJob* job, DecodeError* error);

#endif
