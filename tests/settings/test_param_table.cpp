// The built-in parameter table holds the tabled contents, and its lookups and
// setters give the tabled answers on the checked and unchecked paths.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qdfiletool.h"

namespace {

// The tests work on the global g_RcInfo, which is put back to its built-in contents before each of
// them, so a test may change rows and leave them changed. The first tests compare the rows and
// items with tables written out here; the later ones send values through the setters and lookups
// and read the affected row back. The last argument of a setter chooses the path: 0 stores without
// testing availability or range, 1 tests first. The setters answer 0 for a stored value, -1 for no
// such item, -2 for an unavailable item and -3 for a number out of range.
class ParamTableTest : public ::testing::Test {
protected:
    void SetUp() override { ResetRcInfo(); }
    // The result refers to the live table, so a test can write flags, limits and values through
    // it. The index is not checked and must lie within the table.
    ParamInfo& Row(int index) { return g_RcInfo.pParamTable[index]; }
};

struct RowCase {
    const char* pszName;
    const char* pszOption;  // nullptr: none
    // The kind does not follow from the item count: QDSkipBlank has kind 3 and Language kind 2,
    // yet both hold items. Kind 3 is also what GetParamType answers for an index outside the
    // table, so that answer alone does not prove that a row is missing.
    int32_t nKind;
    int16_t nItemCount;
    // Position of the current item, or -1 for a row that has no items; such a row keeps its
    // setting in nValue instead.
    int16_t nIndex;
    int16_t nValue;
};

// Every row in table order.
const RowCase kRows[kParamCount] = {
    {"MediaType", "-md", 0, 12, 0, 0},           {"PageSize", "-pt", 0, 25, 0, 0},
    {"InputSlot", "-inslot", 0, 8, 0, 0},        {"QDResolution", "-reso", 0, 2, 1, 0},
    {"Copies", "-copies", 1, 0, -1, 1},          {"Collate", "-collate", 0, 2, 0, 0},
    {"QDReverse", "-rev", 0, 2, 0, 0},           {"QDMonoColor", "-corm", 0, 3, 0, 0},
    {"QDColorMatching", "-cm", 0, 4, 0, 0},      {"QDGray", "-gray", 0, 2, 0, 0},
    {"QDEnhanceBlkPrt", "-bp", 0, 2, 0, 0},      {"TonerSaveMode", "-ts", 0, 2, 0, 0},
    {"QDImproveOutput", "-improve", 0, 3, 0, 0}, {"Brightness", "-brit", 1, 0, -1, 0},
    {"Contrast", "-cont", 1, 0, -1, 0},          {"RedKey", "-red", 1, 0, -1, 0},
    {"GreenKey", "-green", 1, 0, -1, 0},         {"BlueKey", "-blue", 1, 0, -1, 0},
    {"Saturation", "-satu", 1, 0, -1, 0},        {"QDDuplex", "-duplex", 0, 3, 0, 0},
    {"QDSkipBlank", "-sb", 3, 2, 0, 0},          {"Language", nullptr, 2, 3, 0, 0},
};

TEST_F(ParamTableTest, EveryRowHasItsNameOptionKindItemCountAndInitialValues) {
    EXPECT_STREQ(g_RcInfo.szPrinterName, "");
    // The loop below indexes both tables up to kParamCount, so a different count has to end the
    // test first.
    ASSERT_EQ(g_RcInfo.nParamCount, kParamCount);
    for (int i = 0; i < kParamCount; ++i) {
        SCOPED_TRACE(kRows[i].pszName);
        const ParamInfo& param = Row(i);
        EXPECT_STREQ(param.pszName, kRows[i].pszName);
        if (kRows[i].pszOption)
            EXPECT_STREQ(param.pszOption, kRows[i].pszOption);
        else
            EXPECT_EQ(param.pszOption, nullptr);
        EXPECT_EQ(GetParamType(i, &g_RcInfo), kRows[i].nKind);
        EXPECT_EQ(param.nItemCount, kRows[i].nItemCount);
        EXPECT_EQ(param.nIndex, kRows[i].nIndex);
        EXPECT_EQ(param.nValue, kRows[i].nValue);
        // With both limits at 0 a checked number other than 0 is refused until a real range has
        // been filled in.
        EXPECT_EQ(param.nMin, 0);
        EXPECT_EQ(param.nMax, 0);
        // List or numeric is decided by whether the row has items, so each row is exactly one of
        // the two, whatever its kind.
        EXPECT_EQ(IsListParam(i), kRows[i].nItemCount > 0);
        EXPECT_EQ(IsNumericParam(i), kRows[i].nItemCount == 0);
        // Rows without items have no arrays at all, so code that walks items must be bounded by
        // nItemCount before it touches these pointers.
        if (param.nItemCount == 0) {
            EXPECT_EQ(param.ppszDispName, nullptr);
            EXPECT_EQ(param.ppszRcValue, nullptr);
            EXPECT_EQ(param.pnInnerValue, nullptr);
        }
    }
}

TEST_F(ParamTableTest, OnlyTheItemsOfQDSkipBlankAndLanguageStartAvailable) {
    for (int i = 0; i < kParamCount; ++i) {
        // In the other list rows the flags start at 0, so a checked selection there answers -2
        // until a flag has been set.
        const bool bOpen = i == kQDSkipBlank || i == kLanguage;
        for (int k = 0; k < Row(i).nItemCount; ++k)
            EXPECT_EQ(Row(i).nAvailable[k], bOpen ? 1 : 0) << Row(i).pszName << " item " << k;
    }
}

TEST_F(ParamTableTest, ItemsCarryTheirDisplayNamesRcValuesAndInnerValues) {
    // A row keeps its display names, rc values and inner values in three parallel arrays, and pos
    // picks the same item from each of them.
    struct ItemCase {
        int index;
        int pos;
        const char* pszDisp;
        const char* pszRc;
        uint16_t nInner;
    };
    // Position, display name, rc value and inner value are independent of one another: item 16 of
    // PageSize is shown as "Hagaki", is written "Postcard" in the rc file and has the inner value
    // 43. Inserting or moving an item shifts the positions behind it.
    const ItemCase kItems[] = {
        {kMediaType, 0, "Plain Paper", "Plain", 0},
        {kMediaType, 4, "Bond Paper", "BOND", 6},
        {kMediaType, 5, "Recycled Paper", "Recycled", 5},
        {kMediaType, 7, "Env.Thin", "EnvThin", 8},
        {kMediaType, 11, "Glossy Paper", "Glossy", 12},
        {kPageSize, 0, "A4", "A4", 9},
        {kPageSize, 5, "PRA5Rotated", "PRA5Rotated", 61},
        {kPageSize, 7, "ISO B5", "ISOB5", 13},
        {kPageSize, 10, "DL", "EnvDL", 27},
        {kPageSize, 12, "Com-10", "Env10", 20},
        {kPageSize, 14, "3 x 5", "Qd3x5", 261},
        {kPageSize, 15, "Folio", "FanFoldGermanLegal", 14},
        {kPageSize, 16, "Hagaki", "Postcard", 43},
        {kPageSize, 18, "Envelope MAX", "EnvChou3", 73},
        {kPageSize, 20, "16K(195x270mm)", "195x270mm", 77},
        {kPageSize, 22, "16K(197x273mm)", "197x273mm", 75},
        {kPageSize, 24, "India Legal", "IndianLegal", 79},
        {kInputSlot, 0, "Auto Select", "AutoSelect", 0},
        {kInputSlot, 6, "MP Tray", "MPTray", 6},
        {kInputSlot, 7, "Manual", "Manual", 7},
        {kQDResolution, 0, "Normal(600*600dpi)", "Normal", 1},
        {kQDResolution, 1, "Fine(2400 dpi class)", "Fine", 2},
        {kCollate, 1, "ON", "ON", 1},
        {kQDReverse, 0, "OFF", "OFF", 0},
        {kQDMonoColor, 0, "Auto", "Auto", 2},
        {kQDMonoColor, 2, "Mono", "Mono", 0},
        {kQDColorMatching, 0, "Auto", "Auto", 3},
        {kQDColorMatching, 3, "None", "None", 0},
        {kQDGray, 1, "ON", "ON", 1},
        {kQDEnhanceBlkPrt, 1, "ON", "ON", 1},
        {kTonerSaveMode, 0, "OFF", "OFF", 0},
        {kQDImproveOutput, 0, "off", "OFF", 0},
        {kQDImproveOutput, 1, "Reduce Paper Curl", "QDLessPaperCurl", 1},
        {kQDImproveOutput, 2, "Improve Toner Fixing", "QDFixIntensity", 2},
        {kQDDuplex, 0, "Off", "None", 0},
        {kQDDuplex, 1, "Shot-edged binding", "DuplexTumble", 1},
        {kQDDuplex, 2, "Long-edged binding", "DuplexNoTumble", 2},
        {kQDSkipBlank, 1, "ON", "ON", 1},
        {kLanguage, 0, "LANG_USA", "us", 1},
        {kLanguage, 1, "LANG_CANADA", "canada", 2},
        {kLanguage, 2, "LANG_OTHER", "other", 0},
    };
    for (const ItemCase& item : kItems) {
        const ParamInfo& param = Row(item.index);
        SCOPED_TRACE(std::string(param.pszName) + " item " + std::to_string(item.pos));
        // Stops before the arrays are read beyond the row's last item.
        ASSERT_LT(item.pos, param.nItemCount);
        EXPECT_STREQ(param.ppszDispName[item.pos], item.pszDisp);
        EXPECT_STREQ(param.ppszRcValue[item.pos], item.pszRc);
        EXPECT_EQ(param.pnInnerValue[item.pos], item.nInner);
    }
}

// An item is selected by its rc value, so two equal values in one row would leave one of the items
// out of reach. Starting b at a + 1 compares each pair once.
TEST_F(ParamTableTest, RcValuesDifferWithinEveryRow) {
    for (int i = 0; i < kParamCount; ++i) {
        const ParamInfo& param = Row(i);
        for (int a = 0; a < param.nItemCount; ++a)
            for (int b = a + 1; b < param.nItemCount; ++b)
                EXPECT_STRNE(param.ppszRcValue[a], param.ppszRcValue[b]) << param.pszName;
    }
}

TEST_F(ParamTableTest, ResetRestoresTheBuiltInContentsAfterChanges) {
    snprintf(g_RcInfo.szPrinterName, kPrinterNameSize, "%s", "changed");
    Row(kPageSize).nIndex = 14;
    Row(kPageSize).nAvailable[3] = 1;
    Row(kCopies).nValue = 7;
    Row(kCopies).nMax = 99;
    // Copies is row 4 and so lies beyond this shortened count. The checks after the reset show
    // that rows are restored regardless of the count in force when it is called.
    g_RcInfo.nParamCount = 3;
    ResetRcInfo();
    EXPECT_STREQ(g_RcInfo.szPrinterName, "");
    EXPECT_EQ(g_RcInfo.nParamCount, kParamCount);
    EXPECT_EQ(Row(kPageSize).nIndex, 0);
    EXPECT_EQ(Row(kPageSize).nAvailable[3], 0);
    EXPECT_EQ(Row(kCopies).nValue, 1);
    EXPECT_EQ(Row(kCopies).nMax, 0);
}

TEST_F(ParamTableTest, GetParamTypeAnswersThreeForEveryIndexOutsideTheTable) {
    // The rows run from 0 to 21, which makes 22 the first index past the end.
    for (int32_t index : {-1, 22, 23, INT32_MIN, INT32_MAX})
        EXPECT_EQ(GetParamType(index, &g_RcInfo), 3) << index;
    // The bound is the count stored in the structure, not kParamCount: with 5 rows Copies at index
    // 4 still answers its kind 1, while Collate at index 5 answers 3 instead of its own kind 0.
    g_RcInfo.nParamCount = 5;
    EXPECT_EQ(GetParamType(4, &g_RcInfo), 1);
    EXPECT_EQ(GetParamType(5, &g_RcInfo), 3);
    g_RcInfo.nParamCount = 0;
    EXPECT_EQ(GetParamType(0, &g_RcInfo), 3);
}

using ParamTableDeathTest = ParamTableTest;

TEST_F(ParamTableDeathTest, GetParamTypeWithoutATableStopsOnTheAssertion) {
    // The death runs in a child process, and the second argument is searched for in what the child
    // prints. Renaming the parameter named in the assertion would therefore fail this test.
    EXPECT_DEATH(GetParamType(0, nullptr), "pRcInfo");
}

TEST_F(ParamTableDeathTest, GetPjpInnerValueOfARowWithoutCurrentItemStopsOnTheAssertion) {
    // A numeric row has nIndex -1 from the start, which is one of two ways to have no current
    // item.
    EXPECT_DEATH(GetPjpInnerValue(kCopies, &g_RcInfo), "pParam->nIndex >= 0");
    // The other way is a refused selection: no page size is available yet, so this call answers -2
    // and sets nIndex to -1.
    ASSERT_EQ(SetSelectionParam(kPageSize, "A4", &g_RcInfo, 1), -2);
    EXPECT_DEATH(GetPjpInnerValue(kPageSize, &g_RcInfo), "pParam->nIndex >= 0");
}

TEST_F(ParamTableTest, GetPjpInnerValueGivesTheInnerValueOfTheCurrentItem) {
    struct InnerCase {
        int index;
        const char* pszRc;
        uint16_t nInner;
    };
    // The inner value is not the position: "None" of QDColorMatching is item 3 with inner value 0,
    // and "A4" is item 0 with inner value 9.
    const InnerCase kCases[] = {
        {kPageSize, "A4", 9},           {kPageSize, "Qd3x5", 261},
        {kPageSize, "IndianLegal", 79}, {kMediaType, "BOND", 6},
        {kQDResolution, "Fine", 2},     {kQDMonoColor, "Auto", 2},
        {kQDColorMatching, "None", 0},  {kQDDuplex, "DuplexNoTumble", 2},
        {kLanguage, "us", 1},
    };
    EXPECT_EQ(GetPjpInnerValue(kPageSize, &g_RcInfo), 9);
    for (const InnerCase& c : kCases) {
        // The unchecked path is used because most of these items are not available after a reset.
        // A failed selection must end the test, since an unknown value keeps the former item and
        // its inner value would be compared instead.
        ASSERT_EQ(SetSelectionParam(c.index, c.pszRc, &g_RcInfo, 0), 0) << c.pszRc;
        EXPECT_EQ(GetPjpInnerValue(c.index, &g_RcInfo), c.nInner) << c.pszRc;
    }
}

TEST_F(ParamTableTest, GetCurrentRcValueFindsTheCurrentItemByExactName) {
    EXPECT_STREQ(GetCurrentRcValue("PageSize", &g_RcInfo), "A4");
    EXPECT_STREQ(GetCurrentRcValue("QDSkipBlank", &g_RcInfo), "OFF");
    // QDResolution starts at item 1, so the answer is "Fine" and not the first item of the row.
    EXPECT_STREQ(GetCurrentRcValue("QDResolution", &g_RcInfo), "Fine");
    ASSERT_EQ(SetSelectionParam(kPageSize, "Qd3x5", &g_RcInfo, 0), 0);
    EXPECT_STREQ(GetCurrentRcValue("PageSize", &g_RcInfo), "Qd3x5");
    // Another letter case, a trailing blank, a mere prefix, an empty name and an unknown name each
    // have to give a null pointer.
    for (const char* pszName : {"pagesize", "PageSize ", "Page", "", "Foo"})
        EXPECT_EQ(GetCurrentRcValue(pszName, &g_RcInfo), nullptr) << pszName;
}

TEST_F(ParamTableTest, GetCurrentRcValueGivesNoneForANumericRowOrARowWithoutCurrentItem) {
    EXPECT_EQ(GetCurrentRcValue("Copies", &g_RcInfo), nullptr);
    EXPECT_EQ(GetCurrentRcValue("Saturation", &g_RcInfo), nullptr);
    // "Plain" is already the current item, yet refusing it on the checked path still takes the
    // current item away.
    ASSERT_EQ(SetSelectionParam(kMediaType, "Plain", &g_RcInfo, 1), -2);
    EXPECT_EQ(GetCurrentRcValue("MediaType", &g_RcInfo), nullptr);
}

TEST_F(ParamTableTest, SetSelectionParamAnswersByItemAndAvailability) {
    struct SelectionCase {
        const char* pszLabel;
        int index;
        const char* pszText;
        int check;
        int nAvailablePos;  // item made available first, -1 for none
        int nResult;
        int16_t nIndexAfter;
    };
    // The two refusals leave different states behind. With -1 the row keeps its current item, as
    // for "A3", while -2 clears it to -1, so a caller that goes on after -2 has a row without a
    // current item.
    const SelectionCase kCases[] = {
        {"a numeric row has no items", kCopies, "1", 0, -1, -1, -1},
        {"rc values compare case-sensitively", kPageSize, "a4", 0, -1, -1, 0},
        {"an unknown value leaves the current item", kPageSize, "A3", 1, -1, -1, 0},
        {"the empty text is no item", kMediaType, "", 0, -1, -1, 0},
        {"unchecked ignores availability", kPageSize, "Qd3x5", 0, -1, 0, 14},
        {"unchecked sets the first item", kPageSize, "A4", 0, -1, 0, 0},
        {"checked refuses an unavailable item", kPageSize, "A4", 1, -1, -2, -1},
        {"checked refuses every media type at start", kMediaType, "Thin", 1, -1, -2, -1},
        {"checked accepts an available item", kPageSize, "Letter", 1, 1, 0, 1},
        {"only the item's own flag counts", kPageSize, "Legal", 1, 1, -2, -1},
        {"QDSkipBlank ON is always available", kQDSkipBlank, "ON", 1, -1, 0, 1},
        {"QDSkipBlank OFF is always available", kQDSkipBlank, "OFF", 1, -1, 0, 0},
        {"Language is always available", kLanguage, "other", 1, -1, 0, 2},
    };
    for (const SelectionCase& c : kCases) {
        SCOPED_TRACE(c.pszLabel);
        // The reset comes first because an earlier case may have left a flag set or the index at
        // -1; the flag is set afterwards, as the reset would clear it.
        ResetRcInfo();
        if (c.nAvailablePos >= 0) Row(c.index).nAvailable[c.nAvailablePos] = 1;
        EXPECT_EQ(SetSelectionParam(c.index, c.pszText, &g_RcInfo, c.check), c.nResult);
        EXPECT_EQ(Row(c.index).nIndex, c.nIndexAfter);
    }
}

TEST_F(ParamTableTest, AvailabilityMeansAFlagOfExactlyOne) {
    // A plain test for nonzero would accept all three of these flags, and each must be refused.
    for (int16_t nFlag : {2, -1, 256}) {
        Row(kMediaType).nAvailable[2] = nFlag;
        EXPECT_EQ(SetSelectionParam(kMediaType, "Thick", &g_RcInfo, 1), -2) << nFlag;
    }
    // The same item is accepted once its flag is 1, which ties the refusals above to the flag. It
    // also shows that a row left without a current item by a refusal can be set again.
    Row(kMediaType).nAvailable[2] = 1;
    EXPECT_EQ(SetSelectionParam(kMediaType, "Thick", &g_RcInfo, 1), 0);
    EXPECT_EQ(Row(kMediaType).nIndex, 2);
}

TEST_F(ParamTableTest, UncheckedNumbersConvertLikeStrtolAndKeepTheirLow16Bits) {
    struct NumberCase {
        const char* pszText;
        int16_t nStored;
    };
    // Conversion is decimal and stops at the first character that does not fit, so "0x10" gives 0
    // and "1 2" gives 1. The result is cut to 16 bits with its sign: 70000 - 65536 = 4464, and
    // 32768 becomes -32768.
    const NumberCase kCases[] = {
        {"5", 5},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"-7", -7},
        {"-3", -3},
        {"  42", 42},
        {"+8", 8},
        {"70000", 4464},
        {"-70000", -4464},
        {"32767", 32767},
        {"32768", -32768},
        {"65536", 0},
        {"0x10", 0},
        {"1 2", 1},
        // Beyond 32 bits the number is the nearest 32-bit limit, whose low
        // 16 bits are 0xFFFF and 0x0000, on every architecture.
        {"4294967296", -1},
        {"99999999999999999999", -1},
        {"-4294967296", 0},
    };
    for (const NumberCase& c : kCases) {
        ResetRcInfo();
        // The unchecked path answers 0 even for text without a number, which is stored as 0. Both
        // limits are 0 here, so storing 5 also shows that the range is not consulted.
        EXPECT_EQ(SetNumericalParam(kCopies, c.pszText, &g_RcInfo, 0), 0) << c.pszText;
        EXPECT_EQ(Row(kCopies).nValue, c.nStored) << c.pszText;
    }
}

TEST_F(ParamTableTest, CheckedNumbersAreTestedAgainstTheRangeAsFullNumbers) {
    struct RangeCase {
        int index;
        int16_t nMin;
        int16_t nMax;
        // Only the leading number is tested: "5x" passes as 5, while "abc" converts to 0 and is
        // refused because it lies below the minimum of 1. Both limits belong to the range, as 999
        // and -100 show.
        const char* pszText;
        int nResult;
        int16_t nValueAfter;
    };
    // Every row starts from the value 1 so that a refused number is seen
    // to leave it alone.
    const RangeCase kCases[] = {
        {kCopies, 0, 0, "5", -3, 1},
        {kCopies, 0, 0, "0", 0, 0},
        {kCopies, 1, 999, "5", 0, 5},
        {kCopies, 1, 999, "999", 0, 999},
        {kCopies, 1, 999, "1000", -3, 1},
        {kCopies, 1, 999, "0", -3, 1},
        {kCopies, 1, 999, "5x", 0, 5},
        {kCopies, 1, 999, "abc", -3, 1},
        {kBrightness, -100, 100, "-100", 0, -100},
        {kBrightness, -100, 100, "-101", -3, 1},
        {kBrightness, -100, 100, "70000", -3, 1},
        // 65537 and 2^32+1 have the low bits of 1; only the full number
        // shows that they lie outside the range.
        {kBrightness, -100, 100, "65537", -3, 1},
        {kSaturation, -100, 100, "4294967297", -3, 1},
        {kSaturation, -100, 100, "-4294967295", -3, 1},
    };
    for (const RangeCase& c : kCases) {
        SCOPED_TRACE(c.pszText);
        ResetRcInfo();
        // These three assignments must follow the reset, which would put the built-in value and
        // limits back.
        Row(c.index).nValue = 1;
        Row(c.index).nMin = c.nMin;
        Row(c.index).nMax = c.nMax;
        EXPECT_EQ(SetNumericalParam(c.index, c.pszText, &g_RcInfo, 1), c.nResult);
        // Unlike a refused selection, which clears the current item, a refused number leaves the
        // former value in place.
        EXPECT_EQ(Row(c.index).nValue, c.nValueAfter);
    }
}

TEST_F(ParamTableTest, GetParamIndexByOptionFindsExactOptionsOnly) {
    struct OptionCase {
        const char* pszOption;
        int32_t index;
    };
    // The whole option must match, including the dash and the letter case, and a row's name is not
    // an option. A search that finds nothing, such as the one for "-rcfile", also passes Language,
    // whose option is a null pointer, so the lookup has to cope with a row without an option.
    const OptionCase kCases[] = {
        {"-md", 0},      {"-pt", 1},  {"-copies", 4},  {"-improve", 12},  {"-satu", 18},
        {"-duplex", 19}, {"-sb", 20}, {"-rcfile", -1}, {"MediaType", -1}, {"", -1},
        {"-MD", -1},     {"md", -1},  {"-m", -1},      {"-md ", -1},
    };
    for (const OptionCase& c : kCases)
        EXPECT_EQ(GetParamIndexByOption(c.pszOption), c.index) << c.pszOption;
}

TEST_F(ParamTableTest, GetParamIndexByOptionFindsNothingInAnEmptyTable) {
    // The lookup takes no table argument and searches g_RcInfo. The rows themselves are still
    // filled in, so the answer -1 shows that the stored count bounds the search.
    g_RcInfo.nParamCount = 0;
    EXPECT_EQ(GetParamIndexByOption("-md"), -1);
}

}  // namespace
