// The built-in table of the 22 print parameters, and the lookups and setters
// that both programs use on it.

// The two assertions here stop a program before it reads outside a row's
// items; they must stay in release builds, which define NDEBUG.
#undef NDEBUG
#include <cassert>

#include <cstdlib>
#include <cstring>

#include "qdfiletool.h"

namespace {

// Items of the list parameters: display name, rc value, inner value.
constexpr const char* kMediaTypeDisp[] = {
    "Plain Paper", "Thin Paper", "Thick Paper", "Thicker Paper", "Bond Paper", "Recycled Paper",
    "Envelopes",   "Env.Thin",   "Env.Thick",   "PostCard",      "Label",      "Glossy Paper"};
// Position ties the three arrays of a parameter together: entry k of the display names, rc values
// and inner values describes one item. An item added or moved in one array has to be added or
// moved at the same place in the other two.
constexpr const char* kMediaTypeRc[] = {"Plain",    "Thin",     "Thick", "Thicker",
                                        "BOND",     "Recycled", "Env",   "EnvThin",
                                        "EnvThick", "PostCard", "Label", "Glossy"};
// The codes do not follow the item order: "BOND" is item 4 with inner value 6, "Recycled" is item
// 5 with inner value 5. An item index therefore can't stand in for an inner value.
constexpr uint16_t kMediaTypeInner[] = {0, 1, 2, 3, 6, 5, 7, 8, 9, 10, 11, 12};

constexpr const char* kPageSizeDisp[] = {"A4",
                                         "Letter",
                                         "Legal",
                                         "Executive",
                                         "A5",
                                         "PRA5Rotated",
                                         "A6",
                                         "ISO B5",
                                         "JIS B5",
                                         "JIS B6",
                                         "DL",
                                         "C5",
                                         "Com-10",
                                         "Monarch",
                                         "3 x 5",
                                         "Folio",
                                         "Hagaki",
                                         "Envelope #4",
                                         "Envelope MAX",
                                         "270mm Paper",
                                         "16K(195x270mm)",
                                         "16K(184x260mm)",
                                         "16K(197x273mm)",
                                         "Mexico Legal",
                                         "India Legal"};
// These are the spellings matched exactly in lookups, and several differ from the text shown:
// "Folio" is "FanFoldGermanLegal" here, "Com-10" is "Env10".
constexpr const char* kPageSizeRc[] = {
    "A4",         "Letter",      "Legal",     "Executive",
    "A5",         "PRA5Rotated", "A6",        "ISOB5",
    "JISB5",      "JISB6",       "EnvDL",     "EnvC5",
    "Env10",      "EnvMonarch",  "Qd3x5",     "FanFoldGermanLegal",
    "Postcard",   "EnvYou4",     "EnvChou3",  "210x270mm",
    "195x270mm",  "184x260mm",   "197x273mm", "MexicanLegal",
    "IndianLegal"};
// The values are neither sorted nor contiguous, and 261 for "Qd3x5" (item 14) does not fit in 8
// bits, so the type must stay 16 bits wide.
constexpr uint16_t kPageSizeInner[] = {9,  1,   5,  7,  11, 61, 70, 13, 34, 69, 27, 28, 20,
                                       37, 261, 14, 43, 91, 73, 74, 77, 76, 75, 78, 79};

constexpr const char* kInputSlotDisp[] = {"Auto Select", "Tray 1", "Tray 2",  "Tray 3",
                                          "Tray 4",      "Tray 5", "MP Tray", "Manual"};
constexpr const char* kInputSlotRc[] = {"AutoSelect", "Tray1", "Tray2",  "Tray3",
                                        "Tray4",      "Tray5", "MPTray", "Manual"};
constexpr uint16_t kInputSlotInner[] = {0, 1, 2, 3, 4, 5, 6, 7};

constexpr const char* kResolutionDisp[] = {"Normal(600*600dpi)", "Fine(2400 dpi class)"};
constexpr const char* kResolutionRc[] = {"Normal", "Fine"};
// Codes start at 1 here, so item 0 "Normal" gives 1 and item 1 "Fine" gives 2.
constexpr uint16_t kResolutionInner[] = {1, 2};

// Shared by Collate, QDReverse, QDGray, QDEnhanceBlkPrt, TonerSaveMode and
// QDSkipBlank.
constexpr const char* kOffOn[] = {"OFF", "ON"};
constexpr uint16_t kOffOnInner[] = {0, 1};

constexpr const char* kMonoColor[] = {"Auto", "FullColor", "Mono"};
// The codes run against the item order: "Auto", the first item, is 2 and "Mono", the last, is 0.
constexpr uint16_t kMonoColorInner[] = {2, 1, 0};

constexpr const char* kColorMatching[] = {"Auto", "Normal", "Vivid", "None"};
// "Auto" is item 0 but has code 3, while code 0 belongs to "None", the last item.
constexpr uint16_t kColorMatchingInner[] = {3, 1, 2, 0};

constexpr const char* kImproveDisp[] = {"off", "Reduce Paper Curl", "Improve Toner Fixing"};
constexpr const char* kImproveRc[] = {"OFF", "QDLessPaperCurl", "QDFixIntensity"};
constexpr uint16_t kImproveInner[] = {0, 1, 2};

constexpr const char* kDuplexDisp[] = {"Off", "Shot-edged binding", "Long-edged binding"};
constexpr const char* kDuplexRc[] = {"None", "DuplexTumble", "DuplexNoTumble"};
constexpr uint16_t kDuplexInner[] = {0, 1, 2};

constexpr const char* kLanguageDisp[] = {"LANG_USA", "LANG_CANADA", "LANG_OTHER"};
constexpr const char* kLanguageRc[] = {"us", "canada", "other"};
// "other" is the last item yet carries code 0.
constexpr uint16_t kLanguageInner[] = {1, 2, 0};

// The array sizes tie each row's item count to its three item arrays.
template <size_t N>
constexpr ParamInfo ListParam(const char* pszName, const char* pszOption,
                              const char* const (&ppszDispName)[N],
                              const char* const (&ppszRcValue)[N],
                              const uint16_t (&pnInnerValue)[N], int16_t nIndex,
                              bool bAllAvailable) {
    // The loop below writes N flags into nAvailable, which has kMaxItems places; a longer list
    // must fail to compile rather than run past it.
    static_assert(N <= kMaxItems, "a row holds at most 30 items");
    // The empty braces zero each field, so a list row starts with nMin, nMax and nValue at 0 and
    // with the flags past its last item at 0.
    ParamInfo param{};
    param.pszName = pszName;
    param.pszOption = pszOption;
    param.nItemCount = static_cast<int16_t>(N);
    param.ppszDispName = ppszDispName;
    param.ppszRcValue = ppszRcValue;
    param.pnInnerValue = pnInnerValue;
    for (size_t i = 0; i < N; ++i) param.nAvailable[i] = bAllAvailable ? 1 : 0;
    param.nIndex = nIndex;
    return param;
}

// A numeric row has no items: the count stays 0 and the three array pointers stay null. Its range
// starts as 0..0, so until nMin and nMax are filled in, a checked SetNumericalParam accepts only
// 0, whatever default nValue holds.
constexpr ParamInfo NumericParam(const char* pszName, const char* pszOption, int16_t nValue) {
    ParamInfo param{};
    param.pszName = pszName;
    param.pszOption = pszOption;
    param.nValue = nValue;
    // With no current item, GetCurrentRcValue returns null for the row before it touches the null
    // arrays.
    param.nIndex = -1;
    return param;
}

// Wrapped in a struct so the whole table can be copied back by ResetRcInfo.
struct ParamTable {
    ParamInfo rows[kParamCount];
};

// The row order is the index: it must agree with ParamIndex and with kParamKind below, since both
// are used to address these rows by number. QDResolution is the one list row that starts at item
// 1, "Fine".
constexpr ParamTable kBuiltinTable = {{
    ListParam("MediaType", "-md", kMediaTypeDisp, kMediaTypeRc, kMediaTypeInner, 0, false),
    ListParam("PageSize", "-pt", kPageSizeDisp, kPageSizeRc, kPageSizeInner, 0, false),
    ListParam("InputSlot", "-inslot", kInputSlotDisp, kInputSlotRc, kInputSlotInner, 0, false),
    ListParam("QDResolution", "-reso", kResolutionDisp, kResolutionRc, kResolutionInner, 1, false),
    NumericParam("Copies", "-copies", 1),
    ListParam("Collate", "-collate", kOffOn, kOffOn, kOffOnInner, 0, false),
    ListParam("QDReverse", "-rev", kOffOn, kOffOn, kOffOnInner, 0, false),
    ListParam("QDMonoColor", "-corm", kMonoColor, kMonoColor, kMonoColorInner, 0, false),
    ListParam("QDColorMatching", "-cm", kColorMatching, kColorMatching, kColorMatchingInner, 0,
              false),
    ListParam("QDGray", "-gray", kOffOn, kOffOn, kOffOnInner, 0, false),
    ListParam("QDEnhanceBlkPrt", "-bp", kOffOn, kOffOn, kOffOnInner, 0, false),
    ListParam("TonerSaveMode", "-ts", kOffOn, kOffOn, kOffOnInner, 0, false),
    ListParam("QDImproveOutput", "-improve", kImproveDisp, kImproveRc, kImproveInner, 0, false),
    NumericParam("Brightness", "-brit", 0),
    NumericParam("Contrast", "-cont", 0),
    NumericParam("RedKey", "-red", 0),
    NumericParam("GreenKey", "-green", 0),
    NumericParam("BlueKey", "-blue", 0),
    NumericParam("Saturation", "-satu", 0),
    ListParam("QDDuplex", "-duplex", kDuplexDisp, kDuplexRc, kDuplexInner, 0, false),
    // Neither of the last two is governed by the function list, so their
    // items are always available.
    ListParam("QDSkipBlank", "-sb", kOffOn, kOffOn, kOffOnInner, 0, true),
    ListParam("Language", nullptr, kLanguageDisp, kLanguageRc, kLanguageInner, 0, true),
}};

// Answers of GetParamType by parameter index.
constexpr int32_t kParamKind[kParamCount] = {
    kKindFuncList, kKindFuncList, kKindFuncList,  kKindFuncList, kKindNumeric,  kKindFuncList,
    kKindFuncList, kKindFuncList, kKindFuncList,  kKindFuncList, kKindFuncList, kKindFuncList,
    kKindFuncList, kKindNumeric,  kKindNumeric,   kKindNumeric,  kKindNumeric,  kKindNumeric,
    kKindNumeric,  kKindFuncList, kKindOutOfList, kKindLanguage};

// The working copy that the setters change through g_RcInfo; kBuiltinTable stays constant so that
// it can be copied back and read without regard to current settings.
ParamTable g_ParamTable = kBuiltinTable;

// strtol with base 10, clamped to 32 bits: long is 64 bits wide on x86_64
// but the number must come out the same as on i386.
int32_t ToInt32(const char* pszText) {
    // strtol itself saturates at the limits of long, so a number too long even for 64 bits still
    // ends at the right clamp below. For example, "3000000000" comes out as 2147483647, and "abc"
    // as 0.
    const long nLong = strtol(pszText, nullptr, 10);
    if (nLong < INT32_MIN) return INT32_MIN;
    if (nLong > INT32_MAX) return INT32_MAX;
    return static_cast<int32_t>(nLong);
}

}  // namespace

RcInfo g_RcInfo = {"", kParamCount, g_ParamTable.rows};

// The rows are overwritten in place, so pointers to them stay valid but see the built-in values.
// Count and table pointer are restored too, in case a caller redirected them.
void ResetRcInfo() {
    g_ParamTable = kBuiltinTable;
    g_RcInfo.szPrinterName[0] = '\0';
    g_RcInfo.nParamCount = kParamCount;
    g_RcInfo.pParamTable = g_ParamTable.rows;
}

// Both from the table's kinds: every row that is not numeric is a list.
bool IsListParam(int index) {
    return index >= 0 && index < kParamCount && kParamKind[index] != kKindNumeric;
}

bool IsNumericParam(int index) {
    return index >= 0 && index < kParamCount && kParamKind[index] == kKindNumeric;
}

int32_t GetParamType(int32_t index, const RcInfo* pRcInfo) {
    assert(pRcInfo);
    // Both upper bounds are needed: nParamCount comes from the caller's structure, while
    // kParamKind has only kParamCount entries.
    if (index < 0 || index >= pRcInfo->nParamCount || index >= kParamCount) return kKindOutOfList;
    return kParamKind[index];
}

uint16_t GetPjpInnerValue(int32_t index, const RcInfo* pRcInfo) {
    const ParamInfo* pParam = &pRcInfo->pParamTable[index];
    if (pParam->nIndex < 0) DebugTrace("ID(%d) index(%d)\n", index, pParam->nIndex);
    // The index must be proven before the read below. On a numeric row pnInnerValue is null, and
    // its nIndex of -1 stops here first.
    assert(pParam->nIndex >= 0);
    assert(pParam->nIndex < pParam->nItemCount);
    // For example, PageSize with nIndex 14 ("Qd3x5") yields 261.
    return pParam->pnInnerValue[pParam->nIndex];
}

const char* GetCurrentRcValue(const char* pszName, const RcInfo* pRcInfo) {
    for (int32_t i = 0; i < pRcInfo->nParamCount && i < kParamCount; ++i) {
        const ParamInfo& param = pRcInfo->pParamTable[i];
        if (strcmp(param.pszName, pszName) != 0) continue;
        // A numeric row, or a list row without a current item, has no rc
        // value to give.
        if (param.nIndex < 0 || param.nIndex >= param.nItemCount) return nullptr;
        return param.ppszRcValue[param.nIndex];
    }
    return nullptr;
}

// Items are tried in order and the first equal rc value decides. The result is an item position,
// from which GetPjpInnerValue and GetCurrentRcValue later read the matching entries.
int SetSelectionParam(int32_t index, const char* pszText, RcInfo* pRcInfo, int check) {
    ParamInfo& param = pRcInfo->pParamTable[index];
    // The cap keeps k inside nAvailable even if a row's count were larger. A numeric row has a
    // count of 0, so the loop is skipped and the answer is -1.
    const int16_t nCount = param.nItemCount < kMaxItems ? param.nItemCount : kMaxItems;
    for (int16_t k = 0; k < nCount; ++k) {
        if (strcmp(param.ppszRcValue[k], pszText) != 0) continue;
        if (check && param.nAvailable[k] != 1) {
            // Dropping the current item, rather than keeping the old one, leaves the row visibly
            // unset: GetCurrentRcValue then gives null and GetPjpInnerValue stops the program.
            param.nIndex = -1;
            return -2;
        }
        param.nIndex = k;
        return 0;
    }
    return -1;
}

int SetNumericalParam(int32_t index, const char* pszText, RcInfo* pRcInfo, int check) {
    ParamInfo& param = pRcInfo->pParamTable[index];
    // The range test works on the 32-bit number, before it is narrowed to the field, so 65537
    // can't pass as 1 in a checked call.
    const int32_t nNumber = ToInt32(pszText);
    int nResult = 0;
    if (check && (nNumber < param.nMin || nNumber > param.nMax)) {
        nResult = -3;
    } else {
        // Unchecked values keep their low 16 bits, as the field holds.
        param.nValue = static_cast<int16_t>(static_cast<uint16_t>(nNumber & 0xFFFF));
    }
    DebugTrace("SetNumericalParam: check(%d) index(%d) val(%d) min(%d) max(%d) nResult(%d)\n",
               check, index, nNumber, param.nMin, param.nMax, nResult);
    return nResult;
}

const char* GetParamOption(int32_t index) {
    if (index < 0 || index >= kParamCount) return nullptr;
    // Reads the constant table instead of g_ParamTable, so the answer doesn't depend on changes to
    // the working copy.
    return kBuiltinTable.rows[index].pszOption;
}

int32_t GetParamIndexByOption(const char* pszOption) {
    for (int32_t i = 0; i < g_RcInfo.nParamCount && i < kParamCount; ++i) {
        const char* pszRowOption = g_RcInfo.pParamTable[i].pszOption;
        // The null test must come first, because the Language row has no option and strcmp may not
        // be given null. For example, "-brit" matches row 13.
        if (pszRowOption && strcmp(pszRowOption, pszOption) == 0) return i;
    }
    return -1;
}
