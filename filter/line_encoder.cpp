// Raster line encoding and grey conversion: bytes in, bytes out.
#include "line_encoder.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kMinOutBufBytes = 65536;
constexpr size_t kMaxGroupPixels = 128;

// Whole pixels as one integer, so runs are found with one compare per pixel.
template <int kPixelBytes>
inline uint32_t LoadPixel(const uint8_t* p) {
    if (kPixelBytes == 1) return p[0];
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16;
}

// Number of leading bytes of p that equal the bytes nStride further on, at
// most nMax. Eight bytes are compared at a time: a run of equal pixels is
// exactly a stretch where the line equals itself shifted by one pixel.
inline size_t EqualPrefix(const uint8_t* p, size_t nStride, size_t nMax) {
    size_t k = 0;
    for (; k + 8 <= nMax; k += 8) {
        uint64_t nHere, nThere;
        memcpy(&nHere, p + k, 8);
        memcpy(&nThere, p + k + nStride, 8);
        if (nHere != nThere) {
            while (p[k] == p[k + nStride]) ++k;
            return k;
        }
    }
    while (k < nMax && p[k] == p[k + nStride]) ++k;
    return k;
}

// Codes nPixels pixels after the repeat byte at pOut[0]; returns the record
// length. pOut holds at least 1 + nPixels * kPixelBytes + ceil(nPixels / 128).
template <int kPixelBytes>
size_t EncodePixels(const uint8_t* pLine, size_t nPixels, uint8_t* pOut) {
    uint8_t* pDst = pOut;
    *pDst++ = 0;
    size_t i = 0;
    while (i < nPixels) {
        const uint8_t* pPixel = pLine + i * kPixelBytes;
        if (i + 1 == nPixels) {
            *pDst++ = 0;
            memcpy(pDst, pPixel, kPixelBytes);
            pDst += kPixelBytes;
            break;
        }
        const size_t nLimit = nPixels - i < kMaxGroupPixels ? nPixels : i + kMaxGroupPixels;
        uint32_t nCurrent = LoadPixel<kPixelBytes>(pPixel);
        uint32_t nNext = LoadPixel<kPixelBytes>(pPixel + kPixelBytes);
        if (nCurrent == nNext) {
            // A run: count equal pixels up to 128.
            const size_t nEqualBytes =
                EqualPrefix(pPixel, kPixelBytes, (nLimit - i - 1) * kPixelBytes);
            const size_t j = i + 1 + nEqualBytes / kPixelBytes;
            *pDst++ = static_cast<uint8_t>(j - i - 1);
            memcpy(pDst, pPixel, kPixelBytes);
            pDst += kPixelBytes;
            i = j;
            continue;
        }
        // A literal group: it ends before a pixel that equals its successor
        // (that pixel opens the next run), at 128 pixels, or takes the last
        // pixel of the line.
        size_t j = i + 1;
        while (j < nLimit) {
            if (j + 1 == nPixels) {
                ++j;
                break;
            }
            nCurrent = nNext;
            nNext = LoadPixel<kPixelBytes>(pLine + (j + 1) * kPixelBytes);
            if (nCurrent == nNext) break;
            ++j;
        }
        const size_t nCount = j - i;
        *pDst++ = static_cast<uint8_t>(1 - nCount);
        memcpy(pDst, pPixel, nCount * kPixelBytes);
        pDst += nCount * kPixelBytes;
        i = j;
    }
    return static_cast<size_t>(pDst - pOut);
}

}  // namespace

int EncodeLine(LineEncoder* pEncoder, const uint8_t* pLine) {
    LineEncoder& e = *pEncoder;
    if (e.nLineBytes < 0 || (e.nPixelBytes != 1 && e.nPixelBytes != 3) ||
        e.nLineBytes % e.nPixelBytes != 0 || e.nLineBytes > INT_MAX / 2)
        return -1;
    const size_t nPixels = static_cast<size_t>(e.nLineBytes / e.nPixelBytes);
    // Worst case: every group a single pixel or 128 different ones.
    const size_t nWorst = 1 + static_cast<size_t>(e.nLineBytes) + (nPixels + 127) / kMaxGroupPixels;
    size_t nNeed = 2 * static_cast<size_t>(e.nLineBytes);
    if (nNeed < kMinOutBufBytes) nNeed = kMinOutBufBytes;
    if (nNeed < nWorst) nNeed = nWorst;
    if (nNeed > INT_MAX) return -1;
    if (!e.pbOutBuf || e.nOutBufSize < static_cast<int>(nNeed)) {
        ReleaseEncoderBuffer(pEncoder);
        e.pbOutBuf = static_cast<uint8_t*>(malloc(nNeed));
        if (!e.pbOutBuf) return -1;
        e.nOutBufSize = static_cast<int>(nNeed);
    }
    const size_t nLength = e.nPixelBytes == 3 ? EncodePixels<3>(pLine, nPixels, e.pbOutBuf)
                                              : EncodePixels<1>(pLine, nPixels, e.pbOutBuf);
    return static_cast<int>(nLength);
}

void ReleaseEncoderBuffer(LineEncoder* pEncoder) {
    free(pEncoder->pbOutBuf);
    pEncoder->pbOutBuf = nullptr;
    pEncoder->nOutBufSize = 0;
}

void ConvertToGray(uint8_t* pGray, const uint8_t* pRgb, int16_t nPixels) {
    // The 53-bit significands of the doubles 0.3, 0.59 and 0.11 on the common
    // scale 2^56: the sum is exact and stays below 2^64.
    constexpr uint64_t kRed = 4 * 0x13333333333333ULL;
    constexpr uint64_t kGreen = 8 * 0x12E147AE147AE1ULL;
    constexpr uint64_t kBlue = 0x1C28F5C28F5C29ULL;
    for (int16_t i = 0; i < nPixels; ++i, pRgb += 3)
        pGray[i] =
            static_cast<uint8_t>((pRgb[0] * kRed + pRgb[1] * kGreen + pRgb[2] * kBlue) >> 56);
}
