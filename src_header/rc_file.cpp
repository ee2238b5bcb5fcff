// The rc file: its reader with the line helpers that the function list
// reader shares, and its written form.

#include <cstring>
#include <memory>

#include "qd_resources.h"
#include "qdfiletool.h"

namespace {

// Closes the file before the message, as every failure of the reader does.
int RejectSection(UniqueFile& pFile) {
    pFile.reset();
    return static_cast<int>(ReportError(kErrPrinterName, nullptr));
}

}  // namespace

char* ReadLine(char* pszBuf, int nSize, FILE* pFile) {
    if (!fgets(pszBuf, nSize, pFile)) return nullptr;
    char* pszNewline = strchr(pszBuf, '\n');
    if (pszNewline) *pszNewline = '\0';
    return pszBuf;
}

char* RemoveBlanks(char* pszLine) {
    char* pszOut = pszLine;
    for (const char* pszIn = pszLine; *pszIn; ++pszIn) {
        if (*pszIn != ' ' && *pszIn != '\t') *pszOut++ = *pszIn;
    }
    *pszOut = '\0';
    return pszLine;
}

int SplitNameValue(const char* pszLine, char* pszValue) {
    const char* pszEqual = strchr(pszLine, '=');
    if (!pszEqual) return -2;

    // The value buffer holds a full line from ReadLine; anything longer is
    // cut there rather than written past its end.
    const char* pszSource = pszEqual + 1;
    const size_t nValueLen = strnlen(pszSource, kLineBufSize - 1);
    memcpy(pszValue, pszSource, nValueLen);
    pszValue[nValueLen] = '\0';

    const size_t nNameLen = static_cast<size_t>(pszEqual - pszLine);
    for (int32_t i = 0; i < g_RcInfo.nParamCount && i < kParamCount; ++i) {
        const char* pszName = g_RcInfo.pParamTable[i].pszName;
        if (strlen(pszName) == nNameLen && strncmp(pszName, pszLine, nNameLen) == 0) return i;
    }
    return -1;
}

int LoadRcFile(const char* pszPath, RcInfo* pRcInfo) {
    UniqueFile pFile(fopen(pszPath, "r"));
    if (!pFile) return static_cast<int>(ReportError(kErrOpenFile, pszPath));

    bool bAfterSection = false;
    char szLine[kLineBufSize];
    char szValue[kLineBufSize];
    while (ReadLine(szLine, kLineBufSize, pFile.get())) {
        const char* pszLine = RemoveBlanks(szLine);
        if (pszLine[0] == '#' || pszLine[0] == '\0') continue;

        if (pszLine[0] == '[') {
            // The name runs to the first "]" or the end of the line; "[]"
            // names the empty printer, which is what a table with an empty
            // name is written as.
            const char* pszName = pszLine + 1;
            const size_t nNameLen = strcspn(pszName, "]");
            if (bAfterSection || pszName[0] == '\0' || nNameLen >= kPrinterNameSize)
                return RejectSection(pFile);
            memcpy(pRcInfo->szPrinterName, pszName, nNameLen);
            pRcInfo->szPrinterName[nNameLen] = '\0';
            bAfterSection = true;
            continue;
        }

        if (!bAfterSection) return RejectSection(pFile);
        // Values are stored untested: the rc file may hold what the
        // function list would not allow, and a rewrite keeps it.
        const int nIndex = SplitNameValue(pszLine, szValue);
        if (nIndex >= pRcInfo->nParamCount) continue;
        if (IsListParam(nIndex))
            SetSelectionParam(nIndex, szValue, pRcInfo, 0);
        else if (IsNumericParam(nIndex))
            SetNumericalParam(nIndex, szValue, pRcInfo, 0);
    }
    return 0;
}

int WriteRcTable(FILE* pFile, const RcInfo* pRcInfo) {
    // A list row without a current item has no rc value; refuse the table
    // before a partial file is written.
    for (int32_t i = 0; i < pRcInfo->nParamCount; ++i) {
        const ParamInfo& param = pRcInfo->pParamTable[i];
        if (!IsNumericParam(i) && (param.nIndex < 0 || param.nIndex >= param.nItemCount)) return -1;
    }

    const int nNameLen = static_cast<int>(strnlen(pRcInfo->szPrinterName, kPrinterNameSize - 1));
    bool bWritten = fprintf(pFile, "[%.*s]\n", nNameLen, pRcInfo->szPrinterName) >= 0;
    for (int32_t i = 0; i < pRcInfo->nParamCount; ++i) {
        const ParamInfo& param = pRcInfo->pParamTable[i];
        const int nCount =
            IsNumericParam(i)
                ? fprintf(pFile, "%s=%d\n", param.pszName, param.nValue)
                : fprintf(pFile, "%s=%s\n", param.pszName, param.ppszRcValue[param.nIndex]);
        if (nCount < 0) bWritten = false;
    }
    // Buffered writes fail only when they reach the file.
    if (fflush(pFile) != 0 || ferror(pFile)) bWritten = false;
    return bWritten ? 0 : -1;
}
