// Feeds arbitrary ImagingArea and PaperDimension files to the paper
// geometry reader. The reader finds them by printer name under the data
// root, so a printer of this process is laid there once, its two files
// links to in-memory files that each input refills: the first byte picks
// the paper, the bytes up to the first NUL are ImagingArea, the rest
// PaperDimension.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "filter_entry.h"
#include "fuzz_support.h"
#include "qdfiletool.h"

namespace {

struct FuzzPrinter {
    qdfuzz::MemoryFile area{"ImagingArea"};
    qdfuzz::MemoryFile dimension{"PaperDimension"};
    std::string name = "fuzzgeometry" + std::to_string(getpid());
    std::string printerDir = std::string(QD_PRINTERS_ROOT) + "/" + name;
    std::string infDir = printerDir + "/inf";

    FuzzPrinter() {
        mkdir(QD_PRINTERS_ROOT, 0755);
        mkdir(printerDir.c_str(), 0755);
        mkdir(infDir.c_str(), 0755);
        if (symlink(area.path(), (infDir + "/ImagingArea").c_str()) != 0 ||
            symlink(dimension.path(), (infDir + "/PaperDimension").c_str()) != 0) {
            perror("laying the fuzz printer");
            abort();
        }
    }
    ~FuzzPrinter() {
        unlink((infDir + "/ImagingArea").c_str());
        unlink((infDir + "/PaperDimension").c_str());
        rmdir(infDir.c_str());
        rmdir(printerDir.c_str());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    static FuzzPrinter printer;
    if (nSize < 1) return 0;

    ResetRcInfo();
    snprintf(g_RcInfo.szPrinterName, kPrinterNameSize, "%s", printer.name.c_str());
    const ParamInfo& pageSize = g_RcInfo.pParamTable[kPageSize];
    const char* pszPaper = pageSize.ppszRcValue[pData[0] % pageSize.nItemCount];
    FUZZ_CHECK(SetSelectionParam(kPageSize, pszPaper, &g_RcInfo, 0) == 0);

    const uint8_t* pFiles = pData + 1;
    const size_t nFiles = nSize - 1;
    const uint8_t* pSplit = static_cast<const uint8_t*>(memchr(pFiles, 0, nFiles));
    const size_t nAreaSize = pSplit ? static_cast<size_t>(pSplit - pFiles) : nFiles;
    printer.area.Fill(pFiles, nAreaSize);
    const size_t nRest = pSplit ? nFiles - nAreaSize - 1 : 0;
    printer.dimension.Fill(pSplit ? pSplit + 1 : pFiles, nRest);

    JobOptions options;
    memset(&options, 0, sizeof options);
    const int nStatus = ReadPaperGeometry(&options, &g_RcInfo);
    FUZZ_CHECK(nStatus == 0 || nStatus == 7 || nStatus == 13 || nStatus == 14);
    if (nStatus != 0) FUZZ_CHECK(options.nPaperWidthPt == 0 && options.nPaperHeightPt == 0);
    return 0;
}
