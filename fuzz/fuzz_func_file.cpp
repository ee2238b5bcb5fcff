// Feeds arbitrary bytes to the function list reader. It may only ever mark
// items available and store ordered ranges; the current settings stay as
// they were.
#include "func_file.h"
#include "fuzz_support.h"
#include "qdfiletool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    static qdfuzz::MemoryFile input("func");

    ResetRcInfo();
    int16_t anIndex[kParamCount];
    int16_t anValue[kParamCount];
    for (int i = 0; i < kParamCount; ++i) {
        anIndex[i] = g_RcInfo.pParamTable[i].nIndex;
        anValue[i] = g_RcInfo.pParamTable[i].nValue;
    }
    input.Fill(pData, nSize);
    FUZZ_CHECK(LoadFuncFile(input.path(), &g_RcInfo) == 0);

    for (int i = 0; i < kParamCount; ++i) {
        const ParamInfo& param = g_RcInfo.pParamTable[i];
        FUZZ_CHECK(param.nMin <= param.nMax);
        for (int k = 0; k < kMaxItems; ++k)
            FUZZ_CHECK(param.nAvailable[k] == 0 || param.nAvailable[k] == 1);
        // Rows outside the function list keep their built-in flags.
        if (i == kQDSkipBlank || i == kLanguage) {
            for (int k = 0; k < param.nItemCount; ++k) FUZZ_CHECK(param.nAvailable[k] == 1);
        }
        FUZZ_CHECK(param.nIndex == anIndex[i] && param.nValue == anValue[i]);
    }
    return 0;
}
