// Records shared by the driver (entry, PPM input, job loop) and the print
// stream writer (PJL header, page header, line encoding, gzip stream).
#ifndef PWGFILTER_H
#define PWGFILTER_H

#include <cstdint>
#include <cstdio>

#include "paper_info.h"  // kMaxLinePixels, the widest line the writer carries

// Settings of one job, filled once by the entry and read by every stage.
struct JobOptions {
    FILE* pInputFile;
    const char* pszPaperInfoPath;
    const char* pszRcPath;
    int16_t nMediaType;
    int16_t nResolution;
    int16_t nPaperSize;
    int16_t nPaperWidthPt;
    int16_t nPaperHeightPt;
    int16_t nPageWidth;
    int16_t nPageHeight;
    int32_t nBytesPerLine;
    int16_t nInputSlot;
    int16_t nCopies;
    int16_t nColorMode;
    int16_t nCollate;
    int16_t nColorMatching;
    int16_t nEnhanceBlack;
    int16_t nImproveOutput;
    int16_t nBrightness;
    int16_t nContrast;
    int16_t nRedKey;
    int16_t nGreenKey;
    int16_t nBlueKey;
    int16_t nDuplex;
    int16_t nTonerSave;
    int16_t nGray;
};

// The print stream of a job (output_stream.h), opened by the host.
struct OutputStream;

// Page counters shared by the printer functions.
struct EngineParams {
    int32_t nSpoolFileNo;
    int32_t nPagesWritten;
};

struct PageState {
    int16_t nBandLines;
    EngineParams* pEngineParams;
    uint16_t bBlankPage;
    // The band in hand (nBandLines lines of nBytesPerLine bytes), owned by
    // the job loop; valid only while a band is being printed.
    const uint8_t* pBandBuffer;
    // The stream the printer functions write the job to, set by the job
    // loop.
    OutputStream* pStream;
    // The page of the document in hand, from 1, for messages; set by the
    // job loop.
    int32_t nPageNumber;
};

// What the page start, the page data and the job end return when a page
// did not reach the stream whole (reported): a page whose spool file failed
// is never sent, and the job ends without it and without the pages after
// it; the job end returns it when a page was left out or cut short.
constexpr int16_t kPageLost = 2;

struct FunctionTable {
    int16_t (*pfnStartJob)(JobOptions*, PageState*);
    int (*pfnEndJob)(PageState*);
    int16_t (*pfnStartPage)(JobOptions*, PageState*);
    int16_t (*pfnEndPage)(JobOptions*, PageState*);
    int16_t (*pfnPageData)(JobOptions*, PageState*);
};

#endif
