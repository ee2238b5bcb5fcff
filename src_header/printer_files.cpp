// The fixed layout of a printer's files under the data root, and the rule
// for a printer name a host may use.

#include <cstdio>

#include "qdfiletool.h"

namespace {

// The file names after the printer's inf directory; func and rc carry the
// printer's name between "qd" and their kind.
struct FileName {
    const char* pszFixed;  // nullptr: "qd<printer><kind>"
    const char* pszKind;
};

constexpr FileName kFileNames[] = {
    {nullptr, nullptr},     {nullptr, "func"},        {nullptr, "rc"},
    {"paperinfo", nullptr}, {"ImagingArea", nullptr}, {"PaperDimension", nullptr},
};

bool IsKnownFile(int32_t file) {
    return file >= 0 && static_cast<size_t>(file) < sizeof kFileNames / sizeof kFileNames[0];
}

// snprintf's answer as a status: 0 when all of it fit.
int Fits(int n, size_t nSize) { return n >= 0 && static_cast<size_t>(n) < nSize ? 0 : 1; }

// The file's own name, written where the directory ends.
int BuildPrinterFileName(char* pszBuf, size_t nSize, const char* pszPrinter, int32_t file) {
    const FileName& name = kFileNames[file];
    if (name.pszFixed) return Fits(snprintf(pszBuf, nSize, "%s", name.pszFixed), nSize);
    return Fits(snprintf(pszBuf, nSize, "qd%s%s", pszPrinter, name.pszKind), nSize);
}

}  // namespace

int BuildPrinterPath(char* pszBuf, size_t nSize, const char* pszRoot, const char* pszPrinter,
                     int32_t file) {
    if (!IsKnownFile(file)) {
        if (nSize > 0) *pszBuf = '\0';
        return 1;
    }
    const char* pszDataRoot = pszRoot ? pszRoot : QD_PRINTERS_ROOT;
    // The root and the name are arguments, never part of the format, so no
    // character of them is taken as a conversion.
    const int n = file == kPrinterInfDir
                      ? snprintf(pszBuf, nSize, "%s/%s/inf", pszDataRoot, pszPrinter)
                      : snprintf(pszBuf, nSize, "%s/%s/inf/", pszDataRoot, pszPrinter);
    if (Fits(n, nSize) != 0 || file == kPrinterInfDir) return Fits(n, nSize);
    const size_t nUsed = static_cast<size_t>(n);
    return BuildPrinterFileName(pszBuf + nUsed, nSize - nUsed, pszPrinter, file);
}

bool IsPrinterName(const char* pszName) {
    size_t nLength = 0;
    for (const char* p = pszName; *p; ++p, ++nLength) {
        const char c = *p;
        const bool bLetterOrDigit =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        const bool bFirst = p == pszName;
        if (!bLetterOrDigit && c != '_' && !(!bFirst && (c == '-' || c == '.'))) return false;
    }
    return nLength > 0 && nLength < kPrinterNameSize;
}
