// Placement of Ghostscript's pages for print-scaling other than fit: which
// files are taken for PDF, and the page loop run by Ghostscript itself on a
// file whose path needs escaping, printing only the pages asked for at
// their own size, centred.

#include "page_scaling.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

using qdpipeline::IsPdfFile;

struct HeadCase {
    const char* name;
    std::string content;
    bool pdf;
};

class PdfHeader : public ::testing::TestWithParam<HeadCase> {};

TEST_P(PdfHeader, IsFoundWithinTheFirstKilobyte) {
    qdtest::TempDir dir;
    qdtest::WriteFile(dir / "doc", GetParam().content);
    EXPECT_EQ(IsPdfFile(dir / "doc"), GetParam().pdf);
}

INSTANTIATE_TEST_SUITE_P(
    Heads, PdfHeader,
    ::testing::Values(HeadCase{"AtTheStart", "%PDF-1.7\n%...", true},
                      HeadCase{"AfterJunk", std::string(1000, 'x') + "%PDF-1.4\n", true},
                      HeadCase{"BeyondTheFirstKilobyte", std::string(1100, 'x') + "%PDF-1.4",
                               false},
                      HeadCase{"PostScriptNamingPdf", "%!PS-Adobe-3.0\n%%Title: %PDF-1.4\n", false},
                      HeadCase{"PostScriptAfterCtrlD", "\x04%!PS\n%PDF-1.4\n", false},
                      HeadCase{"PlainPostScript", "%!PS\nshowpage\n", false},
                      HeadCase{"Empty", "", false}),
    [](const ::testing::TestParamInfo<HeadCase>& info) { return std::string(info.param.name); });

TEST(PdfHeader, MissingFileIsNoPdf) { EXPECT_FALSE(IsPdfFile("/nonexistent/qd-doc.pdf")); }

TEST(ScalingMode, KnowsThePlacementsOtherThanFit) {
    for (const char* mode : {"fill", "none", "auto", "auto-fit"})
        EXPECT_TRUE(qdpipeline::IsScalingMode(mode)) << mode;
    for (const char* mode : {"", "fit", "FILL", "none "})
        EXPECT_FALSE(qdpipeline::IsScalingMode(mode)) << mode;
}

// Centre of the black pixels of a PBM page, counted from its bottom left.
bool MarkCentre(const std::string& pbm, double* pX, double* pY, int* pWidth) {
    size_t pos = 0;
    std::vector<int> numbers;
    if (pbm.compare(0, 2, "P4") != 0) return false;
    pos = 2;
    while (numbers.size() < 2 && pos < pbm.size()) {
        if (pbm[pos] == '#') {
            pos = pbm.find('\n', pos);
            continue;
        }
        if (isdigit(static_cast<unsigned char>(pbm[pos]))) {
            size_t end = pos;
            while (end < pbm.size() && isdigit(static_cast<unsigned char>(pbm[end]))) ++end;
            numbers.push_back(std::stoi(pbm.substr(pos, end - pos)));
            pos = end;
        } else {
            ++pos;
        }
    }
    if (numbers.size() != 2) return false;
    ++pos;  // the one blank after the height
    const int width = numbers[0], height = numbers[1];
    const size_t rowBytes = static_cast<size_t>(width + 7) / 8;
    if (pbm.size() != pos + rowBytes * static_cast<size_t>(height)) return false;
    double sumX = 0, sumY = 0, count = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto byte = static_cast<unsigned char>(
                pbm[pos + static_cast<size_t>(y) * rowBytes + static_cast<size_t>(x / 8)]);
            if (byte & (0x80 >> (x % 8))) {
                sumX += x + 0.5;
                sumY += height - y - 0.5;
                ++count;
            }
        }
    if (count == 0) return false;
    *pX = sumX / count;
    *pY = sumY / count;
    *pWidth = width;
    return true;
}

TEST(PdfPageLoop, PrintsTheChosenPagesAtTheirSizeCentredFromAPathNeedingEscapes) {
    QD_REQUIRE_SPAWN();
    QD_REQUIRE_GHOSTSCRIPT();
    qdtest::TempDir tmp;
    const std::string dir = tmp / "a (b) \\c";
    qdtest::MakeDirs(dir);
    // Three A5 pages; only page 2 has its mark at the bottom left corner.
    qdtest::WriteFile(dir + "/doc.ps",
                      "%!PS\n<< /PageSize [420 595] >> setpagedevice\n"
                      "380 555 40 40 rectfill showpage\n"
                      "0 0 36 36 rectfill showpage\n"
                      "380 0 40 40 rectfill showpage\n");
    const std::string pdf = dir + "/doc.pdf";
    qdtest::ProcessResult made = qdtest::RunProcess(
        "/usr/bin/env", {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                         "-sOutputFile=" + pdf, dir + "/doc.ps"});
    ASSERT_EQ(made.exitStatus, 0) << made.err;

    // A4 at 18 dpi: 149 x 211 pixels, 596 x 844 points.
    const std::string out = tmp / "page.pbm";
    qdtest::ProcessResult run = qdtest::RunProcess(
        "/usr/bin/env",
        {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pbmraw", "-r18", "-g149x211",
         "-dFIXEDMEDIA", "--permit-file-read=" + pdf, "-sOutputFile=" + out, "-c",
         qdpipeline::ScalingPrologue("none"), qdpipeline::PdfPagesProgram(pdf, 2, 2)});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    const std::string pbm = qdtest::ReadFile(out);
    double x = 0, y = 0;
    int width = 0;
    ASSERT_TRUE(MarkCentre(pbm, &x, &y, &width)) << "not one marked PBM page";
    EXPECT_EQ(width, 149);
    // The A5 page sits 88 points from the left and 124.5 from the bottom,
    // so the mark's centre is at 106, 142.5 points: 26.5, 35.6 pixels.
    EXPECT_NEAR(x, 26.5, 1.0);
    EXPECT_NEAR(y, 35.6, 1.0);
}

TEST(PostScriptPlacement, KeepsTheDocumentsOwnBeginPageOnThePlacedPage) {
    QD_REQUIRE_SPAWN();
    QD_REQUIRE_GHOSTSCRIPT();
    qdtest::TempDir tmp;
    // An A5 page whose own BeginPage draws the mark at its bottom left.
    qdtest::WriteFile(tmp / "doc.ps",
                      "%!PS\n<< /PageSize [420 595] /BeginPage { pop 0 0 36 36 rectfill } >>"
                      " setpagedevice\nshowpage\n");
    const std::string out = tmp / "page.pbm";
    qdtest::ProcessResult run = qdtest::RunProcess(
        "/usr/bin/env", {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pbmraw", "-r18",
                         "-g149x211", "-dFIXEDMEDIA", "-sOutputFile=" + out, "-c",
                         qdpipeline::ScalingPrologue("none"), "-f", tmp / "doc.ps"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    double x = 0, y = 0;
    int width = 0;
    ASSERT_TRUE(MarkCentre(qdtest::ReadFile(out), &x, &y, &width)) << "not one marked PBM page";
    EXPECT_NEAR(x, 26.5, 1.0);
    EXPECT_NEAR(y, 35.6, 1.0);
}

}  // namespace
