// The paper-information file: the raster size of each paper in pixels. One
// lookup for pwgfilter and for the CUPS wrapper, which sizes Ghostscript's
// pages from it, so both take the same entry or both refuse the file.
// Also the one reader of an ImagingArea or PaperDimension line, for
// pwgfilter and the Printer Application, so the application offers no
// paper whose line the filter would refuse.
#ifndef QD_PAPER_INFO_H
#define QD_PAPER_INFO_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "qdfiletool.h"

// The raster sizes pwgfilter can carry: its line buffers end at
// kMaxLinePixels, and the page height is a 16-bit line count.
constexpr int32_t kMaxLinePixels = 7200;
constexpr int32_t kMaxPageLines = INT16_MAX;

// The rc value of the current PageSize item; "" when there is none.
const char* PaperName(const RcInfo* pRcInfo);

// A word or line applies to the paper when it begins with the paper's name
// immediately followed by a colon; what follows is not examined.
bool AppliesToPaper(const char* pszWord, const char* pszPaper, size_t nPaperLen);

enum PaperInfoStatus {
    kPaperInfoFound = 0,
    // A header of fewer than four words, a word over its limit, or an entry
    // read before the paper's that is not a word and two integers. The file
    // is a stream of words, so after such an entry no later one can be
    // found with certainty.
    kPaperInfoMalformed = 1,
    // The paper's entry gives a size outside 1..kMaxLinePixels by
    // 1..kMaxPageLines; the size is still returned, for the message.
    kPaperInfoOutOfRange = 2,
    kPaperInfoNotFound = 3,
};

// The paper's entry as read; a size is in range only with kPaperInfoFound.
struct PaperRaster {
    long long nWidth;   // pixels per line at 600 dpi
    long long nHeight;  // lines per page
};

// Reads the file from its start: four header words, then entries of a name
// and two numbers; the first entry that applies to pszPaper wins. Entries
// for other papers are checked for their form only, not their numbers.
// Reports nothing; allocates nothing. Returns a PaperInfoStatus.
int FindPaperRaster(FILE* pFile, const char* pszPaper, PaperRaster* pRaster);

// The ImagingArea and PaperDimension files: lines of a word
// "<rc value>:<label>" and numbers in points (4 resp. 2).
constexpr size_t kPaperWordMax = 255;
constexpr size_t kPaperNumbersMax = 4;

struct PaperLine {
    char szRcValue[kPaperWordMax + 1];  // the word before its first colon
    char szLabel[kPaperWordMax + 1];    // the word after it
    long long anNumbers[kPaperNumbersMax];
};

// Reads one line (line feed cut off) holding nCount numbers, 1 to
// kPaperNumbersMax. The line is well formed when it begins with a word of
// at most kPaperWordMax characters that holds a colon, followed by nCount
// integers as scanf's %lld reads them (optional sign, decimal digits, a
// value beyond 64 bits saturated), each after any white space; what follows
// the last number is not examined. A line that begins with white space is
// not well formed: it applies to no paper. Returns true and fills *pLine
// for a well-formed line, false otherwise. Reports nothing; allocates
// nothing.
bool ParsePaperLine(const char* pszLine, size_t nCount, PaperLine* pLine);

#endif
