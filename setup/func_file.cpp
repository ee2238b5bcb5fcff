// Reads a printer's function list into the availability flags and numeric
// ranges of the parameter table.
#include "func_file.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "qd_resources.h"

namespace {

constexpr char kSelectionHeader[] = "[SelectionItem]";

// Items follow the "{" and are separated by commas; the last one ends at
// the first "}". A comma is looked for first, so an item runs up to the next
// comma even past a "}". Items that are no rc value are passed over.
void MarkListedItems(const char* pszItems, ParamInfo* pParam) {
    const char* p = pszItems;
    for (;;) {
        const char* pEnd = strchr(p, ',');
        const bool bLast = pEnd == nullptr;
        if (bLast) {
            pEnd = strchr(p, '}');
            if (!pEnd) return;
        }
        const size_t nLen = static_cast<size_t>(pEnd - p);
        for (int k = 0; k < pParam->nItemCount; ++k) {
            const char* pszRcValue = pParam->ppszRcValue[k];
            if (strlen(pszRcValue) == nLen && memcmp(pszRcValue, p, nLen) == 0) {
                pParam->nAvailable[k] = 1;
                break;
            }
        }
        if (bLast) return;
        p = pEnd + 1;
    }
}

// A bound read as strtol reads it. nMin and nMax hold 16 bits, so a bound
// beyond that range is clamped to its nearest end rather than wrapped.
int16_t ParseBound(const char* pszText) {
    const long n = strtol(pszText, nullptr, 10);
    if (n < INT16_MIN) return INT16_MIN;
    if (n > INT16_MAX) return INT16_MAX;
    return static_cast<int16_t>(n);
}

// A range is {"a~b"} with the bounds in either order. strtol stops at the
// "~" and at the closing quote, so each bound is read in place.
void StoreRange(const char* pszValue, ParamInfo* pParam) {
    const char* pTilde = strchr(pszValue + 1, '~');
    if (!pTilde || pszValue[1] != '"' || !strchr(pTilde + 1, '"')) return;
    const int16_t nFirst = ParseBound(pszValue + 2);
    const int16_t nSecond = ParseBound(pTilde + 1);
    pParam->nMin = nFirst < nSecond ? nFirst : nSecond;
    pParam->nMax = nFirst < nSecond ? nSecond : nFirst;
}

// One line with its blanks removed; *pbInSection tracks whether the lines
// read so far left the selection section open.
void ApplyFuncLine(const char* pszLine, bool* pbInSection, RcInfo* pRcInfo) {
    if (pszLine[0] == '\0' || pszLine[0] == '#') return;
    if (pszLine[0] == '[') {
        *pbInSection = strcmp(pszLine, kSelectionHeader) == 0;
        if (*pbInSection) DebugTrace("Section OK :%s\n", pszLine);
        return;
    }
    if (!*pbInSection) return;

    char szValue[kLineBufSize];
    const int nIndex = SplitNameValue(pszLine, szValue);
    if (nIndex < 0 || szValue[0] != '{') return;
    ParamInfo* pParam = &pRcInfo->pParamTable[nIndex];
    switch (GetParamType(nIndex, pRcInfo)) {
    case kKindFuncList:
        MarkListedItems(szValue + 1, pParam);
        break;
    case kKindNumeric:
        StoreRange(szValue, pParam);
        break;
    default:
        break;
    }
}

}  // namespace

int LoadFuncFile(const char* pszPath, RcInfo* pRcInfo) {
    UniqueFile pFile(fopen(pszPath, "r"));
    if (!pFile) return static_cast<int>(ReportError(kErrOpenFile, pszPath));
    DebugTrace("LoadFuncFile: file(%s)\n", pszPath);

    // A read error ends the file like its end does: what was read stays.
    char szLine[kLineBufSize];
    bool bInSection = false;
    while (ReadLine(szLine, kLineBufSize, pFile.get())) {
        ApplyFuncLine(RemoveBlanks(szLine), &bInSection, pRcInfo);
    }
    return 0;
}
