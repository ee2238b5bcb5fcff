// The benchmark's pages are reproducible and have the character they are
// named after: sparse black text, flat and graded colour, noisy photo.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "page_gen.h"
#include "test_support.h"

namespace {

using qdbench::PageKind;

// PageBytes sizes the buffer before RenderPage gets its bare pointer, so the two must agree on how
// much a page holds. The callers read the result as rows of three-byte pixels with no padding
// between rows.
std::vector<uint8_t> Render(PageKind kind, uint64_t nSeed, int32_t nWidth, int32_t nHeight) {
    std::vector<uint8_t> page(qdbench::PageBytes(nWidth, nHeight));
    qdbench::RenderPage(kind, nSeed, nWidth, nHeight, page.data());
    return page;
}

// Share of pixels equal to their left neighbour.
double RepeatShare(const std::vector<uint8_t>& page, int32_t nWidth) {
    size_t nRepeats = 0, nPairs = 0;
    // The page must be a whole number of lines of nLine bytes, or the inner loop reads past its
    // end.
    const size_t nLine = static_cast<size_t>(nWidth) * 3;
    for (size_t nStart = 0; nStart < page.size(); nStart += nLine) {
        // Each line starts at its second pixel, so the end of one line is never compared with the
        // start of the next. A line of 64 pixels is 192 bytes: i runs from 3 to 189 and adds 63
        // pairs.
        for (size_t i = nStart + 3; i < nStart + nLine; i += 3, ++nPairs)
            if (page[i] == page[i - 3] && page[i + 1] == page[i - 2] && page[i + 2] == page[i - 1])
                ++nRepeats;
    }
    // An empty page, or one a single pixel wide, has no pairs and would divide zero by zero, so
    // callers need a width of at least two.
    return static_cast<double>(nRepeats) / static_cast<double>(nPairs);
}

TEST(PageGenerator, TheSameSeedDrawsTheSamePageAndAnotherSeedADifferentOne) {
    for (PageKind kind : {PageKind::kText, PageKind::kChart, PageKind::kPhoto}) {
        SCOPED_TRACE(qdbench::PageKindName(kind));
        const std::vector<uint8_t> page = Render(kind, 7, qdbench::kA4Width, 1200);
        EXPECT_EQ(page, Render(kind, 7, qdbench::kA4Width, 1200));
        EXPECT_NE(page, Render(kind, 8, qdbench::kA4Width, 1200));
    }
}

TEST(PageGenerator, ATextPageIsBlackMarksOnWhiteCoveringAboutATenth) {
    const std::vector<uint8_t> page =
        Render(PageKind::kText, 1, qdbench::kA4Width, qdbench::kA4Height);
    size_t nBlack = 0, nOther = 0;
    for (uint8_t b : page) {
        // Bytes are counted, not pixels. The share of zero bytes is the share of black pixels as
        // long as a pixel's three channels agree. Any grey or smoothed edge lands in nOther, which
        // must stay zero.
        if (b == 0)
            ++nBlack;
        else if (b != 0xFF)
            ++nOther;
    }
    EXPECT_EQ(nOther, 0u);
    const double coverage = static_cast<double>(nBlack) / static_cast<double>(page.size());
    EXPECT_GT(coverage, 0.08);
    EXPECT_LT(coverage, 0.12);
}

TEST(PageGenerator, AColourChartIsMostlyFlatButHoldsManyColours) {
    const int32_t nWidth = qdbench::kA4Width, nHeight = 1600;
    const std::vector<uint8_t> page = Render(PageKind::kChart, 1, nWidth, nHeight);
    EXPECT_GT(RepeatShare(page, nWidth), 0.5);
    // One flag for each 24-bit colour lets distinct colours be counted in a single pass, without
    // sorting or hashing.
    std::vector<bool> seen(1 << 24);
    size_t nColours = 0;
    for (size_t i = 0; i < page.size(); i += 3) {
        // Bytes 0x12, 0x34, 0x56 become 0x123456. Three bytes stay below 1 << 24, so the index is
        // always within seen.
        const uint32_t nRgb =
            (uint32_t{page[i]} << 16) | (uint32_t{page[i + 1]} << 8) | page[i + 2];
        if (!seen[nRgb]) {
            seen[nRgb] = true;
            ++nColours;
        }
    }
    EXPECT_GT(nColours, 1000u);
}

TEST(PageGenerator, APhotoLikePageRarelyRepeatsAPixel) {
    const int32_t nWidth = qdbench::kA4Width;
    EXPECT_LT(RepeatShare(Render(PageKind::kPhoto, 1, nWidth, 64), nWidth), 0.01);
}

TEST(PageGenerator, TheMixedDocumentIsMostlyTextWithChartsAndPhotos) {
    // The kinds index this array by their enum value, so a kind with a value above 2 needs a
    // larger array.
    int nCounts[3] = {0, 0, 0};
    for (int32_t n = 0; n < qdbench::kDocPages; ++n)
        ++nCounts[static_cast<int>(qdbench::DocPageKind(n))];
    // Each page adds to one count, so the three expected values also fix kDocPages at 12 + 4 + 4 =
    // 20.
    EXPECT_EQ(nCounts[static_cast<int>(PageKind::kText)], 12);
    EXPECT_EQ(nCounts[static_cast<int>(PageKind::kChart)], 4);
    EXPECT_EQ(nCounts[static_cast<int>(PageKind::kPhoto)], 4);
}

TEST(PageGenerator, PageBytesCountsThreeBytesAPixelAndRefusesEmptySizes) {
    // That is 34790286 pixels of three bytes each.
    EXPECT_EQ(qdbench::PageBytes(qdbench::kA4Width, qdbench::kA4Height), size_t{104370858});
    EXPECT_EQ(qdbench::PageBytes(0, 10), 0u);
    // A negative height has to give 0 and not wrap round to a huge unsigned size.
    EXPECT_EQ(qdbench::PageBytes(10, -1), 0u);
}

TEST(GenpagesProgram, WritesADocumentAsConsecutivePpmPagesOfTheMixedKinds) {
    QD_REQUIRE_SPAWN();
    qdtest::TempDir dir;
    const std::string path = dir / "doc.ppm";
    const qdtest::ProcessResult result = qdtest::RunProcess(
        QD_GENPAGES_PATH, {"doc", path, "-w", "64", "-h", "48", "-s", "5", "-n", "3"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;

    const std::string header = "P6\n64 48\n255\n";
    const size_t nPage = qdbench::PageBytes(64, 48);
    const std::string file = qdtest::ReadFile(path);
    // The header is 13 bytes and a page 64 * 48 * 3 = 9216, so three pages make 27687 bytes. The
    // assertion stops a short file here, before substr throws on a start past the end.
    ASSERT_EQ(file.size(), 3 * (header.size() + nPage));
    for (int32_t n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        const size_t nStart = static_cast<size_t>(n) * (header.size() + nPage);
        EXPECT_EQ(file.substr(nStart, header.size()), header);
        // Page n is drawn from the seed given with -s plus n, here 5, 6 and 7, so any page of a
        // document can be drawn again on its own.
        const std::vector<uint8_t> expected =
            Render(qdbench::DocPageKind(n), 5 + static_cast<uint64_t>(n), 64, 48);
        EXPECT_EQ(file.substr(nStart + header.size(), nPage),
                  std::string(expected.begin(), expected.end()));
    }
}

TEST(GenpagesProgram, RefusesAnUnknownKindOrSize) {
    QD_REQUIRE_SPAWN();
    qdtest::TempDir dir;
    // The three cases are a kind that does not exist, a width of zero and an option whose value is
    // missing.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"poster", dir / "x.ppm"},
                                                 {"text", dir / "x.ppm", "-w", "0"},
                                                 {"text", dir / "x.ppm", "-h"}}) {
        const qdtest::ProcessResult result = qdtest::RunProcess(QD_GENPAGES_PATH, args);
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_NE(result.err.find("usage: genpages"), std::string::npos);
    }
}

}  // namespace
