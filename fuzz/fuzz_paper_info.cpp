// Feeds arbitrary bytes to the paper-information reader, for a paper chosen
// by the first byte. A size it accepts must be one the filter can carry.
#include <cstring>

#include "filter_entry.h"
#include "fuzz_support.h"
#include "qdfiletool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    static qdfuzz::MemoryFile input("paperinfo");
    if (nSize < 1) return 0;

    ResetRcInfo();
    const ParamInfo& pageSize = g_RcInfo.pParamTable[kPageSize];
    const char* pszPaper = pageSize.ppszRcValue[pData[0] % pageSize.nItemCount];
    FUZZ_CHECK(SetSelectionParam(kPageSize, pszPaper, &g_RcInfo, 0) == 0);
    input.Fill(pData + 1, nSize - 1);

    JobOptions options;
    memset(&options, 0, sizeof options);
    const int nStatus = ReadPaperInfo(input.path(), &options);
    FUZZ_CHECK(nStatus == 0 || nStatus == 6 || nStatus == 7);
    if (nStatus == 0) {
        FUZZ_CHECK(options.nPageWidth >= 1 && options.nPageWidth <= kMaxLinePixels);
        FUZZ_CHECK(options.nPageHeight >= 1);
    } else {
        FUZZ_CHECK(options.nPageWidth == 0 && options.nPageHeight == 0);
    }
    return 0;
}
