// Settings library shared by pwgfilter and rcsetup: the table of print
// parameters, the rc file, error messages and the debug log.
#ifndef QDFILETOOL_H
#define QDFILETOOL_H

#include <cstdint>
#include <cstdio>

// Root under which every printer's data lives (<root>/<printer>/inf/...).
// Set at configure time so tests, demos and packages can relocate it.
#ifndef QD_PRINTERS_ROOT
#define QD_PRINTERS_ROOT "/opt/quandor/Printers"
#endif

constexpr int kParamCount = 22;
constexpr int kMaxItems = 30;
constexpr size_t kPrinterNameSize = 32;  // 31 characters and the NUL
constexpr int kLineBufSize = 1024;       // one ReadLine: 1023 characters
constexpr size_t kPathBufSize = 1025;    // paths and message texts

// Parameter indexes, in table order.
enum ParamIndex : int {
    kMediaType = 0,
    kPageSize = 1,
    kInputSlot = 2,
    kQDResolution = 3,
    kCopies = 4,
    kCollate = 5,
    kQDReverse = 6,
    kQDMonoColor = 7,
    kQDColorMatching = 8,
    kQDGray = 9,
    kQDEnhanceBlkPrt = 10,
    kTonerSaveMode = 11,
    kQDImproveOutput = 12,
    kBrightness = 13,
    kContrast = 14,
    kRedKey = 15,
    kGreenKey = 16,
    kBlueKey = 17,
    kSaturation = 18,
    kQDDuplex = 19,
    kQDSkipBlank = 20,
    kLanguage = 21,
};

// Parameter kinds as GetParamType reports them.
enum ParamKind : int32_t {
    kKindFuncList = 0,     // list parameter governed by the function list
    kKindNumeric = 1,      // numeric parameter governed by the function list
    kKindLanguage = 2,     // list parameter outside the function list
    kKindOutOfList = 3,    // QDSkipBlank, and any index out of range
};

struct ParamInfo {
    const char* pszName;
    const char* pszOption;  // nullptr: not settable from the command line
    int16_t nItemCount;
    const char* const* ppszDispName;
    const char* const* ppszRcValue;
    const uint16_t* pnInnerValue;
    int16_t nAvailable[kMaxItems];
    int16_t nMax;
    int16_t nMin;
    int16_t nValue;
    int16_t nIndex;  // current item, -1 for none
};

struct RcInfo {
    char szPrinterName[kPrinterNameSize];
    int32_t nParamCount;
    ParamInfo* pParamTable;
};

// The one table of the process, holding the built-in contents at start.
extern RcInfo g_RcInfo;

// Puts g_RcInfo back to its built-in contents (tests run many cases in
// one process).
void ResetRcInfo();

bool IsListParam(int index);
bool IsNumericParam(int index);

int32_t GetParamType(int32_t index, const RcInfo* pRcInfo);
uint16_t GetPjpInnerValue(int32_t index, const RcInfo* pRcInfo);
const char* GetCurrentRcValue(const char* pszName, const RcInfo* pRcInfo);
int SetSelectionParam(int32_t index, const char* pszText, RcInfo* pRcInfo, int check);
int SetNumericalParam(int32_t index, const char* pszText, RcInfo* pRcInfo, int check);
int32_t GetParamIndexByOption(const char* pszOption);

// rc file and the line helpers shared with the function list reader.
char* ReadLine(char* pszBuf, int nSize, FILE* pFile);
char* RemoveBlanks(char* pszLine);
int SplitNameValue(const char* pszLine, char* pszValue);
int LoadRcFile(const char* pszPath, RcInfo* pRcInfo);
// Writes the table in the rc file's written form; returns 0, or -1 when a
// write to the stream failed.
int WriteRcTable(FILE* pFile, const RcInfo* pRcInfo);

// Error codes with a message (1 to 12); others print nothing.
enum ErrorCode : unsigned {
    kErrOpenFile = 1,
    kErrInvalidOption = 2,
    kErrException = 3,
    kErrNoSection = 4,
    kErrPrinterName = 5,
    kErrPaperInfoFormat = 6,
    kErrPaperInfoMissing = 7,
    kErrModel = 8,
    kErrMemory = 9,
    kErrPrintPhase = 10,
    kErrProhibited = 11,
    kErrRange = 12,
    kErrImagingAreaFormat = 13,
    kErrPaperDimensionFormat = 14,
};

unsigned ReportError(unsigned code, const char* pszText);
int WriteDebugLog(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));
int DebugTrace(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

// Path of the debug log; fixed, but a test may point it elsewhere.
extern const char* g_pszDebugLogPath;

#endif
