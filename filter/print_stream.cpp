// The printer functions of the job loop (job start, page start, page data,
// job end) and their table: each joins the PJL text, the page header, the
// line encoder and the output stream in the order the printer reads them.
#include "print_stream.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "line_encoder.h"
#include "output_stream.h"
#include "page_header.h"
#include "pjl_header.h"

namespace {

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
int RepeatPending(OutputStream* pStream, PendingRecord* pPending) {
    PendingRecord& p = *pPending;
    if (p.abRecord[0] != 254) {
        ++p.abRecord[0];
        return 0;
    }
    p.abRecord[0] = 255;
    p.bPending = false;
    return WriteSpoolData(pStream, p.abRecord, p.nLength);
}

// Merges a new record with the pending one; returns 0, or 1 when a write to
// the spool file failed.
int MergeRecord(OutputStream* pStream, PendingRecord* pPending, const uint8_t* pRecord,
                size_t nLength) {
    PendingRecord& p = *pPending;
    if (p.bPending && p.nLength == nLength && memcmp(p.abRecord + 1, pRecord + 1, nLength - 1) == 0)
        return RepeatPending(pStream, pPending);
    if (p.bPending && WriteSpoolData(pStream, p.abRecord, p.nLength) != 0) return 1;
    memcpy(p.abRecord, pRecord, nLength);
    p.nLength = nLength;
    p.bPending = true;
    return 0;
}

// Merges a line whose pixels equal those of the line merged just before: its
// record would be the same as that line's, which the pending buffer still
// holds even when a full record of 256 lines has just been written out.
int MergeRepeatedLine(OutputStream* pStream, PendingRecord* pPending) {
    PendingRecord& p = *pPending;
    if (p.bPending) return RepeatPending(pStream, pPending);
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
    DropSpoolPage(pState->pStream);
    --pState->pEngineParams->nPagesWritten;
}

}  // namespace

int16_t StartJob(JobOptions* pOptions, PageState* pState) {
    WritePjlHeader(pState->pStream, pOptions);
    // Every page is read as one band.
    pState->nBandLines = pOptions->nPageHeight;
    pState->pEngineParams->nSpoolFileNo = 0;
    pState->pEngineParams->nPagesWritten = 0;
    InitOutputStream(pState->pStream);
    return 0;
}

int16_t StartPage(JobOptions* pOptions, PageState* pState) {
    OutputStream* pStream = pState->pStream;
    const int nSpool = BeginPageSpool(pStream, pState);
    // A failed output ends the job; without a spool file only the page is
    // left out. Either was reported.
    if (nSpool == kSpoolOutputFailed) return 1;
    if (nSpool != 0) return 0;
    if (IsBlankPage(pOptions, pState)) return 0;

    ++pState->pEngineParams->nPagesWritten;
    uint8_t abHeader[kPageHeaderBytes];
    BuildPageHeader(pOptions, abHeader);
    // A failed write shows when the spool file is closed after the page data.
    WriteSpoolData(pStream, abHeader, kPageHeaderBytes);
    return 0;
}

int16_t WritePageData(JobOptions* pOptions, PageState* pState) {
    OutputStream* pStream = pState->pStream;
    // Left out at page start: no spool file to write to.
    if (!HasSpoolFile(pStream)) return 0;
    if (pState->bBlankPage == 1 && IsBlankPage(pOptions, pState)) {
        CloseSpoolFile(pStream);
        return 0;
    }

    const JobOptions& o = *pOptions;
    const uint8_t* pBand = pState->pBandBuffer;
    // The driver refuses other geometry; a page that still has it cannot be
    // coded and is left out rather than sent with too few lines.
    if (!pBand || o.nPageWidth <= 0 || o.nPageWidth > kMaxLinePixels || o.nPageHeight <= 0 ||
        o.nBytesPerLine != 3 * static_cast<int32_t>(o.nPageWidth)) {
        SettleOutputStream(pStream);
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
            if (MergeRepeatedLine(pStream, &pending) != 0) break;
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
            SettleOutputStream(pStream);
            fprintf(stderr, "ERROR: Insufficient memory to code the page; page left out\n");
            LeaveOutPage(pState);
            return 0;
        }
        if (MergeRecord(pStream, &pending, encoder.pbOutBuf, static_cast<size_t>(nLength)) != 0)
            break;
    }
    if (pending.bPending) WriteSpoolData(pStream, pending.abRecord, pending.nLength);
    // A failed write leaves the page out (reported by the close).
    if (CloseSpoolFile(pStream) != 0) --pState->pEngineParams->nPagesWritten;
    return 0;
}

int EndJob(PageState* pState) {
    OutputStream* pStream = pState->pStream;
    if (FinishOutputStream(pStream, pState)) WritePjlFooter(pStream);
    FlushOutputStream(pStream);
    return OutputStreamFailed(pStream) ? 1 : 0;
}

const FunctionTable kPwgPrinterFunctions = {StartJob, EndJob, StartPage, nullptr, WritePageData};
