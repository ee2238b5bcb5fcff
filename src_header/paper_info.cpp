// Paper-information lookup.

#include "paper_info.h"

#include <cctype>
#include <cstring>

namespace {

// Word limits. Each word is scanned with a width one above its limit, so a
// word that reaches that width is known to be too long and the file counts
// as malformed instead of the word being cut or overrun.
constexpr size_t kHeaderWordMax = 63;   // the first line's words
constexpr size_t kEntryNameMax = 1024;  // an entry's name

constexpr long long kMinRasterSide = 1;

}  // namespace

const char* PaperName(const RcInfo* pRcInfo) {
    const char* pszPaper = GetCurrentRcValue("PageSize", pRcInfo);
    return pszPaper ? pszPaper : "";
}

bool AppliesToPaper(const char* pszWord, const char* pszPaper, size_t nPaperLen) {
    return strncmp(pszWord, pszPaper, nPaperLen) == 0 && pszWord[nPaperLen] == ':';
}

int FindPaperRaster(FILE* pFile, const char* pszPaper, PaperRaster* pRaster) {
    const size_t nPaperLen = strlen(pszPaper);

    // The widths below are kHeaderWordMax + 1 and kEntryNameMax + 1.
    char aszHeader[4][kHeaderWordMax + 2];
    if (fscanf(pFile, "%64s %64s %64s %64s\n", aszHeader[0], aszHeader[1], aszHeader[2],
               aszHeader[3]) < 4)
        return kPaperInfoMalformed;
    for (const char* pszWord : aszHeader) {
        if (strlen(pszWord) > kHeaderWordMax) return kPaperInfoMalformed;
    }

    char szName[kEntryNameMax + 2];
    while (!feof(pFile)) {
        // Read as 64-bit numbers so that a huge value is refused below
        // rather than wrapped into a plausible size.
        long long nWidth = 0;
        long long nHeight = 0;
        if (fscanf(pFile, "%1025s %lld %lld\n", szName, &nWidth, &nHeight) < 3 ||
            strlen(szName) > kEntryNameMax)
            return kPaperInfoMalformed;
        if (!AppliesToPaper(szName, pszPaper, nPaperLen)) continue;

        pRaster->nWidth = nWidth;
        pRaster->nHeight = nHeight;
        if (nWidth < kMinRasterSide || nWidth > kMaxLinePixels || nHeight < kMinRasterSide ||
            nHeight > kMaxPageLines)
            return kPaperInfoOutOfRange;
        return kPaperInfoFound;
    }
    return kPaperInfoNotFound;
}

bool ParsePaperLine(const char* pszLine, size_t nCount, PaperLine* pLine) {
    if (nCount < 1 || nCount > kPaperNumbersMax) return false;
    if (isspace(static_cast<unsigned char>(pszLine[0]))) return false;

    // Scanned with a width one above the limit (the 256 below), so a word
    // that reaches it is known to be too long and the line is refused
    // instead of cut.
    static_assert(kPaperWordMax == 255, "the scan width is kPaperWordMax + 1");
    char szWord[kPaperWordMax + 2];
    int nUsed = 0;
    if (sscanf(pszLine, "%256s%n", szWord, &nUsed) < 1 || strlen(szWord) > kPaperWordMax)
        return false;
    const char* pszColon = strchr(szWord, ':');
    if (!pszColon) return false;

    // Number by number, as one "%s\t%lld\t%lld..." scan reads them: each
    // skips the white space before it and ends where its digits end.
    const char* pszRest = pszLine + nUsed;
    for (size_t i = 0; i < nCount; ++i) {
        if (sscanf(pszRest, "%lld%n", &pLine->anNumbers[i], &nUsed) < 1) return false;
        pszRest += nUsed;
    }

    const size_t nRcLen = static_cast<size_t>(pszColon - szWord);
    memcpy(pLine->szRcValue, szWord, nRcLen);
    pLine->szRcValue[nRcLen] = '\0';
    strcpy(pLine->szLabel, pszColon + 1);
    return true;
}
