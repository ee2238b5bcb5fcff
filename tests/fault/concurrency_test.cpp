// Programs running at the same moment. Eight filters on the same printer
// files and the same TMPDIR each print their own pages, with no clash of
// spool or copy files. Eight rcsetup processes rewriting one rc file leave
// it, at every moment a reader looks, holding one complete settings file.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "fault_support.h"
#include "rcsetup_printer.h"

namespace {

using faulttest::DecodeComplete;
using faulttest::FilesIn;
using faulttest::FilterPrinter;
using faulttest::Launch;
using faulttest::PagePixels;
using faulttest::PixelsOf;
using faulttest::Ppm;
using faulttest::RunTogether;
using faulttest::SpoolFilesOf;

constexpr int kProcesses = 8;
constexpr int kRounds = 5;

TEST(Concurrency, EightFiltersAtOnceEachPrintTheirOwnPagesAndLeaveNoFile) {
    QD_REQUIRE_SPAWN();
    // Copies without collation: every filter makes copy files in the one
    // TMPDIR while the others do.
    FilterPrinter printer("Copies=2\nCollate=OFF\n");
    for (int round = 0; round < kRounds; ++round) {
        std::vector<Launch> launches;
        std::vector<std::vector<std::string>> expected(kProcesses);
        for (int i = 0; i < kProcesses; ++i) {
            std::string pages;
            for (int page = 0; page < 3; ++page) {
                const uint32_t seed = static_cast<uint32_t>(1000 * round + 10 * i + page);
                pages += Ppm(PagePixels(seed));
                expected[i].insert(expected[i].end(), 2, PagePixels(seed));
            }
            const std::string inputPath = printer.workDir() + "/pages" + std::to_string(i);
            qdtest::WriteFile(inputPath, pages);
            std::vector<std::string> argv = {QD_PWGFILTER_PATH};
            for (const std::string& arg : printer.Args()) argv.push_back(arg);
            launches.push_back(
                {QD_PWGFILTER_PATH, argv, inputPath, {"TMPDIR=" + printer.tmpDir()}});
        }
        const std::vector<qdtest::ProcessResult> results = RunTogether(launches, printer.workDir());

        for (int i = 0; i < kProcesses; ++i) {
            SCOPED_TRACE("round " + std::to_string(round) + ", filter " + std::to_string(i));
            const qdtest::ProcessResult& result = results[i];
            EXPECT_EQ(result.exitStatus, 0) << result.err;
            EXPECT_EQ(result.err, "INFO: The printer is ready to print.\n");
            const PwgJob job = DecodeComplete(result.out);
            ASSERT_EQ(job.pages.size(), expected[i].size());
            for (size_t k = 0; k < job.pages.size(); ++k)
                EXPECT_EQ(PixelsOf(job.pages[k]), expected[i][k]) << "page copy " << k;
            EXPECT_EQ(SpoolFilesOf(result.pid), std::vector<std::string>());
        }
        EXPECT_EQ(FilesIn(printer.tmpDir()), std::vector<std::string>());
    }
}

// The written form of the settings with these two numbers.
std::string RcText(const std::string& name, int nCopies, int nBrightness) {
    return "[" + name +
           "]\nMediaType=Plain\nPageSize=A4\nInputSlot=AutoSelect\nQDResolution=Fine\n"
           "Copies=" +
           std::to_string(nCopies) +
           "\nCollate=OFF\nQDReverse=OFF\nQDMonoColor=Auto\nQDColorMatching=Auto\nQDGray=OFF\n"
           "QDEnhanceBlkPrt=OFF\nTonerSaveMode=OFF\nQDImproveOutput=OFF\nBrightness=" +
           std::to_string(nBrightness) +
           "\nContrast=0\nRedKey=0\nGreenKey=0\nBlueKey=0\nSaturation=0\nQDDuplex=None\n"
           "QDSkipBlank=OFF\nLanguage=us\n";
}

TEST(Concurrency, EightRcsetupRewritesAtOnceAlwaysLeaveOneCompleteSettingsFile) {
    QD_REQUIRE_SPAWN();
    qdtest::TestPrinter printer("cc");
    printer.WriteFunc("[SelectionItem]\nCopies={\"1~999\"}\nBrightness={\"-20~20\"}\n");
    const std::string initial = RcText(printer.name(), 1, 0);
    printer.WriteRc(initial);

    // Rewrite i sets two numbers that belong together, so a file mixed from
    // two rewrites shows.
    std::set<std::string> complete = {initial};
    std::vector<Launch> launches;
    for (int i = 0; i < kProcesses; ++i) {
        complete.insert(RcText(printer.name(), i + 2, i - 4));
        launches.push_back(
            {printer.linkPath(),
             {printer.linkPath(), "-copies", std::to_string(i + 2), "-brit", std::to_string(i - 4)},
             "",
             {}});
    }

    int nLooks = 0;
    int nIncomplete = 0;
    std::string firstIncomplete;
    const auto look = [&] {
        const std::string rc = qdtest::ReadFile(printer.rcPath());
        ++nLooks;
        if (complete.count(rc) == 0 && nIncomplete++ == 0) firstIncomplete = rc;
    };
    for (int round = 0; round < 3 * kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::vector<qdtest::ProcessResult> results =
            RunTogether(launches, printer.tempDir().path(), look);
        for (int i = 0; i < kProcesses; ++i) {
            EXPECT_EQ(results[i].exitStatus, 0) << "rewrite " << i << ": " << results[i].err;
            EXPECT_EQ(results[i].err, "") << "rewrite " << i;
        }
        look();
        // Only the settings files remain: no backup, no half-made new file.
        EXPECT_EQ(qdtest::ListDir(printer.infDir()),
                  (std::vector<std::string>{"qd" + printer.name() + "func",
                                            "qd" + printer.name() + "rc"}));
    }
    RecordProperty("looks_at_the_rc_file", nLooks);
    EXPECT_EQ(nIncomplete, 0) << "first incomplete content:\n" << firstIncomplete;
    EXPECT_NE(qdtest::ReadFile(printer.rcPath()), initial);
}

}  // namespace
