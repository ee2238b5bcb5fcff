// pwgfilter from PPM pages to a finished job: the pages decoded from its
// output come in the loop's order, copies included, and its copy files are
// gone afterwards.

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "pwgdecode.h"
#include "qdfiletool.h"
#include "test_support.h"

namespace {

using qdtest::WriteFile;

// A page is 4 by 3 pixels at three bytes each, so kPageBytes is 36. Ppm's header and the A4 line
// of SetUp's paperinfo repeat the 4 and 3 as text, so a new size has to be entered in all three
// places.
constexpr int kWidth = 4;
constexpr int kHeight = 3;
constexpr size_t kPageBytes = kWidth * kHeight * 3;

// Puts a fixed P6 header before the bytes without checking their number, which is how the
// cut-short test gets a page with too little data.
std::string Ppm(const std::string& pixels) { return "P6\n4 3\n255\n" + pixels; }

// Repeats three bytes from c on: 'a' gives abcabc..., 'd' gives defdef... Pages started at a, d
// and g share no byte value, so a swapped page or shifted channel fails the comparison.
std::string Pixels(char c) {
    std::string pixels;
    for (size_t i = 0; i < kPageBytes; ++i) pixels += static_cast<char>(c + i % 3);
    return pixels;
}

// Skips names that begin with a dot, which leaves out "." and "..". A directory that cannot be
// opened counts as 0.
size_t EntriesIn(const std::string& path) {
    size_t nCount = 0;
    if (DIR* pDir = opendir(path.c_str())) {
        while (const dirent* pEntry = readdir(pDir)) nCount += pEntry->d_name[0] != '.';
        closedir(pDir);
    }
    return nCount;
}

class JobProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at once out of each other's printer trees.
        m_printer = "drvjob" + std::to_string(getpid());
        m_printerDir = std::string(QD_PRINTERS_ROOT) + "/" + m_printer;
        qdtest::MakeDirs(m_printerDir + "/inf");
        // The rc settings in these tests name no paper, so the three files describe A4, the
        // built-in one.
        WriteFile(m_printerDir + "/inf/ImagingArea", "A4:x\t12\t12\t583\t830\n");
        WriteFile(m_printerDir + "/inf/PaperDimension", "A4:x\t595\t842\n");
        WriteFile(m_dir / "paperinfo", "Paper WidthPx HeightPx 600dpi\nA4:x 4 3\n");
        qdtest::MakeDirs(m_dir / "tmp");
    }
    void TearDown() override { qdtest::RemoveTree(m_printerDir); }

    // Runs a job with these rc settings and decodes its output.
    qdtest::ProcessResult Print(const std::string& settings, const std::string& pages,
                                PwgJob* pJob) {
        // The section name leads the filter to the tree made in SetUp. Settings are appended as
        // they are, so each item needs its own line feed.
        WriteFile(m_dir / "rc", "[" + m_printer + "]\n" + settings);
        qdtest::ProcessOptions options;
        options.stdinData = pages;
        options.setEnv = {"TMPDIR=" + (m_dir / "tmp")};
        const qdtest::ProcessResult result = qdtest::RunProcess(
            QD_PWGFILTER_PATH, {"-pi", m_dir / "paperinfo", "-rc", m_dir / "rc"}, options);
        DecodeError error;
        const auto* pData = reinterpret_cast<const uint8_t*>(result.out.data());
        // Print returns a value, so a fatal ASSERT cannot be used here. Callers check the page
        // count themselves before they index into the pages.
        EXPECT_TRUE(DecodeJob(pData, result.out.size(), pJob, &error))
            << error.message << " at " << error.offset;
        return result;
    }

    static std::string PagePixels(const PwgPage& page) {
        return std::string(page.pixels.begin(), page.pixels.end());
    }

    qdtest::TempDir m_dir;
    std::string m_printer;
    std::string m_printerDir;
};

TEST_F(JobProcessTest, CopiesWithCollateOffArePrintedPageByPageAndLeaveNoCopyFile) {
    QD_REQUIRE_SPAWN();
    PwgJob job;
    const qdtest::ProcessResult result = Print(
        "Copies=2\nCollate=OFF\n", Ppm(Pixels('a')) + Ppm(Pixels('d')) + Ppm(Pixels('g')), &job);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, "INFO: The printer is ready to print.\n");
    // Each page is repeated before the next one starts; whole sets would come as a, d, g, a, d, g.
    const std::vector<char> expected = {'a', 'a', 'd', 'd', 'g', 'g'};
    ASSERT_EQ(job.pages.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(job.pages[i].width, 4u);
        EXPECT_EQ(job.pages[i].height, 3u);
        EXPECT_EQ(PagePixels(job.pages[i]), Pixels(expected[i]));
    }
    EXPECT_EQ(EntriesIn(m_dir / "tmp"), 0u);
}

TEST_F(JobProcessTest, CopiesWithCollateOnPrintEveryPageOnce) {
    QD_REQUIRE_SPAWN();
    PwgJob job;
    // Copies=3 does not multiply the pages here: two go in and two come out, where Collate=OFF
    // would repeat them.
    const qdtest::ProcessResult result =
        Print("Copies=3\nCollate=ON\n", Ppm(Pixels('a')) + Ppm(Pixels('d')), &job);
    EXPECT_EQ(result.exitStatus, 0);
    ASSERT_EQ(job.pages.size(), 2u);
    EXPECT_EQ(PagePixels(job.pages[0]), Pixels('a'));
    EXPECT_EQ(PagePixels(job.pages[1]), Pixels('d'));
}

TEST_F(JobProcessTest, APageCutShortIsPrintedWithZerosAfterTheMissingBytes) {
    QD_REQUIRE_SPAWN();
    PwgJob job;
    // Keeps 10 of the 36 bytes, so 26 zeros are expected at the end. The short page goes last
    // because the bytes of a following page would be taken for its missing pixels.
    const std::string shortPixels = Pixels('d').substr(0, 10);
    const qdtest::ProcessResult result = Print("", Ppm(Pixels('a')) + Ppm(shortPixels), &job);
    EXPECT_EQ(result.exitStatus, 0);
    ASSERT_EQ(job.pages.size(), 2u);
    EXPECT_EQ(PagePixels(job.pages[0]), Pixels('a'));
    EXPECT_EQ(PagePixels(job.pages[1]), shortPixels + std::string(kPageBytes - 10, '\0'));
}

}  // namespace
