// Settings library shared by pwgfilter and rcsetup: the table of print
// parameters, the rc file, error messages and the debug log.
//
// Rules for every function below unless it says otherwise:
// - Texts are NUL-terminated; pointer arguments must not be null.
// - Nothing is allocated: returned texts point into the built-in table (or
//   into the caller's buffer) and stay valid for the whole process; the
//   caller never frees them.
// - Indexes are parameter indexes (ParamIndex, 0 to kParamCount - 1). Only
//   GetParamType checks its index; the others trust the caller.
// - Single-threaded: g_RcInfo and the debug log stream are process-global
//   and unlocked.
#ifndef QDFILETOOL_H
#define QDFILETOOL_H

#include <cstdint>
#include <cstdio>

// Root under which every printer's data lives (<root>/<printer>/inf/...).
// Its one source is the CMake setting QD_PRINTERS_ROOT, so tests, demos and
// packages relocate it for every program at once.
#ifndef QD_PRINTERS_ROOT
#error "QD_PRINTERS_ROOT comes from the build (CMake's QD_PRINTERS_ROOT)"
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
    kKindFuncList = 0,   // list parameter governed by the function list
    kKindNumeric = 1,    // numeric parameter governed by the function list
    kKindLanguage = 2,   // list parameter outside the function list
    kKindOutOfList = 3,  // QDSkipBlank, and any index out of range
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

// The one table of the process, holding the built-in contents at start:
// empty printer name, the first item current (Fine for QDResolution),
// Copies 1, other numbers 0, ranges 0..0, and no item available except
// those of QDSkipBlank and Language. Static data; never freed.
extern RcInfo g_RcInfo;

// Puts g_RcInfo back to its built-in contents (tests run many cases in
// one process).
void ResetRcInfo();

// The two classes of rows, fixed by index: list rows 0-3, 5-12, 19-21;
// numeric rows 4, 13-18. False for any index outside them.
bool IsListParam(int index);
bool IsNumericParam(int index);

// Kind of the row at index as the function list reader needs it
// (ParamKind): 0 list row governed by the function list, 1 numeric row,
// 2 Language, 3 QDSkipBlank and any index outside the table.
// Precondition: pRcInfo is not null (an assertion, kept in release builds).
int32_t GetParamType(int32_t index, const RcInfo* pRcInfo);

// Inner value (the code pwgfilter turns into PJL) of the current item of
// the list row at index. Precondition: the row has a current item
// (0 <= nIndex < nItemCount); otherwise the program stops through an
// assertion, also in release builds. A numeric row (nIndex -1) takes that
// path too.
uint16_t GetPjpInnerValue(int32_t index, const RcInfo* pRcInfo);

// rc value of the current item of the row named pszName (exact,
// case-sensitive), searching in table order. Null when no row has that name,
// the row is numeric or it has no current item.
const char* GetCurrentRcValue(const char* pszName, const RcInfo* pRcInfo);

// Makes the item whose rc value equals pszText (exact, case-sensitive) the
// current item of the list row at index. check 0: any item; check non-zero:
// only an item whose nAvailable flag is exactly 1. Returns 0 when set; -1
// when no item has that rc value (or the row has no items), nIndex left as
// it was; -2 when the item is not available, and nIndex becomes -1 (the
// caller must not write the table then). Prints nothing.
int SetSelectionParam(int32_t index, const char* pszText, RcInfo* pRcInfo, int check);

// Sets nValue of the numeric row at index from the decimal number in
// pszText, read as strtol reads base 10 (no digits give 0) and clamped to
// 32 bits. check 0: the low 16 bits are stored whatever the number; check
// non-zero: a number outside nMin..nMax returns -3 and leaves nValue alone.
// Returns 0 when set. Prints nothing (its trace point discards).
int SetNumericalParam(int32_t index, const char* pszText, RcInfo* pRcInfo, int check);

// Index of the first row of g_RcInfo (the global, not an argument) whose
// rcsetup option equals pszOption exactly; -1 when none does. Language has
// no option and never matches.
int32_t GetParamIndexByOption(const char* pszOption);

// rcsetup option of the row at index in the built-in table (such as "-md"),
// or null for a row without one (Language) and any index outside the table.
// Reads no global, so any thread may call it.
const char* GetParamOption(int32_t index);

// rc file and the line helpers shared with the function list reader.

// Reads one line into pszBuf (nSize bytes, at least 2) as fgets does and
// cuts it at its line feed. Returns pszBuf, or null at the end of the file
// or on a read error. A line longer than nSize - 1 characters comes back in
// pieces, each taken as a line of its own; a carriage return stays.
char* ReadLine(char* pszBuf, int nSize, FILE* pFile);

// Removes every blank and tab anywhere in pszLine, in place; returns
// pszLine. Other characters, carriage returns included, stay.
char* RemoveBlanks(char* pszLine);

// Splits a setting line at its first "=". Returns -2 when there is none
// (pszValue untouched). Otherwise copies the text after the "=" into
// pszValue (the caller's buffer of at least kLineBufSize bytes; a longer
// value is cut at kLineBufSize - 1 characters) and returns the index of the
// row of g_RcInfo (the global) whose name equals the text before the "=",
// or -1 when no row has that name.
int SplitNameValue(const char* pszLine, char* pszValue);

// Reads the rc file at pszPath into pRcInfo: the section line "[name]" sets
// szPrinterName, each "Name=value" line after it sets that row with the
// unchecked setters (values the function list would refuse are kept; an
// unknown name, a line without "=" or a value that is no rc value is passed
// over). Blanks and tabs anywhere are ignored; "#" lines and empty lines are
// comments. The table is not reset first: rows the file does not name keep
// their values. Returns 0; 1 after printing "Error: <path> :cannot open
// file !!" when the file cannot be opened; 5 after printing "Error: invalid
// printer name at rc-file !!" for a setting before the section line, a
// second section line, "[" alone or a name of 32 or more characters (rows
// set by earlier lines stay set). Messages go to standard error; the file
// is closed on every return.
int LoadRcFile(const char* pszPath, RcInfo* pRcInfo);

// Writes the table in the rc file's written form ("[name]", then one
// "Name=value" line per row in table order) to pFile and flushes it; the
// caller opened pFile and closes it. Returns 0, or -1 without writing
// anything when a list row has no current item, or -1 when a write or the
// flush failed (part of the table may then be in the stream). Prints
// nothing.
int WriteRcTable(FILE* pFile, const RcInfo* pRcInfo);

// A printer's files under the data root. Their names are fixed by the
// installed printers: <root>/<printer>/inf/ holds qd<printer>func,
// qd<printer>rc, paperinfo, ImagingArea and PaperDimension.
enum PrinterFile : int32_t {
    kPrinterInfDir = 0,          // <root>/<printer>/inf itself
    kPrinterFuncFile = 1,        // qd<printer>func
    kPrinterRcFile = 2,          // qd<printer>rc
    kPrinterPaperInfo = 3,       // paperinfo
    kPrinterImagingArea = 4,     // ImagingArea
    kPrinterPaperDimension = 5,  // PaperDimension
};

// Writes "<pszRoot>/<pszPrinter>/inf/<name of file>" (for kPrinterInfDir
// the directory alone) into pszBuf of nSize bytes. pszRoot null means the
// compiled-in QD_PRINTERS_ROOT. The name is used as it is: rcsetup and
// pwgfilter take whatever their program name or rc file says, and the
// hosts check it with IsPrinterName first. Returns 0; 1 when the path
// does not fit, and pszBuf then holds as much of it as fits (for the
// message). Prints nothing.
int BuildPrinterPath(char* pszBuf, size_t nSize, const char* pszRoot, const char* pszPrinter,
                     int32_t file);

// A printer name that a host may turn into a directory under the data root
// and a program name rcsetup_<printer>: 1 to 31 characters of ASCII
// letters, digits, '_', '-' and '.', not starting with '-' (an option) or
// '.' (so never "." or ".."); no '/', blank or other character.
bool IsPrinterName(const char* pszName);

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

// Prints the fixed message of code (1 to 12) on standard error, with
// pszText in it where the message has a place for one ("Error: %s :cannot
// open file !!"); pszText may be null, and codes 6, 7 and 8 expect one.
// Codes without a message (0, 13, 14, ...) print nothing. Returns code, so
// a failure path can end with `return ReportError(...)`.
unsigned ReportError(unsigned code, const char* pszText);

// Appends a printf-formatted text to the debug log at g_pszDebugLogPath and
// flushes it. The log is opened on first use (created mode 0666 less the
// umask; a link or anything but a regular file is refused) and kept open
// until the process ends; one that cannot be opened is tried again by the
// next call. Returns the count of characters written, or -1 when the log
// cannot be opened or written: then "\n!!! log file open error.!!! [<path>]\n"
// or "\n!!! log file write error.!!! [<path>]\n" has been printed on
// standard error. The process goes on, so its caller can clean up: the
// writer logs only the failure of a job, which then ends with status 1.
int WriteDebugLog(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

// Trace point: takes a printf format and its arguments, writes nothing
// anywhere and returns 0.
int DebugTrace(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

// Path of the debug log; fixed, but a test may point it elsewhere before the
// first WriteDebugLog. The text must outlive the process's last log write.
extern const char* g_pszDebugLogPath;

#endif
