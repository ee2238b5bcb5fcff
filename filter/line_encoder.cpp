// Raster line encoding: the pure line encoder and grey conversion, and the
// page-data entry that turns a page into line records in its spool file.
#include "line_encoder.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "output_stream.h"
#include "page_header.h"
#include "print_stream.h"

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

struct EncoderReleaser {
    void operator()(LineEncoder* pEncoder) const { ReleaseEncoderBuffer(pEncoder); }
};

// Every line the geometry check lets through codes into a pending record.
static_assert(1 + kMaxLinePixels * 3 + (kMaxLinePixels + 127) / 128 <= kMaxRecordBytes,
              "a record of the widest line must fit the pending record");

// The last record not yet written, so identical lines can share it.
struct PendingRecord {
    uint8_t abRecord[kMaxRecordBytes];
    size_t nLength = 0;
    bool bPending = false;
};

// The pending record stands for one more line; one record stands for at
// most 256 lines, so a full one is written out.
int RepeatPending(PendingRecord* pPending) {
    PendingRecord& p = *pPending;
    if (p.abRecord[0] != 254) {
        ++p.abRecord[0];
        return 0;
    }
    p.abRecord[0] = 255;
    p.bPending = false;
    return WriteSpoolData(p.abRecord, p.nLength);
}

// Merges a new record with the pending one; returns 0, or 1 when a write to
// the spool file failed.
int MergeRecord(PendingRecord* pPending, const uint8_t* pRecord, size_t nLength) {
    PendingRecord& p = *pPending;
    if (p.bPending && p.nLength == nLength &&
        memcmp(p.abRecord + 1, pRecord + 1, nLength - 1) == 0)
        return RepeatPending(pPending);
    if (p.bPending && WriteSpoolData(p.abRecord, p.nLength) != 0) return 1;
    memcpy(p.abRecord, pRecord, nLength);
    p.nLength = nLength;
    p.bPending = true;
    return 0;
}

// Merges a line whose pixels equal those of the line merged just before: its
// record would be the same as that line's, which the pending buffer still
// holds even when a full record of 256 lines has just been written out.
int MergeRepeatedLine(PendingRecord* pPending) {
    PendingRecord& p = *pPending;
    if (p.bPending) return RepeatPending(pPending);
    p.abRecord[0] = 0;
    p.bPending = true;
    return 0;
}

// Mirrors a line pixel by pixel, each pixel keeping its byte order.
void TurnLine(uint8_t* pTurned, const uint8_t* pLine, size_t nPixels) {
    const uint8_t* pSrc = pLine + (nPixels - 1) * 3;
    for (size_t i = 0; i < nPixels; ++i, pSrc -= 3, pTurned += 3) {
        pTurned[0] = pSrc[0];
        pTurned[1] = pSrc[1];
        pTurned[2] = pSrc[2];
    }
}

// The page leaves the stream: its spool file is deleted unread and it no
// longer counts among the printed pages, so duplex sides stay right.
void LeaveOutPage(PageState* pState) {
    DropSpoolPage();
    --pState->pEngineParams->nPagesWritten;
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
        pGray[i] = static_cast<uint8_t>((pRgb[0] * kRed + pRgb[1] * kGreen + pRgb[2] * kBlue) >> 56);
}

int16_t WritePageData(JobOptions* pOptions, PageState* pState) {
    // Left out at page start: no spool file to write to.
    if (!HasSpoolFile()) return 0;
    if (pState->bBlankPage == 1 && IsBlankPage(pOptions, pState)) {
        CloseSpoolFile();
        return 0;
    }

    const JobOptions& o = *pOptions;
    const uint8_t* pBand = pState->pBandBuffer;
    // The driver refuses other geometry; a page that still has it cannot be
    // coded and is left out rather than sent with too few lines.
    if (!pBand || o.nPageWidth <= 0 || o.nPageWidth > kMaxLinePixels || o.nPageHeight <= 0 ||
        o.nBytesPerLine != 3 * static_cast<int32_t>(o.nPageWidth)) {
        fprintf(stderr, "ERROR: Page of %d x %d pixels cannot be coded; page left out\n",
                static_cast<int>(o.nPageWidth), static_cast<int>(o.nPageHeight));
        LeaveOutPage(pState);
        return 0;
    }

    const bool bGrey = o.nColorMode == 0;
    const size_t nPixels = static_cast<size_t>(o.nPageWidth);
    const size_t nRgbBytes = static_cast<size_t>(o.nBytesPerLine);
    LineEncoder encoder = {bGrey ? o.nPageWidth : o.nBytesPerLine, bGrey ? 1 : 3, nullptr, 0};
    std::unique_ptr<LineEncoder, EncoderReleaser> encoderOwner(&encoder);
    PendingRecord pending;
    uint8_t abTurned[kMaxLinePixels * 3];
    uint8_t abGrey[kMaxLinePixels];

    // The back side of a long-edge sheet is turned by 180 degrees: lines
    // bottom up, pixels right to left.
    const bool bTurn = o.nDuplex == 2 && pState->pEngineParams->nPagesWritten % 2 == 0;
    const int32_t nLines = o.nPageHeight;
    const uint8_t* pPrevious = nullptr;
    for (int32_t k = 0; k < nLines; ++k) {
        const int32_t nRow = bTurn ? nLines - 1 - k : k;
        const uint8_t* pLine = pBand + static_cast<size_t>(nRow) * nRgbBytes;
        // Equal input lines give equal records: no need to turn, convert or
        // code the line again.
        if (pPrevious && memcmp(pLine, pPrevious, nRgbBytes) == 0) {
            if (MergeRepeatedLine(&pending) != 0) break;
            continue;
        }
        pPrevious = pLine;
        if (bTurn) {
            TurnLine(abTurned, pLine, nPixels);
            pLine = abTurned;
        }
        if (bGrey) {
            ConvertToGray(abGrey, pLine, o.nPageWidth);
            pLine = abGrey;
        }
        const int nLength = EncodeLine(&encoder, pLine);
        if (nLength < 0) {
            fprintf(stderr, "ERROR: Insufficient memory to code the page; page left out\n");
            LeaveOutPage(pState);
            return 0;
        }
        if (MergeRecord(&pending, encoder.pbOutBuf, static_cast<size_t>(nLength)) != 0) break;
    }
    if (pending.bPending) WriteSpoolData(pending.abRecord, pending.nLength);
    // A failed write leaves the page out (reported by the close).
    if (CloseSpoolFile() != 0) --pState->pEngineParams->nPagesWritten;
    return 0;
}
