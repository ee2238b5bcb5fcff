// Entry of rcsetup: finds the printer from the program name, reads its
// function list and rc file, then lists the settings or applies the
// option/value pairs and rewrites the rc file.
#include "rcsetup_entry.h"

#include <cstdio>
#include <cstring>

#include "apply_options.h"
#include "func_file.h"
#include "qdfiletool.h"

namespace {

constexpr char kProgramPrefix[] = "rcsetup_";
constexpr char kRcFileOption[] = "-rcfile";

// The printer's default function list and rc file; false when they do not
// fit the 1025-byte path buffers.
bool BuildBothPaths(char* pszFuncPath, char* pszRcPath, const char* pszPrinter) {
    if (BuildPrinterPath(pszFuncPath, kPathBufSize, nullptr, pszPrinter, kPrinterFuncFile) == 0 &&
        BuildPrinterPath(pszRcPath, kPathBufSize, nullptr, pszPrinter, kPrinterRcFile) == 0)
        return true;
    ReportTooLong("file path", kPathBufSize - 1);
    return false;
}

// The listing names the printer as the table now holds it, which after
// LoadRcFile is the rc file's section name.
int PrintUsage(const char* pszProgram, const RcInfo* pRcInfo) {
    char szFuncPath[kPathBufSize];
    char szRcPath[kPathBufSize];
    if (!BuildBothPaths(szFuncPath, szRcPath, pRcInfo->szPrinterName)) return 1;

    printf("function list : %s\n", szFuncPath);
    printf("resource file : %s\n", szRcPath);
    printf("\n");
    printf("Usage on %s:\n", pRcInfo->szPrinterName);
    printf("%s <[option command] [setting]>...\n", pszProgram);
    for (int i = 0; i < pRcInfo->nParamCount; ++i) {
        const ParamInfo* pParam = &pRcInfo->pParamTable[i];
        if (!pParam->pszOption) continue;
        printf(" %-6s : %s\n", pParam->pszOption, pParam->pszName);
        if (pParam->nItemCount == 0) printf("   numerical value\n");
        for (int k = 0; k < pParam->nItemCount; ++k)
            printf("   %-9s : %s\n", pParam->ppszRcValue[k], pParam->ppszDispName[k]);
    }
    printf(" %-6s \n", kRcFileOption);
    printf(" %-9s\n", "The rc file full path");

    // A listing that did not arrive must not end with success.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fputs("Error: cannot write the usage listing !!\n", stderr);
        return 1;
    }
    return 0;
}

}  // namespace

int RcSetupMain(int argc, char** argv) {
    if (argc < 1) return static_cast<int>(ReportError(kErrInvalidOption, nullptr));

    const char* pszPrefix = strstr(argv[0], kProgramPrefix);
    if (!pszPrefix) {
        fputs("No printer!\n", stdout);
        return 1;
    }
    const char* pszPrinter = pszPrefix + strlen(kProgramPrefix);
    if (strlen(pszPrinter) >= kPrinterNameSize) {
        ReportTooLong("printer name", kPrinterNameSize - 1);
        return kErrInvalidOption;
    }
    RcInfo* pRcInfo = &g_RcInfo;
    snprintf(pRcInfo->szPrinterName, kPrinterNameSize, "%s", pszPrinter);

    // Both default paths are checked before any file is read; szPath ends
    // up holding the rc file path that the rewrite uses.
    char szFuncPath[kPathBufSize];
    char szPath[kPathBufSize];
    if (!BuildBothPaths(szFuncPath, szPath, pRcInfo->szPrinterName)) return 1;
    int nStatus = LoadFuncFile(szFuncPath, pRcInfo);
    if (nStatus != 0) return nStatus;

    // Only a "-rcfile" at an option position with a word after it counts;
    // the last one wins.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], kRcFileOption) != 0) continue;
        if (strlen(argv[i + 1]) >= kPathBufSize) {
            ReportTooLong("-rcfile path", kPathBufSize - 1);
            return kErrInvalidOption;
        }
        snprintf(szPath, sizeof szPath, "%s", argv[i + 1]);
    }
    nStatus = LoadRcFile(szPath, pRcInfo);
    if (nStatus != 0) return nStatus;

    if (argc == 1) return PrintUsage(argv[0], pRcInfo);
    if ((argc - 1) % 2 != 0) return static_cast<int>(ReportError(kErrInvalidOption, nullptr));

    nStatus = ApplyCommandParameters(argc, argv, pRcInfo);
    if (nStatus != 0) return nStatus;
    return RewriteRcFile(szPath, pRcInfo);
}
