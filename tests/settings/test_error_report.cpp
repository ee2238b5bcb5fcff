// Error codes print their exact messages on standard error; the debug log
// appends to a regular file only and fails loudly on standard error; the
// trace operation does nothing.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "qdfiletool.h"
#include "test_support.h"

namespace {

using qdtest::FileExists;
using qdtest::ReadFile;
using qdtest::TempDir;
using qdtest::WriteFile;

struct Printed {
    std::string out;
    std::string err;
    unsigned nResult;
};

Printed Report(unsigned code, const char* pszText) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Printed printed;
    printed.nResult = ReportError(code, pszText);
    printed.err = testing::internal::GetCapturedStderr();
    printed.out = testing::internal::GetCapturedStdout();
    return printed;
}

TEST(ReportErrorTest, EveryCodePrintsItsExactMessageWithAndWithoutText) {
    const struct {
        unsigned code;
        const char* pszWithText;  // for the text "/x y"
        const char* pszWithout;
    } kCases[] = {
        {1, "Error: /x y :cannot open file !!\n", "Error: cannot open file !!\n"},
        {2, "Error: /x y :invalid option !!\n", "Error: invalid option !!\n"},
        {3, "Error: exception handling !!\n", "Error: exception handling !!\n"},
        {4, "Error: section not found !!\n", "Error: section not found !!\n"},
        {5, "Error: invalid printer name at rc-file !!\n",
         "Error: invalid printer name at rc-file !!\n"},
        // The last three always carry a text; a missing one prints as empty.
        {6, "Error: /x y :invalid format found in paperinf !!\n",
         "Error:  :invalid format found in paperinf !!\n"},
        {7, "Error: /x y: paper info not found in paperinf !!\n",
         "Error: : paper info not found in paperinf !!\n"},
        {8, "Error: /x y: this model is not supported !!\n",
         "Error: : this model is not supported !!\n"},
        {9, "Error: memory allocation failed !!\n", "Error: memory allocation failed !!\n"},
        {10, "Error: error occurred at print phase !!\n",
         "Error: error occurred at print phase !!\n"},
        {11, "Error: /x y :prohibited item is selected !!\n",
         "Error: prohibited item is selected !!\n"},
        {12, "Error: /x y :out of setting range !!\n", "Error: out of setting range !!\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.code);
        const Printed withText = Report(c.code, "/x y");
        EXPECT_EQ(withText.err, c.pszWithText);
        EXPECT_EQ(withText.out, "");
        EXPECT_EQ(withText.nResult, c.code);
        const Printed without = Report(c.code, nullptr);
        EXPECT_EQ(without.err, c.pszWithout);
        EXPECT_EQ(without.out, "");
        EXPECT_EQ(without.nResult, c.code);
    }
}

TEST(ReportErrorTest, TheTextIsPrintedLiterallyNotAsAFormat) {
    EXPECT_EQ(Report(1, "%s%n%d").err, "Error: %s%n%d :cannot open file !!\n");
}

TEST(ReportErrorTest, CodesWithoutMessagePrintNothingAndComeBack) {
    for (unsigned code : {0u, 13u, 14u, 15u, 4000000000u}) {
        for (const char* pszText : {static_cast<const char*>(nullptr), "A4"}) {
            const Printed printed = Report(code, pszText);
            EXPECT_EQ(printed.err, "") << code;
            EXPECT_EQ(printed.out, "") << code;
            EXPECT_EQ(printed.nResult, code);
        }
    }
}

TEST(DebugTraceTest, WritesNothingAnywhereAndAnswersZero) {
    TempDir dir;
    const std::string log = dir / "log";
    const char* pszSaved = g_pszDebugLogPath;
    g_pszDebugLogPath = log.c_str();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(DebugTrace("plain\n"), 0);
    EXPECT_EQ(DebugTrace("ID(%d) index(%d)\n", 1, -1), 0);
    EXPECT_EQ(DebugTrace("%s %s %d\n", "a", "b", 3), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    g_pszDebugLogPath = pszSaved;
    EXPECT_FALSE(FileExists(log));
}

TEST(DebugLogTest, ThePathIsTheFixedNameInTmp) {
    EXPECT_STREQ(g_pszDebugLogPath, "/tmp/qd_lprng_debuglog.txt");
}

// The log stream is opened once per process, so each case runs in a child
// (a death test) that starts with no stream open. The child sends its
// standard output to a file so a test can show that nothing went there.
class DebugLogDeathTest : public ::testing::Test {
protected:
    std::string LogPath() const { return m_dir / "qd_debuglog.txt"; }
    std::string OutPath() const { return m_dir / "stdout"; }

    // Runs in the child only.
    void PrepareChild() const {
        g_pszDebugLogPath = m_logPath.c_str();
        if (!freopen(m_outPath.c_str(), "w", stdout)) _exit(3);
    }

    // The first log write in a child returns -1 with the open error on
    // standard error; the child then goes on (its status tells the result).
    void ExpectOpenError() const {
        EXPECT_EXIT(
            {
                PrepareChild();
                const int nResult = WriteDebugLog("x\n");
                exit(nResult == -1 ? 1 : 0);
            },
            ::testing::ExitedWithCode(1),
            Literal("\n!!! log file open error.!!! [" + m_logPath + "]\n"));
    }

    // The failure text as a pattern that matches it exactly.
    static std::string Literal(const std::string& text) {
        std::string pattern = "^";
        for (char ch : text) {
            if (std::string("\\^$.|?*+()[]{}").find(ch) != std::string::npos) pattern += '\\';
            pattern += ch;
        }
        return pattern + "$";
    }

    TempDir m_dir;
    std::string m_logPath = LogPath();
    std::string m_outPath = OutPath();
};

TEST_F(DebugLogDeathTest, TheFirstWriteCreatesTheLogAndLaterWritesAppend) {
    EXPECT_EXIT(
        {
            PrepareChild();
            umask(022);
            const int nFirst = WriteDebugLog("deflate error %d\n", -3);
            const int nSecond = WriteDebugLog("%s\n", "write failed");
            exit(nFirst == 17 && nSecond == 13 ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReadFile(m_logPath), "deflate error -3\nwrite failed\n");
    struct stat st;
    ASSERT_EQ(stat(m_logPath.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(ReadFile(m_outPath), "");

    EXPECT_EXIT(
        {
            PrepareChild();
            WriteDebugLog("next job\n");
            exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(ReadFile(m_logPath), "deflate error -3\nwrite failed\nnext job\n");
}

TEST_F(DebugLogDeathTest, EachLineReachesTheFileBeforeTheNextCall) {
    EXPECT_EXIT(
        {
            PrepareChild();
            WriteDebugLog("one\n");
            // Leaves without flushing any stream: what is in the file got
            // there at the call.
            _exit(ReadFile(m_logPath) == "one\n" ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(DebugLogDeathTest, APlantedSymbolicLinkIsNotFollowed) {
    const std::string target = m_dir / "target";
    WriteFile(target, "keep\n");
    const std::string dangling = m_dir / "dangling";
    for (const std::string& pointee : {target, dangling}) {
        SCOPED_TRACE(pointee);
        unlink(m_logPath.c_str());
        ASSERT_EQ(symlink(pointee.c_str(), m_logPath.c_str()), 0);
        ExpectOpenError();
        EXPECT_EQ(ReadFile(m_outPath), "");
    }
    EXPECT_EQ(ReadFile(target), "keep\n");
    EXPECT_FALSE(FileExists(dangling));
}

TEST_F(DebugLogDeathTest, APlantedFifoOrDirectoryIsRefusedWithoutWaiting) {
    ASSERT_EQ(mkfifo(m_logPath.c_str(), 0666), 0);
    ExpectOpenError();
    unlink(m_logPath.c_str());

    ASSERT_EQ(mkdir(m_logPath.c_str(), 0755), 0);
    ExpectOpenError();
}

TEST_F(DebugLogDeathTest, AnUnwritableDirectoryIsReportedAndTheCallerGoesOn) {
    const std::string locked = m_dir / "locked";
    ASSERT_EQ(mkdir(locked.c_str(), 0500), 0);
    if (access(locked.c_str(), W_OK) == 0) GTEST_SKIP() << "permissions do not bind this user";
    m_logPath = locked + "/log";
    ExpectOpenError();
    EXPECT_EQ(ReadFile(m_outPath), "");
}

TEST_F(DebugLogDeathTest, AFailedWriteIsReportedAndTheCallerGoesOn) {
    // A log already beyond the child's file size limit refuses the write,
    // while the shorter file that collects the child's messages takes them.
    WriteFile(m_logPath, std::string(8192, 'o'));
    EXPECT_EXIT(
        {
            PrepareChild();
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit;
            limit.rlim_cur = limit.rlim_max = 4096;
            setrlimit(RLIMIT_FSIZE, &limit);
            const int nResult = WriteDebugLog("more than one byte\n");
            exit(nResult == -1 ? 1 : 0);
        },
        ::testing::ExitedWithCode(1),
        Literal("\n!!! log file write error.!!! [" + m_logPath + "]\n"));
    EXPECT_EQ(ReadFile(m_outPath), "");
}

}  // namespace
