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

// The records go to the spool file. A failed write is kept by the stream,
// which then only counts the bytes, and is reported when the file is
// closed: the page is coded to its end, so the message can say how much
// room it needed.

// The pending record stands for one more line; one record stands for at
// most 256 lines, so a full one is written out.
void RepeatPending(OutputStream* pStream, PendingRecord* pPending) {
    PendingRecord& p = *pPending;
    if (p.abRecord[0] != 254) {
        ++p.abRecord[0];
        return;
    }
    p.abRecord[0] = 255;
    p.bPending = false;
    WriteSpoolData(pStream, p.abRecord, p.nLength);
}

// Merges a new record with the pending one.
void MergeRecord(OutputStream* pStream, PendingRecord* pPending, const uint8_t* pRecord,
                 size_t nLength) {
    PendingRecord& p = *pPending;
    if (p.bPending && p.nLength == nLength && memcmp(p.abRecord + 1, pRecord + 1, nLength - 1) == 0)
        return RepeatPending(pStream, pPending);
    if (p.bPending) WriteSpoolData(pStream, p.abRecord, p.nLength);
    memcpy(p.abRecord, pRecord, nLength);
    p.nLength = nLength;
    p.bPending = true;
}

// Merges a line whose pixels equal those of the line merged just before: its
// record would be the same as that line's, which the pending buffer still
// holds even when a full record of 256 lines has just been written out.
void MergeRepeatedLine(OutputStream* pStream, PendingRecord* pPending) {
    PendingRecord& p = *pPending;
    if (p.bPending) return RepeatPending(pStream, pPending);
    p.abRecord[0] = 0;
    p.bPending = true;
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
    LeaveOutSpoolPage(pState->pStream);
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
    // Either ends the job; both were reported.
    if (nSpool == kSpoolOutputFailed) return 1;
    if (nSpool == kSpoolFailed) return kPageLost;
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
    if (pState->bBlankPage == 1 && IsBlankPage(pOptions, pState))
        return CloseSpoolFile(pStream) == 0 ? 0 : kPageLost;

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
            MergeRepeatedLine(pStream, &pending);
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
        MergeRecord(pStream, &pending, encoder.pbOutBuf, static_cast<size_t>(nLength));
    }
    if (pending.bPending) WriteSpoolData(pStream, pending.abRecord, pending.nLength);
    // A failed write leaves the page out and ends the job (reported by the
    // close).
    if (CloseSpoolFile(pStream) == 0) return 0;
    --pState->pEngineParams->nPagesWritten;
    return kPageLost;
}

int EndJob(PageState* pState) {
    OutputStream* pStream = pState->pStream;
    if (FinishOutputStream(pStream, pState)) WritePjlFooter(pStream);
    FlushOutputStream(pStream);
    if (OutputStreamFailed(pStream)) return 1;
    return OutputStreamLostPage(pStream) ? kPageLost : 0;
}

const FunctionTable kPwgPrinterFunctions = {StartJob, EndJob, StartPage, nullptr, WritePageData};
