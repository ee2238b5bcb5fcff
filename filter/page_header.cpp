// The blank-page test and the 1796-byte PWG raster page header.
#include "page_header.h"

#include <cstring>

#include "qdfiletool.h"

namespace {

// Field offsets of the PWG 5102.4 page header.
constexpr size_t kOffMediaType = 128;
constexpr size_t kOffResolutionX = 276;
constexpr size_t kOffResolutionY = 280;
constexpr size_t kOffPageSizeWidth = 352;
constexpr size_t kOffPageSizeLength = 356;
constexpr size_t kOffWidth = 372;
constexpr size_t kOffHeight = 376;
constexpr size_t kOffBitsPerColor = 384;
constexpr size_t kOffBitsPerPixel = 388;
constexpr size_t kOffBytesPerLine = 392;
constexpr size_t kOffColorSpace = 400;
constexpr size_t kOffNumColors = 420;

constexpr uint32_t kResolutionDpi = 600;
constexpr uint32_t kColorSpaceSGray = 18;
constexpr uint32_t kColorSpaceSrgb = 19;

void PutU32(uint8_t* pHeader, size_t nOffset, uint32_t nValue) {
    pHeader[nOffset] = static_cast<uint8_t>(nValue >> 24);
    pHeader[nOffset + 1] = static_cast<uint8_t>(nValue >> 16);
    pHeader[nOffset + 2] = static_cast<uint8_t>(nValue >> 8);
    pHeader[nOffset + 3] = static_cast<uint8_t>(nValue);
}

// The header fields are 32-bit; the job's values are sign-extended.
uint32_t Extend(int32_t nValue) { return static_cast<uint32_t>(nValue); }

}  // namespace

void BuildPageHeader(const JobOptions* pOptions, uint8_t* pHeader) {
    const JobOptions& o = *pOptions;
    const bool bGrey = o.nColorMode == 0;
    memset(pHeader, 0, kPageHeaderBytes);
    memcpy(pHeader, "PwgRaster", 9);
    memcpy(pHeader + kOffMediaType, "auto", 4);
    PutU32(pHeader, kOffResolutionX, kResolutionDpi);
    PutU32(pHeader, kOffResolutionY, kResolutionDpi);
    PutU32(pHeader, kOffPageSizeWidth, Extend(o.nPaperWidthPt));
    PutU32(pHeader, kOffPageSizeLength, Extend(o.nPaperHeightPt));
    PutU32(pHeader, kOffWidth, Extend(o.nPageWidth));
    PutU32(pHeader, kOffHeight, Extend(o.nPageHeight));
    PutU32(pHeader, kOffBitsPerColor, 8);
    PutU32(pHeader, kOffBitsPerPixel, bGrey ? 8 : 24);
    PutU32(pHeader, kOffBytesPerLine, bGrey ? Extend(o.nPageWidth) : Extend(o.nBytesPerLine));
    PutU32(pHeader, kOffColorSpace, bGrey ? kColorSpaceSGray : kColorSpaceSrgb);
    PutU32(pHeader, kOffNumColors, bGrey ? 1 : 3);
}

int16_t IsBlankPage(JobOptions* pOptions, PageState* pState) {
    const char* pszSkipBlank = GetCurrentRcValue("QDSkipBlank", &g_RcInfo);
    if (!pszSkipBlank) return 0;
    pState->bBlankPage = 0;
    if (strcmp(pszSkipBlank, "ON") != 0) return 0;

    // A page without pixels is never taken for blank.
    const uint8_t* pPixels = pState->pBandBuffer;
    if (!pPixels || pOptions->nPageHeight <= 0 || pOptions->nBytesPerLine <= 0) return 0;
    const size_t nBytes =
        static_cast<size_t>(pOptions->nPageHeight) * static_cast<size_t>(pOptions->nBytesPerLine);
    // Every byte is 0xFF when the first one is and each equals the next:
    // memcmp walks the page many bytes at a time.
    if (pPixels[0] != 0xFF || memcmp(pPixels, pPixels + 1, nBytes - 1) != 0) return 0;
    pState->bBlankPage = 1;
    return 1;
}
