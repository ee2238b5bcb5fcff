// Entry of pwgfilter: command line, job settings from the rc file, and the
// geometry of the selected paper. Every failure here is reported before a
// single byte reaches standard output.

#include "filter_entry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "job_loop.h"
#include "output_stream.h"
#include "paper_info.h"
#include "qd_resources.h"

namespace {

constexpr size_t kGeometryPathSize = 256;

// Finds the first line of the file that applies to the paper. Returns true
// with the line in szLine, false when no line applies.
bool FindPaperLine(FILE* pFile, const char* pszPaper, size_t nPaperLen,
                   char (&szLine)[kLineBufSize]) {
    while (ReadLine(szLine, kLineBufSize, pFile)) {
        if (AppliesToPaper(szLine, pszPaper, nPaperLen)) return true;
    }
    return false;
}

// Standard input, output and error must be open before any other file is:
// a file opened while one of them is closed takes its number, and the job or
// the messages would then be written into a spool or copy file. A closed one
// gets /dev/null; returns false when that was standard output, which leaves
// the job nowhere to go.
bool OpenStandardDescriptors() {
    bool bOutputOpen = true;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lower numbers are open by now, so /dev/null takes this one.
        if (open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd) return false;
        if (fd == STDOUT_FILENO) bOutputOpen = false;
    }
    return bOutputOpen;
}

int16_t InnerValue(int index, const RcInfo* pRcInfo) {
    return static_cast<int16_t>(GetPjpInnerValue(index, pRcInfo));
}

}  // namespace

int ParseCommandLine(int argc, char** argv, JobOptions* pOptions) {
    pOptions->pInputFile = stdin;
    pOptions->pszPaperInfoPath = nullptr;
    pOptions->pszRcPath = nullptr;
    if (argc < 2) return static_cast<int>(ReportError(kErrInvalidOption, nullptr));

    UniqueFile pInput;
    for (int i = 1; i < argc; ++i) {
        const char* pszArg = argv[i];
        const bool bPaperInfo = strcmp(pszArg, "-pi") == 0;
        if (bPaperInfo || strcmp(pszArg, "-rc") == 0) {
            // A missing path leaves the option unset, which the end reports.
            const char* pszPath = i + 1 < argc ? argv[i + 1] : nullptr;
            (bPaperInfo ? pOptions->pszPaperInfoPath : pOptions->pszRcPath) = pszPath;
            ++i;
            continue;
        }
        if (pInput) return static_cast<int>(ReportError(kErrInvalidOption, pszArg));
        pInput.reset(fopen(pszArg, "rb"));
        if (!pInput) return static_cast<int>(ReportError(kErrOpenFile, pszArg));
    }
    if (!pOptions->pszPaperInfoPath || !pOptions->pszRcPath)
        return static_cast<int>(ReportError(kErrInvalidOption, nullptr));

    if (pInput) pOptions->pInputFile = pInput.release();
    return 0;
}

int LoadJobSettings(JobOptions* pOptions) {
    RcInfo* pRcInfo = &g_RcInfo;
    int nStatus = LoadRcFile(pOptions->pszRcPath, pRcInfo);
    if (nStatus != 0) return nStatus;

    const ParamInfo* pTable = pRcInfo->pParamTable;
    pOptions->nMediaType = InnerValue(kMediaType, pRcInfo);
    pOptions->nResolution = InnerValue(kQDResolution, pRcInfo);
    pOptions->nPaperSize = InnerValue(kPageSize, pRcInfo);
    pOptions->nInputSlot = InnerValue(kInputSlot, pRcInfo);
    pOptions->nCopies = pTable[kCopies].nValue;
    pOptions->nColorMode = InnerValue(kQDMonoColor, pRcInfo);
    pOptions->nCollate = InnerValue(kCollate, pRcInfo);
    pOptions->nColorMatching = InnerValue(kQDColorMatching, pRcInfo);
    pOptions->nEnhanceBlack = InnerValue(kQDEnhanceBlkPrt, pRcInfo);
    pOptions->nImproveOutput = InnerValue(kQDImproveOutput, pRcInfo);
    pOptions->nBrightness = pTable[kBrightness].nValue;
    pOptions->nContrast = pTable[kContrast].nValue;
    pOptions->nRedKey = pTable[kRedKey].nValue;
    pOptions->nGreenKey = pTable[kGreenKey].nValue;
    pOptions->nBlueKey = pTable[kBlueKey].nValue;
    pOptions->nDuplex = InnerValue(kQDDuplex, pRcInfo);
    pOptions->nTonerSave = InnerValue(kTonerSaveMode, pRcInfo);
    pOptions->nGray = InnerValue(kQDGray, pRcInfo);

    nStatus = ReadPaperInfo(pOptions->pszPaperInfoPath, pOptions);
    if (nStatus != 0) return nStatus;
    nStatus = ReadPaperGeometry(pOptions, pRcInfo);
    if (nStatus != 0) return nStatus;

    pOptions->nBytesPerLine = static_cast<int32_t>(pOptions->nPageWidth) * 3;
    return 0;
}

int ReadPaperInfo(const char* pszPath, JobOptions* pOptions) {
    const char* pszPaper = PaperName(&g_RcInfo);
    UniqueFile pFile(fopen(pszPath, "r"));
    if (!pFile) return static_cast<int>(ReportError(kErrOpenFile, pszPath));

    PaperRaster raster;
    switch (FindPaperRaster(pFile.get(), pszPaper, &raster)) {
    case kPaperInfoFound:
        pOptions->nPageWidth = static_cast<int16_t>(raster.nWidth);
        pOptions->nPageHeight = static_cast<int16_t>(raster.nHeight);
        return 0;
    case kPaperInfoOutOfRange:
        fprintf(stderr,
                "ERROR: Paper %s: raster size %lld x %lld pixels is out of range "
                "(width 1 to %d, height 1 to %d)\n",
                pszPaper, raster.nWidth, raster.nHeight, static_cast<int>(kMaxLinePixels),
                static_cast<int>(kMaxPageLines));
        return kErrPaperInfoFormat;
    case kPaperInfoNotFound:
        return static_cast<int>(ReportError(kErrPaperInfoMissing, pszPaper));
    default:
        return static_cast<int>(ReportError(kErrPaperInfoFormat, pszPaper));
    }
}

int ReadPaperGeometry(JobOptions* pOptions, RcInfo* pRcInfo) {
    const char* pszPaper = PaperName(pRcInfo);
    const size_t nPaperLen = strlen(pszPaper);
    char szAreaPath[kGeometryPathSize];
    char szDimensionPath[kGeometryPathSize];
    // A path that does not fit is reported as the file it would have named.
    if (BuildPrinterPath(szAreaPath, kGeometryPathSize, nullptr, pRcInfo->szPrinterName,
                         kPrinterImagingArea) != 0)
        return static_cast<int>(ReportError(kErrOpenFile, szAreaPath));
    if (BuildPrinterPath(szDimensionPath, kGeometryPathSize, nullptr, pRcInfo->szPrinterName,
                         kPrinterPaperDimension) != 0)
        return static_cast<int>(ReportError(kErrOpenFile, szDimensionPath));

    char szLine[kLineBufSize];
    PaperLine line;
    bool bAreaFound = false;
    {
        UniqueFile pFile(fopen(szAreaPath, "r"));
        if (!pFile) return static_cast<int>(ReportError(kErrOpenFile, szAreaPath));
        if (FindPaperLine(pFile.get(), pszPaper, nPaperLen, szLine)) {
            // The printable area is only checked for its form.
            if (!ParsePaperLine(szLine, 4, &line))
                return static_cast<int>(ReportError(kErrImagingAreaFormat, nullptr));
            bAreaFound = true;
        }
    }

    UniqueFile pFile(fopen(szDimensionPath, "r"));
    if (!pFile) return static_cast<int>(ReportError(kErrOpenFile, szDimensionPath));
    if (FindPaperLine(pFile.get(), pszPaper, nPaperLen, szLine)) {
        if (!ParsePaperLine(szLine, 2, &line))
            return static_cast<int>(ReportError(kErrPaperDimensionFormat, nullptr));
        const long long nWidthPt = line.anNumbers[0];
        const long long nHeightPt = line.anNumbers[1];
        // The page header carries the size as a 16-bit number; a size
        // beyond it would reach the printer cut to some other size.
        if (nWidthPt < INT16_MIN || nWidthPt > INT16_MAX || nHeightPt < INT16_MIN ||
            nHeightPt > INT16_MAX) {
            fprintf(stderr,
                    "ERROR: Paper %s: paper size %lld x %lld points is out of range (%d to %d)\n",
                    pszPaper, nWidthPt, nHeightPt, INT16_MIN, INT16_MAX);
            return kErrPaperDimensionFormat;
        }
        pOptions->nPaperWidthPt = static_cast<int16_t>(nWidthPt);
        pOptions->nPaperHeightPt = static_cast<int16_t>(nHeightPt);
        return 0;
    }
    // Without a PaperDimension line the paper size stays 0; only a paper
    // that neither file knows is an error.
    if (!bAreaFound) return static_cast<int>(ReportError(kErrPaperInfoMissing, pszPaper));
    return 0;
}

int FilterMain(int argc, char** argv, const FunctionTable* pPrinterFunctions) {
    const bool bOutputOpen = OpenStandardDescriptors();
    setvbuf(stderr, nullptr, _IONBF, 0);
    if (!bOutputOpen) {
        fputs("ERROR: Standard output is closed; the print job cannot be written\n", stderr);
        return 1;
    }

    JobOptions options;
    memset(&options, 0, sizeof options);
    int nStatus = ParseCommandLine(argc, argv, &options);
    if (nStatus != 0) return nStatus;
    const UniqueFile pInputOwner(options.pInputFile != stdin ? options.pInputFile : nullptr);

    nStatus = LoadJobSettings(&options);
    if (nStatus != 0) return nStatus;
    const UniqueOutputStream pStream(OpenOutputStream(WriteToStdout, nullptr));
    if (!pStream) {
        fputs("ERROR: Insufficient memory!\n", stderr);
        return 1;
    }
    return RunJob(&options, pPrinterFunctions, pStream.get());
}
