// LoadFuncFile marks exactly the items and ranges that the selection
// section of a function list names, and passes over everything else.
#include <gtest/gtest.h>

#include <string>

#include "func_file.h"
#include "qdfiletool.h"
#include "test_support.h"

namespace {

using qdtest::TempDir;

// The function-list state of the table as text: every list row with the
// items it offers, "Name={a,b}", and every numeric row whose range is not
// the initial 0 to 0, "Name={"min~max"}".
std::string DescribeTable(const RcInfo& info) {
    // Rows appear in table order, not in the order of the function list, and so do the items
    // within a row. The expected texts in the cases below have to follow that order.
    std::string text;
    for (int i = 0; i < info.nParamCount; ++i) {
        const ParamInfo& param = info.pParamTable[i];
        if (IsNumericParam(i)) {
            // A range of 0 to 0 is left out, so a range reset to that value looks the same as one
            // that was never set.
            if (param.nMin != 0 || param.nMax != 0)
                text += std::string(param.pszName) + "={\"" + std::to_string(param.nMin) + "~" +
                        std::to_string(param.nMax) + "\"}\n";
            continue;
        }
        std::string items;
        for (int k = 0; k < param.nItemCount; ++k) {
            // The flag at position k belongs to the rc value at position k, so the two arrays are
            // read side by side.
            if (param.nAvailable[k] == 1)
                items += (items.empty() ? "" : ",") + std::string(param.ppszRcValue[k]);
        }
        // A list row that offers no item gives no line, which keeps the expected text down to what
        // a case has marked.
        if (!items.empty()) text += std::string(param.pszName) + "={" + items + "}\n";
    }
    return text;
}

// What the function list cannot change: both QDSkipBlank items and all
// Language items are always offered.
const std::string kAlwaysOffered = "QDSkipBlank={OFF,ON}\nLanguage={us,canada,other}\n";

// One function list and the table it should produce. QDSkipBlank and Language are the last two
// rows, which is why kAlwaysOffered can simply be appended to expected.
struct FuncCase {
    const char* what;
    std::string content;
    std::string expected;  // DescribeTable before kAlwaysOffered
};

class LoadFuncFileCases : public ::testing::TestWithParam<FuncCase> {};

TEST_P(LoadFuncFileCases, MarksWhatTheSelectionSectionNames) {
    const FuncCase& c = GetParam();
    TempDir dir;
    const std::string path = dir / "qdfunc";
    qdtest::WriteFile(path, c.content);
    // The table is global and LoadFuncFile adds to it, so without the reset the marks of one case
    // would show up in the next.
    ResetRcInfo();
    // Lines that cannot be used are no error: the status is 0 in all these cases, even where
    // nothing is marked.
    ASSERT_EQ(0, LoadFuncFile(path.c_str(), &g_RcInfo));
    EXPECT_EQ(c.expected + kAlwaysOffered, DescribeTable(g_RcInfo)) << c.what;
}

// 1 + 1022 characters fill one piece of a long line exactly, so text appended here is read as a
// line of its own and escapes the comment.
const std::string kLongComment = "#" + std::string(1022, 'x');

// An item ends at the next comma or, if none is left, at the closing brace. So "{Plain,Thin" loses
// Thin, and "{Plain},Thin}" yields "Plain}", which matches nothing, and then Thin. A range needs
// its opening brace, both quotes and the tilde; its bounds are then put in order, so "+7~-2z"
// becomes -2 to 7. Bounds are clamped, 40000 to 32767, unlike the rc file reader, where 70000
// wraps to 4464. With a carriage return the header no longer matches, so its section never opens.
INSTANTIATE_TEST_SUITE_P(
    Lines, LoadFuncFileCases,
    ::testing::Values(
        FuncCase{"a file without a selection header sets nothing",
                 "MediaType={Plain}\nCopies={\"1~9\"}\n", ""},
        FuncCase{"the documented example",
                 "[SelectionItem]\nMediaType={Plain,Thin,Thick}\nPageSize={A4,Letter,Legal}\n"
                 "Copies={\"1~999\"}\nBrightness={\"-20~20\"}\n",
                 "MediaType={Plain,Thin,Thick}\nPageSize={A4,Letter,Legal}\nCopies={\"1~999\"}\n"
                 "Brightness={\"-20~20\"}\n"},
        FuncCase{"blanks and tabs anywhere are removed first",
                 "[ Selection\tItem ]\n Media Type = { Plain , Thin }\n",
                 "MediaType={Plain,Thin}\n"},
        FuncCase{"the header compares case-sensitively", "[selectionitem]\nMediaType={Plain}\n",
                 ""},
        FuncCase{"a header with text after it closes the section",
                 "[SelectionItem]\nMediaType={Plain}\n[SelectionItem]x\nPageSize={A4}\n",
                 "MediaType={Plain}\n"},
        FuncCase{
            "another section closes it and a later header opens it again",
            "[SelectionItem]\nMediaType={Plain}\n[Other]\nPageSize={A4}\n[SelectionItem]\nInputSlot={Tray1}\n",
            "MediaType={Plain}\nInputSlot={Tray1}\n"},
        FuncCase{"lines before the first header are ignored",
                 "PageSize={A4}\n[SelectionItem]\nMediaType={Thin}\n", "MediaType={Thin}\n"},
        FuncCase{"carriage-return line ends leave the header unmatched",
                 "[SelectionItem]\r\nMediaType={Plain}\r\nCopies={\"1~9\"}\r\n", ""},
        FuncCase{"comments and empty lines keep the section open",
                 "[SelectionItem]\n \t# MediaType={Thin}\n\nMediaType={Plain}\n",
                 "MediaType={Plain}\n"},
        FuncCase{"repeated lines for a list add up",
                 "[SelectionItem]\nMediaType={Plain,Thin}\nMediaType={Thick}\n"
                 "MediaType={Plain}\n",
                 "MediaType={Plain,Thin,Thick}\n"},
        FuncCase{"a list without its closing brace loses the last item",
                 "[SelectionItem]\nMediaType={Plain,Thin\n", "MediaType={Plain}\n"},
        FuncCase{"a comma after a brace makes the brace part of the item",
                 "[SelectionItem]\nMediaType={Plain},Thin}\n", "MediaType={Thin}\n"},
        FuncCase{
            "items compare exactly with rc values, not display names",
            "[SelectionItem]\nMediaType={Plain Paper}\nMediaType={}\nMediaType={plain}\nPageSize={ISO B5,JIS B5}\n",
            "PageSize={ISOB5,JISB5}\n"},
        FuncCase{"a value without an opening brace is ignored",
                 "[SelectionItem]\nMediaType=Plain\nCopies=\"1~9\"\n", ""},
        FuncCase{
            "unknown names, lines without = and empty names are passed over",
            "[SelectionItem]\nFoo={Plain}\nMediaType\n={Plain}\nmediatype={Plain}\nPageSize={A4}\n",
            "PageSize={A4}\n"},
        FuncCase{"an = inside the items belongs to the item",
                 "[SelectionItem]\nMediaType={Plain,Th=in}\n", "MediaType={Plain}\n"},
        FuncCase{"ranges in either order",
                 "[SelectionItem]\nCopies={\"999~1\"}\nContrast={\"10~-10\"}\n",
                 "Copies={\"1~999\"}\nContrast={\"-10~10\"}\n"},
        FuncCase{"a later range replaces the earlier one",
                 "[SelectionItem]\nCopies={\"1~99\"}\nCopies={\"5~10\"}\n", "Copies={\"5~10\"}\n"},
        FuncCase{"a range of two empty bounds is 0 to 0",
                 "[SelectionItem]\nCopies={\"1~99\"}\nCopies={\"~\"}\n", ""},
        FuncCase{
            "ranges without their quotes or tilde leave the previous range",
            "[SelectionItem]\nCopies={\"1~99\"}\nCopies={1~999}\nCopies={\"1~999}\nCopies={\"1999\"}\n"
            "Copies={~\"5\"}\n",
            "Copies={\"1~99\"}\n"},
        FuncCase{"the closing brace of a range is not required",
                 "[SelectionItem]\nSaturation={\"-3~3\"\n", "Saturation={\"-3~3\"}\n"},
        FuncCase{"bounds are read as far as they are decimal",
                 "[SelectionItem]\nRedKey={\"a~5x\"}\nBlueKey={\"+7~-2z\"}\n",
                 "RedKey={\"0~5\"}\nBlueKey={\"-2~7\"}\n"},
        FuncCase{
            "bounds beyond 16 bits are clamped to the 16-bit range",
            "[SelectionItem]\nCopies={\"-40000~40000\"}\nGreenKey={\"99999999999999999999~5\"}\n",
            "Copies={\"-32768~32767\"}\nGreenKey={\"5~32767\"}\n"},
        FuncCase{"range syntax on a list and list syntax on a number change nothing",
                 "[SelectionItem]\nMediaType={\"1~2\"}\nCopies={Plain}\n", ""},
        FuncCase{"QDSkipBlank and Language lines are ignored",
                 "[SelectionItem]\nQDSkipBlank={OFF}\nLanguage={us}\n", ""},
        FuncCase{"a line over 1023 characters is read as two lines",
                 "[SelectionItem]\n" + kLongComment + "MediaType={Glossy}\n",
                 "MediaType={Glossy}\n"}));

// Marks add up across loads as well as within one file. Code that wants the state of a single
// function list has to reset the table before loading it.
TEST(LoadFuncFile, OnlySetsFlagsAndNeverClearsOnesAlreadySet) {
    TempDir dir;
    const std::string path = dir / "qdfunc";
    qdtest::WriteFile(path, "[SelectionItem]\nMediaType={Thin}\n");
    ResetRcInfo();
    // Item 0 is Plain. The file names just Thin, so Plain in the result can come from nowhere but
    // this line.
    g_RcInfo.pParamTable[kMediaType].nAvailable[0] = 1;
    ASSERT_EQ(0, LoadFuncFile(path.c_str(), &g_RcInfo));
    EXPECT_EQ("MediaType={Plain,Thin}\n" + kAlwaysOffered, DescribeTable(g_RcInfo));
}

TEST(LoadFuncFile, AMissingFileIsReportedWithItsPathAsError1) {
    TempDir dir;
    // The path is never created; the directory is new, so no file can be there.
    const std::string path = dir / "absent";
    ResetRcInfo();
    testing::internal::CaptureStderr();
    const int nStatus = LoadFuncFile(path.c_str(), &g_RcInfo);
    // The captured text is compared in full, path included, and has the same form as the message
    // LoadRcFile gives for a file it cannot open.
    EXPECT_EQ("Error: " + path + " :cannot open file !!\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ(1, nStatus);
    // After the failure the table still shows its reset state, so a caller that went on would find
    // no list items beyond the fixed ones and each range at 0 to 0.
    EXPECT_EQ(kAlwaysOffered, DescribeTable(g_RcInfo));
}

}  // namespace
