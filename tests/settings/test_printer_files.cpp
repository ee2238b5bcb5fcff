// A printer's files have one layout under the data root, byte for byte
// what the installed printers use, and a printer name a host may use is
// one that cannot leave that root or pass for an option.

#include <gtest/gtest.h>

#include <string>

#include "qdfiletool.h"

namespace {

struct PathCase {
    int32_t file;
    const char* path;
};

TEST(PrinterFiles, LieUnderTheDataRootByTheirFixedNames) {
    const PathCase cases[] = {
        {kPrinterInfDir, "/r/abc/inf"},
        {kPrinterFuncFile, "/r/abc/inf/qdabcfunc"},
        {kPrinterRcFile, "/r/abc/inf/qdabcrc"},
        {kPrinterPaperInfo, "/r/abc/inf/paperinfo"},
        {kPrinterImagingArea, "/r/abc/inf/ImagingArea"},
        {kPrinterPaperDimension, "/r/abc/inf/PaperDimension"},
    };
    for (const PathCase& c : cases) {
        char szPath[kPathBufSize];
        EXPECT_EQ(BuildPrinterPath(szPath, sizeof szPath, "/r", "abc", c.file), 0) << c.path;
        EXPECT_STREQ(szPath, c.path);
    }
    char szPath[kPathBufSize];
    ASSERT_EQ(BuildPrinterPath(szPath, sizeof szPath, nullptr, "qdcolor600", kPrinterRcFile), 0);
    EXPECT_EQ(std::string(szPath),
              std::string(QD_PRINTERS_ROOT) + "/qdcolor600/inf/qdqdcolor600rc");
    // rcsetup looks for a name it takes from its program name as it is.
    ASSERT_EQ(BuildPrinterPath(szPath, sizeof szPath, "/r", "", kPrinterFuncFile), 0);
    EXPECT_STREQ(szPath, "/r//inf/qdfunc");
    // A conversion in the root or the name is text.
    ASSERT_EQ(BuildPrinterPath(szPath, sizeof szPath, "/%s", "%d", kPrinterRcFile), 0);
    EXPECT_STREQ(szPath, "/%s/%d/inf/qd%drc");
}

TEST(PrinterFiles, APathThatDoesNotFitKeepsWhatFits) {
    // "/r/abc/inf/qdabcfunc" is 20 characters.
    for (size_t nSize : {size_t{20}, size_t{9}}) {
        char szPath[32];
        EXPECT_EQ(BuildPrinterPath(szPath, nSize, "/r", "abc", kPrinterFuncFile), 1) << nSize;
        EXPECT_EQ(std::string(szPath), std::string("/r/abc/inf/qdabcfunc").substr(0, nSize - 1));
    }
    char szPath[21];
    EXPECT_EQ(BuildPrinterPath(szPath, sizeof szPath, "/r", "abc", kPrinterFuncFile), 0);
    EXPECT_EQ(BuildPrinterPath(szPath, sizeof szPath, "/r", "abc", 6), 1);
    EXPECT_STREQ(szPath, "");
}

TEST(PrinterNames, AreFileNamesThatCannotLeaveTheRootOrPassForAnOption) {
    for (const char* name :
         {"qdcolor600", "a", "x.y_z-1", "_x", "A.", "abcdefghijabcdefghijabcdefghija"})
        EXPECT_TRUE(IsPrinterName(name)) << name;
    for (const char* name : {"", ".", "..", ".hidden", "-rcfile", "a b", "a/b", "../x", "a\nb",
                             "\xc3\xa4", "abcdefghijabcdefghijabcdefghijab"})
        EXPECT_FALSE(IsPrinterName(name)) << name;
}

}  // namespace
