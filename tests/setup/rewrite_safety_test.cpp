// The rc file is never lost or half written: a failed rewrite leaves the
// old file in place and no stray file, and a tool killed at any point of a
// rewrite leaves the rc path holding the complete old or new settings.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "rcsetup_printer.h"
#include "test_support.h"

namespace {

using qdtest::ListDir;
using qdtest::ProcessOptions;
using qdtest::ProcessResult;
using qdtest::ReadFile;
using qdtest::TestPrinter;
using qdtest::WriteFile;

const std::string kFunc = "[SelectionItem]\nMediaType={Plain,Thin}\n";

std::string RcWithMediaType(const std::string& mediaType) {
    return "[office]\nMediaType=" + mediaType +
           "\nPageSize=A4\nInputSlot=AutoSelect\nQDResolution=Fine\nCopies=1\nCollate=OFF\nQDReverse=OFF\n"
           "QDMonoColor=Auto\nQDColorMatching=Auto\nQDGray=OFF\nQDEnhanceBlkPrt=OFF\nTonerSaveMode=OFF\n"
           "QDImproveOutput=OFF\nBrightness=0\nContrast=0\nRedKey=0\nGreenKey=0\nBlueKey=0\nSaturation=0\n"
           "QDDuplex=None\nQDSkipBlank=OFF\nLanguage=us\n";
}

const std::string kOld = RcWithMediaType("Plain");
const std::string kNew = RcWithMediaType("Thin");

std::string CannotOpen(const std::string& path) {
    return "Error: " + path + " :cannot open file !!\n";
}

class RewriteSafety : public ::testing::Test {
protected:
    void SetUp() override {
        QD_REQUIRE_SPAWN();
        m_printer.WriteFunc(kFunc);
        m_printer.WriteRc(kOld);
        chmod(m_printer.rcPath().c_str(), 0644);
    }
    std::string FuncName() const { return "qd" + m_printer.name() + "func"; }
    std::string RcName() const { return "qd" + m_printer.name() + "rc"; }
    void ExpectOldFileInPlace(uint64_t inode) const {
        EXPECT_EQ(kOld, ReadFile(m_printer.rcPath()));
        const qdtest::FileInfo info = qdtest::StatPath(m_printer.rcPath());
        EXPECT_EQ(inode, info.inode);
        EXPECT_EQ(0644u, info.mode);
    }
    TestPrinter m_printer;
};

// The limit cuts the new file short at several points, down to no byte.
class FileSizeLimits : public RewriteSafety, public ::testing::WithParamInterface<long long> {};

TEST_P(FileSizeLimits, AWriteThatFailsLeavesTheOldFileAndNoStrayFile) {
    const uint64_t inode = qdtest::StatPath(m_printer.rcPath()).inode;
    ProcessOptions options;
    options.fileSizeLimit = GetParam();
    const ProcessResult r = m_printer.Run({"-md", "Thin"}, options);
    EXPECT_EQ(1, r.exitStatus);
    EXPECT_EQ(CannotOpen(m_printer.rcPath()), r.err);
    ExpectOldFileInPlace(inode);
    EXPECT_EQ(ListDir(m_printer.infDir()), (std::vector<std::string>{FuncName(), RcName()}));
}

INSTANTIATE_TEST_SUITE_P(Limits, FileSizeLimits,
                         ::testing::Values(0LL, 1LL, 100LL,
                                           static_cast<long long>(kNew.size()) - 1));

TEST_F(RewriteSafety, ALimitThatJustHoldsTheNewFileLetsTheRewriteThrough) {
    ProcessOptions options;
    options.fileSizeLimit = static_cast<long long>(kNew.size());
    const ProcessResult r = m_printer.Run({"-md", "Thin"}, options);
    EXPECT_EQ(0, r.exitStatus);
    EXPECT_EQ(kNew, ReadFile(m_printer.rcPath()));
}

TEST_F(RewriteSafety, ABackupNameThatCannotBeFreedFailsWithTheBackupName) {
    const uint64_t inode = qdtest::StatPath(m_printer.rcPath()).inode;
    const std::string backup = m_printer.rcPath() + ".old";
    qdtest::MakeDirs(backup);
    WriteFile(backup + "/keep", "kept");
    const ProcessResult r = m_printer.Run({"-md", "Thin"});
    EXPECT_EQ(1, r.exitStatus);
    EXPECT_EQ(CannotOpen(backup), r.err);
    ExpectOldFileInPlace(inode);
    EXPECT_EQ(ListDir(m_printer.infDir()),
              (std::vector<std::string>{FuncName(), RcName(), RcName() + ".old"}));
    EXPECT_EQ("kept", ReadFile(backup + "/keep"));
}

TEST_F(RewriteSafety, AStaleBackupOfAnInterruptedRunIsReplacedAndRemoved) {
    WriteFile(m_printer.rcPath() + ".old", "[stale]\n");
    const ProcessResult r = m_printer.Run({"-md", "Thin"});
    EXPECT_EQ(0, r.exitStatus);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(kNew, ReadFile(m_printer.rcPath()));
    EXPECT_EQ(ListDir(m_printer.infDir()), (std::vector<std::string>{FuncName(), RcName()}));
}

// A path of exactly nLength characters below base, through directories of
// at most 200 characters each and ending in a file name of 50 to 200
// characters; the directories are created.
std::string PathOfLength(const std::string& base, size_t nLength) {
    std::string path = base;
    while (nLength - path.size() > 201) {
        path += "/" + std::string(std::min<size_t>(200, nLength - path.size() - 52), 'd');
        qdtest::MakeDirs(path);
    }
    return path + "/" + std::string(nLength - path.size() - 1, 'f');
}

TEST_F(RewriteSafety, AnRcPathTooLongForItsBackupNameIsRefusedAndOneCharacterLessWorks) {
    const std::string path1021 = PathOfLength(m_printer.tempDir().path(), 1021);
    ASSERT_EQ(1021u, path1021.size());
    WriteFile(path1021, kOld);
    ProcessResult r = m_printer.Run({"-rcfile", path1021, "-md", "Thin"});
    EXPECT_EQ(1, r.exitStatus);
    EXPECT_EQ("Error: rc file path longer than 1020 characters !!\n", r.err);
    EXPECT_EQ(kOld, ReadFile(path1021));
    const std::string dir = path1021.substr(0, path1021.rfind('/'));
    EXPECT_EQ(1u, ListDir(dir).size());

    const std::string path1020 = path1021.substr(0, 1020);
    WriteFile(path1020, kOld);
    r = m_printer.Run({"-rcfile", path1020, "-md", "Thin"});
    EXPECT_EQ(0, r.exitStatus);
    EXPECT_EQ("", r.err);
    EXPECT_EQ(kNew, ReadFile(path1020));
    EXPECT_EQ(2u, ListDir(dir).size());
}

// Many runs, each killed after a different delay: whenever the tool dies,
// the rc path holds one complete version, and a backup left behind is a
// complete copy of the old one. Only files under the temporary ".new." name
// may be cut short, and nothing ever reads those.
TEST_F(RewriteSafety, KillingTheToolAtAnyPointLeavesCompleteSettings) {
    // The kill points spread over the length of one whole run on this
    // machine, so they fall before, during and after the rewrite alike.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, m_printer.Run({"-md", "Thin"}).exitStatus);
    const long nRunUs = static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(
                                              std::chrono::steady_clock::now() - start)
                                              .count());

    std::mt19937 random(20240517);
    std::uniform_int_distribution<long> delayUs(0, nRunUs + nRunUs / 5);
    const std::string tempPrefix = RcName() + ".new.";
    int nKilled = 0;
    int nKilledAfterSwitch = 0;
    for (int run = 0; run < 150; ++run) {
        WriteFile(m_printer.rcPath(), kOld);
        ProcessOptions options;
        options.killAfterUs = delayUs(random);
        const ProcessResult r = m_printer.Run({"-md", "Thin"}, options);
        ASSERT_TRUE(r.exitStatus == 0 || r.termSignal == SIGKILL) << "run " << run;
        const std::string rc = ReadFile(m_printer.rcPath());
        ASSERT_TRUE(rc == kOld || rc == kNew) << "run " << run << " left:\n" << rc;
        if (r.termSignal == SIGKILL) {
            ++nKilled;
            if (rc == kNew) ++nKilledAfterSwitch;
        }
        if (r.exitStatus == 0) {
            ASSERT_EQ(kNew, rc) << "run " << run;
        }
        for (const std::string& name : ListDir(m_printer.infDir())) {
            if (name == FuncName() || name == RcName() ||
                name.compare(0, tempPrefix.size(), tempPrefix) == 0)
                continue;
            ASSERT_EQ(RcName() + ".old", name) << "run " << run;
            ASSERT_EQ(kOld, ReadFile(m_printer.infDir() + "/" + name)) << "run " << run;
        }
    }
    RecordProperty("killed_runs", nKilled);
    RecordProperty("killed_after_switch", nKilledAfterSwitch);

    // Whatever the kills left behind, the next run completes normally.
    WriteFile(m_printer.rcPath(), kOld);
    const ProcessResult r = m_printer.Run({"-md", "Thin"});
    EXPECT_EQ(0, r.exitStatus);
    EXPECT_EQ(kNew, ReadFile(m_printer.rcPath()));
    for (const std::string& name : ListDir(m_printer.infDir())) EXPECT_NE(RcName() + ".old", name);
}

}  // namespace
