// Feeds arbitrary bytes to the rc file reader. Whatever it accepts must come
// back unchanged through the written form: writing the table and reading it
// again gives the same printer name, current items and numbers.
#include <cstring>

#include "fuzz_support.h"
#include "qdfiletool.h"

namespace {

struct TableState {
    char szPrinterName[kPrinterNameSize];
    int16_t anIndex[kParamCount];
    int16_t anValue[kParamCount];
};

TableState Snapshot() {
    TableState state;
    memcpy(state.szPrinterName, g_RcInfo.szPrinterName, kPrinterNameSize);
    for (int i = 0; i < kParamCount; ++i) {
        state.anIndex[i] = g_RcInfo.pParamTable[i].nIndex;
        state.anValue[i] = g_RcInfo.pParamTable[i].nValue;
    }
    return state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    static qdfuzz::MemoryFile input("rc");
    static qdfuzz::MemoryFile written("rc-written");

    ResetRcInfo();
    input.Fill(pData, nSize);
    const int nStatus = LoadRcFile(input.path(), &g_RcInfo);
    FUZZ_CHECK(nStatus == 0 || nStatus == 5);
    FUZZ_CHECK(strnlen(g_RcInfo.szPrinterName, kPrinterNameSize) < kPrinterNameSize);
    const TableState loaded = Snapshot();

    FILE* pFile = fopen(written.path(), "w");
    FUZZ_CHECK(pFile != nullptr);
    FUZZ_CHECK(WriteRcTable(pFile, &g_RcInfo) == 0);
    fclose(pFile);

    ResetRcInfo();
    FUZZ_CHECK(LoadRcFile(written.path(), &g_RcInfo) == 0);
    const TableState reread = Snapshot();
    FUZZ_CHECK(strcmp(loaded.szPrinterName, reread.szPrinterName) == 0);
    FUZZ_CHECK(memcmp(loaded.anIndex, reread.anIndex, sizeof loaded.anIndex) == 0);
    FUZZ_CHECK(memcmp(loaded.anValue, reread.anValue, sizeof loaded.anValue) == 0);
    return 0;
}
