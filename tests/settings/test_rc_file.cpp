// The rc file reader follows the section rules, passes over what it does not
// know, and reads back exactly what the writer writes.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <string>

#include "qd_resources.h"
#include "qdfiletool.h"
#include "test_support.h"

namespace {

using qdtest::ReadFile;
using qdtest::TempDir;
using qdtest::WriteFile;

// The whole text the reader prints for status 5. SectionLinesFollowTheRules compares it with
// everything captured, so a second message or an added path would fail the test.
const char kBadSection[] = "Error: invalid printer name at rc-file !!\n";

// Each test works on the one global g_RcInfo, so it begins with a reset, and tests that loop over
// cases call ResetRcInfo again themselves. Load brings text into the table through a real file and
// Written takes the table back out as text, which lets a test compare the complete settings before
// and after.
class RcFileTest : public ::testing::Test {
protected:
    void SetUp() override { ResetRcInfo(); }

    // Loads content as an rc file; the reader's standard error lands in m_err.
    int Load(const std::string& content) {
        // The same path is overwritten on each call, so one test can load several contents in
        // turn. Capturing starts after the file is written, which leaves nothing but the reader's
        // own output in m_err.
        WriteFile(m_path, content);
        testing::internal::CaptureStderr();
        const int nStatus = LoadRcFile(m_path.c_str(), &g_RcInfo);
        // Fetching the text also ends the capture. It has to happen before the next Load, since
        // gtest allows one standard error capture at a time.
        m_err = testing::internal::GetCapturedStderr();
        return nStatus;
    }

    // The table in its written form, through a real file.
    std::string Written() {
        const std::string path = m_dir / "written";
        UniqueFile pFile(fopen(path.c_str(), "w"));
        // An ASSERT_ macro returns without a value, which does not compile in a function that
        // returns a string, so the checks here are EXPECT_.
        EXPECT_TRUE(pFile);
        EXPECT_EQ(WriteRcTable(pFile.get(), &g_RcInfo), 0);
        // Closing the stream pushes stdio's buffer into the file. Without it ReadFile could find
        // the file still empty or cut short.
        pFile.reset();
        return ReadFile(path);
    }

    // Returns a reference into the live table, so a test can change a row before writing as well
    // as inspect it after loading.
    ParamInfo& Row(int index) { return g_RcInfo.pParamTable[index]; }

    // Must stay declared before m_path, whose initializer uses it: members are initialized in the
    // order of their declaration.
    TempDir m_dir;
    std::string m_path = m_dir / "qdtestrc";
    std::string m_err;
};

TEST_F(RcFileTest, ReadLineCutsAtTheLineFeedAndGivesLongLinesInPiecesOf1023) {
    const std::string path = m_dir / "lines";
    // The 2000 x's come back as 1023 and 977, with no empty line after the second piece although
    // the line feed follows it. The carriage return stays in the text, the bare line feed gives an
    // empty string, and the last line needs no line feed.
    WriteFile(path, "short\n" + std::string(2000, 'x') + "\nwith cr\r\n\nlast");
    UniqueFile pFile(fopen(path.c_str(), "r"));
    ASSERT_TRUE(pFile);
    char szBuf[kLineBufSize];
    const std::string kExpected[] = {
        "short", std::string(1023, 'x'), std::string(977, 'x'), "with cr\r", "", "last"};
    for (const std::string& expected : kExpected) {
        ASSERT_EQ(ReadLine(szBuf, kLineBufSize, pFile.get()), szBuf);
        EXPECT_EQ(std::string(szBuf), expected);
    }
    // The end of the file is a null pointer, which keeps it apart from an empty line, returned as
    // an empty string in the buffer.
    EXPECT_EQ(ReadLine(szBuf, kLineBufSize, pFile.get()), nullptr);
}

// Carriage return, vertical tab and form feed stay, so a general white-space test such as isspace
// would be wrong in RemoveBlanks. The carriage return that stays here is what later spoils list
// values in files with such line ends.
TEST_F(RcFileTest, RemoveBlanksDropsBlanksAndTabsOnlyInPlace) {
    const struct {
        const char* pszIn;
        const char* pszOut;
    } kCases[] = {
        {"  Copies = 2 ", "Copies=2"},
        {"\tPage\tSize=A4\t", "PageSize=A4"},
        {"   ", ""},
        {"", ""},
        {"a b\r", "ab\r"},
        {" # note", "#note"},
        {"x\vy\fz", "x\vy\fz"},
    };
    for (const auto& c : kCases) {
        char szLine[kLineBufSize];
        // RemoveBlanks changes its argument, and a string literal may not be written to, so each
        // case is copied into a buffer first. The returned pointer must be that same buffer.
        snprintf(szLine, sizeof szLine, "%s", c.pszIn);
        EXPECT_EQ(RemoveBlanks(szLine), szLine);
        EXPECT_STREQ(szLine, c.pszOut) << '"' << c.pszIn << '"';
    }
}

// The result is the row's index in the table, -1 for a name no row has, or -2 for a line without
// an equal sign. Names compare in full and by case: PageSiz, PageSizeX and pagesize all give -1.
// "PageSize=A4=B" gives row 1 and the value "A4=B", because later equal signs belong to the value.
TEST_F(RcFileTest, SplitNameValueSplitsAtTheFirstEqualSignAndFindsTheRow) {
    const struct {
        const char* pszLine;
        int nResult;
        const char* pszValue;
    } kCases[] = {
        {"MediaType=Plain", 0, "Plain"},
        {"PageSize=A4=B", 1, "A4=B"},
        {"Language=us", 21, "us"},
        {"Copies=", 4, ""},
        {"Foo=1", -1, "1"},
        {"=Plain", -1, "Plain"},
        {"PageSiz=A4", -1, "A4"},
        {"PageSizeX=A4", -1, "A4"},
        {"pagesize=A4", -1, "A4"},
        {"MediaType", -2, nullptr},
        {"", -2, nullptr},
    };
    for (const auto& c : kCases) {
        // The preset text shows which results write the value: -1 still delivers it, while -2
        // leaves the buffer alone.
        char szValue[kLineBufSize] = "untouched";
        EXPECT_EQ(SplitNameValue(c.pszLine, szValue), c.nResult) << c.pszLine;
        EXPECT_STREQ(szValue, c.pszValue ? c.pszValue : "untouched") << c.pszLine;
    }
}

TEST_F(RcFileTest, SplitNameValueCutsAnOverlongValueAtTheLineBufferSize) {
    const std::string line = "MediaType=" + std::string(3000, 'v');
    char szValue[kLineBufSize + 16];
    // The '#' bytes reach 16 past the size SplitNameValue may use. The kept text and its
    // terminator fill exactly kLineBufSize bytes, so the byte at index kLineBufSize must still be
    // '#'.
    memset(szValue, '#', sizeof szValue);
    EXPECT_EQ(SplitNameValue(line.c_str(), szValue), 0);
    EXPECT_EQ(strlen(szValue), static_cast<size_t>(kLineBufSize - 1));
    EXPECT_EQ(szValue[kLineBufSize], '#');
}

TEST_F(RcFileTest, SectionLinesFollowTheRules) {
    // 31 characters is the longest name accepted; one more gives status 5.
    const std::string k31(31, 'n');
    const struct {
        std::string content;
        int nStatus;
        std::string name;  // printer name afterwards; "old" is the one before
    } kCases[] = {
        {"[abc]\n", 0, "abc"},
        {"[ abc ]\n", 0, "abc"},
        {"[abc\n", 0, "abc"},
        {"[abc]xyz\n", 0, "abc"},
        {"[my printer]\n", 0, "myprinter"},
        {"[abc]\r\n", 0, "abc"},
        {"[" + k31 + "]\n", 0, k31},
        {"[" + k31 + "\n", 0, k31},
        {"[]\n", 0, ""},
        {"[]abc\n", 0, ""},
        {"# c\n\n \t \n   # note\n[abc]\n", 0, "abc"},
        {"", 0, "old"},
        {"# only comments\n\n", 0, "old"},
        {"[\n", 5, "old"},
        {" [ \t\n", 5, "old"},
        {"[" + k31 + "n]\n", 5, "old"},
        {"[" + std::string(1500, 'n') + "]\n", 5, "old"},
        {"[abc]\n[abc]\n", 5, "abc"},
        {"[abc]\n[]\n", 5, "abc"},
        {"MediaType=Plain\n[abc]\n", 5, "old"},
        {"Foo\n[abc]\n", 5, "old"},
    };
    // The name ends at the closing bracket, or at the line's end if there is none, but a bracket
    // with nothing at all after it is refused while "[]" is a valid empty name. Comments and blank
    // lines may come before the section line. A setting, even an unreadable one such as "Foo", or
    // an earlier section line may not.
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.content);
        ResetRcInfo();
        // A preset name tells a name left alone from one set to empty: "[]" must clear it, while
        // an empty file must keep it.
        snprintf(g_RcInfo.szPrinterName, kPrinterNameSize, "%s", "old");
        EXPECT_EQ(Load(c.content), c.nStatus);
        EXPECT_EQ(std::string(g_RcInfo.szPrinterName), c.name);
        EXPECT_EQ(m_err, c.nStatus == 5 ? kBadSection : "");
    }
}

// A refusal does not undo what was read. Reading ends at "[b]", so Copies stays 7 and never
// becomes 8, and a caller that gets status 5 holds a partly changed table.
TEST_F(RcFileTest, SettingsBeforeARejectedSectionLineStay) {
    EXPECT_EQ(Load("[a]\nCopies=7\n[b]\nCopies=8\n"), 5);
    EXPECT_EQ(Row(kCopies).nValue, 7);
    EXPECT_STREQ(g_RcInfo.szPrinterName, "a");
}

TEST_F(RcFileTest, AFileThatCannotBeOpenedIsError1NamingThePath) {
    const std::string missing = m_dir / "missing";
    // Load would create its file first, so this test calls the reader directly and captures the
    // message itself.
    testing::internal::CaptureStderr();
    EXPECT_EQ(LoadRcFile(missing.c_str(), &g_RcInfo), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: " + missing + " :cannot open file !!\n");
}

TEST_F(RcFileTest, SettingLinesSetTheirRowsWithTheTestsOff) {
    struct SettingCase {
        const char* pszLines;
        int index;
        int16_t nExpected;  // nIndex of a list row, nValue of a numeric row
    };
    // List values must match an item by case, so "a4" and "A4=B" leave Letter, index 1, in place.
    // Numbers are read as far as they are decimal, which makes "12abc" 12 and "abc" 0. They are
    // stored in 16 bits without a range check: 70000 - 65536 gives 4464, and -3 copies is taken.
    const SettingCase kCases[] = {
        {"PageSize=Qd3x5\n", kPageSize, 14},
        {"PageSize=Letter\nPageSize=a4\n", kPageSize, 1},
        {"PageSize=Letter\nPageSize=A4=B\n", kPageSize, 1},
        {"PageSize=Letter\nPageSize=Legal\n", kPageSize, 2},
        {"MediaType=Thick\n", kMediaType, 2},
        {" Media Type = Glossy \n", kMediaType, 11},
        {"\tQDDuplex\t=\tDuplexTumble\n", kQDDuplex, 1},
        {"QDSkipBlank=ON\n", kQDSkipBlank, 1},
        {"Language=canada\n", kLanguage, 1},
        {"Copies=12abc\n", kCopies, 12},
        {"Copies=abc\n", kCopies, 0},
        {"Copies=-3\n", kCopies, -3},
        {"Copies=70000\n", kCopies, 4464},
        {"Copies = 2\n", kCopies, 2},
        {"Brightness=-100\nSaturation=5\n", kBrightness, -100},
        {"Foo=1\nMediaType\n=Plain\nCopies=3\n", kCopies, 3},
        {"Copies=3\n# Copies=4\n\n", kCopies, 3},
    };
    for (const SettingCase& c : kCases) {
        SCOPED_TRACE(c.pszLines);
        ResetRcInfo();
        // The section line comes first because one that follows a setting is refused.
        EXPECT_EQ(Load(std::string("[p]\n") + c.pszLines), 0);
        EXPECT_EQ(m_err, "");
        const ParamInfo& param = Row(c.index);
        EXPECT_EQ(IsNumericParam(c.index) ? param.nValue : param.nIndex, c.nExpected);
    }
}

TEST_F(RcFileTest, LinesThatNameNothingChangeNothing) {
    // Comparing the full written text covers all rows at once. The loaded file opens with "[]"
    // since the name is empty after a reset, so the section line itself makes no difference.
    const std::string before = Written();
    EXPECT_EQ(Load("[]\nFoo=1\nMediaType\n=Plain\nPageSize=a4\nPageSize=A4=B\nCopies\n"), 0);
    EXPECT_EQ(Written(), before);
}

// "3\r" still reads as 3, but "Letter\r" and "ON\r" equal no item, so both list rows keep their
// initial index 0. The name is unharmed because it ends at the bracket.
TEST_F(RcFileTest, CarriageReturnLineEndsKeepNumbersButNoListValue) {
    EXPECT_EQ(Load("[abc]\r\nCopies=3\r\nPageSize=Letter\r\nQDSkipBlank=ON\r\n"), 0);
    EXPECT_STREQ(g_RcInfo.szPrinterName, "abc");
    EXPECT_EQ(Row(kCopies).nValue, 3);
    EXPECT_EQ(Row(kPageSize).nIndex, 0);
    EXPECT_EQ(Row(kQDSkipBlank).nIndex, 0);
}

TEST_F(RcFileTest, EachPieceOfALongLineIsALineOfItsOwn) {
    // Pieces of 1023 characters: a comment that hides nothing, then a
    // setting in the second piece, and a setting at the start of a third
    // line whose rest runs on.
    const std::string hidden = "#" + std::string(1022, 'x') + "Copies=9" + std::string(969, ' ');
    // Guards the padding: 1 + 1022 characters fill the first piece, and "Copies=9" with 969 blanks
    // makes the 977 of the second. In the other line, "MediaType=Thin" and 1009 blanks fill 1023,
    // so "QDGray=ON" begins a new piece.
    ASSERT_EQ(hidden.size(), 2000u);
    const std::string split = "MediaType=Thin" + std::string(1009, ' ') + "QDGray=ON";
    EXPECT_EQ(Load("[p]\n" + hidden + "\n" + split + "\n"), 0);
    EXPECT_EQ(Row(kCopies).nValue, 9);
    EXPECT_EQ(Row(kMediaType).nIndex, 1);
    EXPECT_EQ(Row(kQDGray).nIndex, 1);
}

TEST_F(RcFileTest, TheInitialTableIsWrittenInTheExactForm) {
    snprintf(g_RcInfo.szPrinterName, kPrinterNameSize, "%s", "abc");
    // Lines follow the order of the rows, so MediaType is row 0, Copies row 4 and Language row 21,
    // the indexes SplitNameValue returns. Reordering rows would change both.
    EXPECT_EQ(Written(),
              "[abc]\n"
              "MediaType=Plain\n"
              "PageSize=A4\n"
              "InputSlot=AutoSelect\n"
              "QDResolution=Fine\n"
              "Copies=1\n"
              "Collate=OFF\n"
              "QDReverse=OFF\n"
              "QDMonoColor=Auto\n"
              "QDColorMatching=Auto\n"
              "QDGray=OFF\n"
              "QDEnhanceBlkPrt=OFF\n"
              "TonerSaveMode=OFF\n"
              "QDImproveOutput=OFF\n"
              "Brightness=0\n"
              "Contrast=0\n"
              "RedKey=0\n"
              "GreenKey=0\n"
              "BlueKey=0\n"
              "Saturation=0\n"
              "QDDuplex=None\n"
              "QDSkipBlank=OFF\n"
              "Language=us\n");
}

// An nIndex of -1 means no current item. QDDuplex is near the end of the table, yet the file stays
// empty, so the writer has to check the rows before it writes the first line.
TEST_F(RcFileTest, TheWriterRefusesATableWithAListRowWithoutCurrentItem) {
    Row(kQDDuplex).nIndex = -1;
    const std::string path = m_dir / "refused";
    UniqueFile pFile(fopen(path.c_str(), "w"));
    ASSERT_TRUE(pFile);
    EXPECT_EQ(WriteRcTable(pFile.get(), &g_RcInfo), -1);
    pFile.reset();
    EXPECT_EQ(ReadFile(path), "");
}

// Opening /dev/full succeeds and the error appears when data reaches the device. The table is
// small enough to sit in stdio's buffer, so the writer must flush before it can report the
// failure.
TEST_F(RcFileTest, TheWriterReportsAFailedWrite) {
    struct stat st;
    if (stat("/dev/full", &st) != 0) GTEST_SKIP() << "no /dev/full";
    UniqueFile pFile(fopen("/dev/full", "w"));
    ASSERT_TRUE(pFile);
    EXPECT_EQ(WriteRcTable(pFile.get(), &g_RcInfo), -1);
}

TEST_F(RcFileTest, TheReaderTakesEveryWrittenStateBackToTheSameSettings) {
    struct StateCase {
        const char* pszPrinter;
        const char* pszReadBack;
        int nItemStep;        // current item of row i: (step * (i + 1)) % item count
        int16_t nNumberBase;  // value of numeric row i: base + i, or -base - i
    };
    const StateCase kCases[] = {
        {"abc", "abc", 0, 1},
        {"my printer", "myprinter", 1, -32700},
        {"", "", 3, 32700},
        {"p\tq", "pq", 7, 0},
        {"0123456789012345678901234567890", "0123456789012345678901234567890", 11, -5},
    };
    // Steps and bases vary the items and signs while each number stays within 16 bits: with base
    // 32700, row 14 gets -32714 and row 15 gets 32715. Names lose blanks and tabs on the way back,
    // hence the separate pszReadBack.
    for (const StateCase& c : kCases) {
        SCOPED_TRACE(c.pszPrinter);
        ResetRcInfo();
        snprintf(g_RcInfo.szPrinterName, kPrinterNameSize, "%s", c.pszPrinter);
        for (int i = 0; i < kParamCount; ++i) {
            ParamInfo& param = Row(i);
            if (IsListParam(i))
                param.nIndex = static_cast<int16_t>((c.nItemStep * (i + 1)) % param.nItemCount);
            else
                param.nValue = static_cast<int16_t>(i % 2 ? c.nNumberBase + i : -c.nNumberBase - i);
        }
        ParamInfo saved[kParamCount];
        memcpy(saved, g_RcInfo.pParamTable, sizeof saved);
        const std::string written = Written();

        // The reset and the name "other" wipe the state just written, so what matches below was
        // read from the file, apart from values equal to the initial ones.
        ResetRcInfo();
        snprintf(g_RcInfo.szPrinterName, kPrinterNameSize, "%s", "other");
        ASSERT_EQ(Load(written), 0);
        EXPECT_STREQ(g_RcInfo.szPrinterName, c.pszReadBack);
        for (int i = 0; i < kParamCount; ++i) {
            // Both fields are compared on each row, so a reader that also touched the field a row
            // does not use would be caught.
            EXPECT_EQ(Row(i).nIndex, saved[i].nIndex) << Row(i).pszName;
            EXPECT_EQ(Row(i).nValue, saved[i].nValue) << Row(i).pszName;
        }
    }
}

}  // namespace
