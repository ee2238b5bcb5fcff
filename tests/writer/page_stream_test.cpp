// Pages through the writer: page headers, line records and their merging,
// blank pages, duplex back sides, and the spool files that feed the one gzip
// member, including the ways a spool file can fail.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "line_encoder.h"
#include "output_stream.h"
#include "page_header.h"
#include "print_stream.h"
#include "writer_harness.h"

namespace {

using namespace writertest;

// The repeat bytes of the records of a decoded page.
std::vector<int> RepeatBytes(const PwgJob& job, size_t nPage) {
    const PwgPage& page = job.pages.at(nPage);
    const size_t nPixelBytes = page.bitsPerPixel / 8;
    // The offset points at the page header, so the first repeat byte lies kPageHeaderBytes further
    // on.
    size_t nPos = page.streamOffset + kPageHeaderBytes;
    std::vector<int> repeats;
    for (uint32_t y = 0; y < page.height;) {
        // A record opens with the number of extra lines it stands for: 0 means one line, 255 means
        // 256.
        const uint8_t r = static_cast<uint8_t>(job.raster.at(nPos++));
        repeats.push_back(r);
        for (uint32_t x = 0; x < page.width;) {
            const uint8_t c = static_cast<uint8_t>(job.raster.at(nPos++));
            // Below 128 the byte announces one stored pixel repeated c + 1 times, from 128 up it
            // announces 257 - c pixels stored one by one. So 2 is three equal pixels in one stored
            // pixel, and 254 is three pixels stored in full.
            const uint32_t n = c < 128 ? c + 1u : 257u - c;
            nPos += (c < 128 ? 1 : n) * nPixelBytes;
            x += n;
        }
        // The runs just read cover r + 1 lines, so y must move by the whole record; moving by one
        // would read on past the page's last record.
        y += r + 1u;
    }
    return repeats;
}

std::string Concat(const std::vector<std::string>& parts) {
    std::string all;
    for (const std::string& part : parts) all += part;
    return all;
}

class PageStreamTest : public WriterTest {};

struct HeaderModeCase {
    const char* pszName;
    int16_t nColorMode;
    uint32_t nBitsPerPixel, nColorSpace, nNumColors;
    bool bGreyBytesPerLine;
};

// Compares the header in two ways: each known field at its offset, then each byte outside those
// fields against zero, so a value written to a wrong place is noticed too. At the end a real job
// must carry the same bytes.
TEST_F(PageStreamTest, ThePageHeaderHoldsItsFieldsBigEndianAndZerosElsewhere) {
    const HeaderModeCase cases[] = {
        {"full colour", kFullColor, 24, 19, 3, false},
        {"auto is colour", kAuto, 24, 19, 3, false},
        {"mono is grey", kMono, 8, 18, 1, true},
    };
    for (const HeaderModeCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        const JobOptions options = MakeOptions(37, 5, c.nColorMode, kDuplexNoTumble);
        // The buffer starts uninitialised, so the zeros checked further down have to be written by
        // BuildPageHeader itself.
        uint8_t header[kPageHeaderBytes];
        BuildPageHeader(&options, header);
        const std::map<size_t, uint32_t> fields = {{276, 600},
                                                   {280, 600},
                                                   {352, 595},
                                                   {356, 842},
                                                   {372, 37},
                                                   {376, 5},
                                                   {384, 8},
                                                   {388, c.nBitsPerPixel},
                                                   {392, c.bGreyBytesPerLine ? 37u : 111u},
                                                   {400, c.nColorSpace},
                                                   {420, c.nNumColors}};
        std::vector<bool> covered(kPageHeaderBytes, false);
        // The length is given because the literal holds a NUL, which would otherwise end the
        // string at nine characters.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(header), 10), std::string("PwgRaster\0", 10));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(header) + 128, 5), std::string("auto\0", 5));
        for (size_t i = 0; i < 9; ++i) covered[i] = true;
        for (size_t i = 128; i < 132; ++i) covered[i] = true;
        for (const auto& field : fields) {
            const uint8_t* p = header + field.first;
            // Puts the most significant byte first: 600 is 0x0258, so the four bytes must be 0, 0,
            // 2, 0x58. The casts keep the shift by 24 out of signed int.
            EXPECT_EQ(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3],
                      field.second)
                << "offset " << field.first;
            for (size_t i = 0; i < 4; ++i) covered[field.first + i] = true;
        }
        for (size_t i = 0; i < kPageHeaderBytes; ++i)
            if (!covered[i]) {
                EXPECT_EQ(header[i], 0) << "offset " << i;
            }

        // The stream carries exactly this header.
        const PwgJob job = DecodeJobOutput(RunJob(options, {PatternPage(37, 5, 1)}).out);
        ASSERT_EQ(job.pages.size(), 1u);
        EXPECT_EQ(memcmp(job.pages[0].header.data(), header, kPageHeaderBytes), 0);
    }
}

// Splits the output at the moment the page is done. The PJL header must be all that has left by
// then, and the gzip data must begin with what End writes.
TEST_F(PageStreamTest, AOnePageJobIsCompressedOnlyAtJobEnd) {
    WriterJob job(MakeOptions(50, 20));
    const Pixels page = PatternPage(50, 20, 3);
    // Start is not called: the first Page does it, which is why this capture holds the PJL header.
    const Output started = CaptureOutput([&] { job.Page(page); });
    const Output ended = CaptureOutput([&] { job.End(); });
    // Before the job end standard output holds the PJL header alone.
    EXPECT_EQ(started.out.substr(started.out.size() - 30), "@PJL ENTER LANGUAGE=PWGRASTER\n");
    ASSERT_GE(ended.out.size(), 2u);
    EXPECT_EQ(ended.out.substr(0, 2), "\x1f\x8b");

    const PwgJob decoded = DecodeJobOutput(started.out + ended.out);
    EXPECT_EQ(decoded.raster.substr(0, 14), std::string("RaS2PwgRaster\0", 14));
    ASSERT_EQ(decoded.pages.size(), 1u);
    EXPECT_EQ(decoded.pages[0].pixels, ExpectedPixels(page, 50, 20, false, false));
    EXPECT_EQ(job.params.nSpoolFileNo, 1);
    EXPECT_EQ(job.params.nPagesWritten, 1);
    EXPECT_EQ(ended.err, "");
}

// Each pair is a line count and the repeat bytes it must give. A repeat byte ends at 255, so 257
// equal lines need a record of 256 and one of 1, giving 255 and 0, and 1000 = 3 * 256 + 232 gives
// 255 three times and then 231.
TEST_F(PageStreamTest, IdenticalLinesShareRecordsOfAtMost256Lines) {
    const std::vector<std::pair<int16_t, std::vector<int>>> cases = {
        {1, {0}},     {2, {1}},        {255, {254}},
        {256, {255}}, {257, {255, 0}}, {1000, {255, 255, 255, 231}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " lines");
        const Pixels page = SolidPage(3, c.first, 10, 20, 30);
        const PwgJob job = DecodeJobOutput(RunJob(MakeOptions(3, c.first), {page}).out);
        ASSERT_EQ(job.pages.size(), 1u);
        EXPECT_EQ(RepeatBytes(job, 0), c.second);
        EXPECT_EQ(job.pages[0].pixels, page);
    }
}

TEST_F(PageStreamTest, OnlyConsecutiveIdenticalLinesMerge) {
    // Lines L1 L1 L2 L1.
    Pixels page = SolidPage(2, 4, 1, 1, 1);
    // A line is 2 pixels * 3 bytes = 6 bytes, so bytes 12 to 17 are the third line.
    for (size_t i = 12; i < 18; ++i) page[i] = 2;
    const PwgJob job = DecodeJobOutput(RunJob(MakeOptions(2, 4), {page}).out);
    ASSERT_EQ(job.pages.size(), 1u);
    // The first two lines share a record with repeat byte 1. The last line equals them but does
    // not follow them directly, so it gets a record of its own.
    EXPECT_EQ(RepeatBytes(job, 0), (std::vector<int>{1, 0, 0}));
    EXPECT_EQ(job.pages[0].pixels, page);
}

TEST_F(PageStreamTest, ColourAutoAndGreyPagesComeBackAsTheirInput) {
    const std::pair<int16_t, bool> modes[] = {{kFullColor, false}, {kAuto, false}, {kMono, true}};
    for (const auto& mode : modes) {
        SCOPED_TRACE(mode.first);
        // At 301 pixels a line is longer than a run can be (128 repeated or 129 stored pixels), so
        // each line needs at least three runs.
        const Pixels first = PatternPage(301, 40, 1), second = PatternPage(301, 40, 2);
        const PwgJob job =
            DecodeJobOutput(RunJob(MakeOptions(301, 40, mode.first), {first, second}).out);
        ASSERT_EQ(job.pages.size(), 2u);
        EXPECT_EQ(job.pages[0].pixels, ExpectedPixels(first, 301, 40, mode.second, false));
        EXPECT_EQ(job.pages[1].pixels, ExpectedPixels(second, 301, 40, mode.second, false));
        EXPECT_EQ(job.pages[0].bitsPerPixel, mode.second ? 8u : 24u);
    }
}

TEST_F(PageStreamTest, OnlyLongEdgeDuplexTurnsTheEvenPrintedPages) {
    struct DuplexCase {
        int16_t nDuplex;
        int16_t nColorMode;
        // One entry per page in print order; true means the page must come back turned, as a back
        // side.
        std::vector<bool> turned;
    };
    const DuplexCase cases[] = {
        {kDuplexNoTumble, kFullColor, {false, true, false, true}},
        {kDuplexNoTumble, kMono, {false, true, false, true}},
        {kDuplexTumble, kFullColor, {false, false, false, false}},
        {kDuplexNone, kFullColor, {false, false, false, false}},
    };
    for (const DuplexCase& c : cases) {
        SCOPED_TRACE("duplex " + std::to_string(c.nDuplex) + " colour " +
                     std::to_string(c.nColorMode));
        std::vector<Pixels> pages;
        for (uint32_t i = 0; i < 4; ++i) pages.push_back(PatternPage(130, 9, i + 10));
        const PwgJob job =
            DecodeJobOutput(RunJob(MakeOptions(130, 9, c.nColorMode, c.nDuplex), pages).out);
        ASSERT_EQ(job.pages.size(), 4u);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(job.pages[i].pixels,
                      ExpectedPixels(pages[i], 130, 9, c.nColorMode == kMono, c.turned[i]))
                << "page " << i + 1;
    }
}

// Of four pages the second is blank and dropped. The third then becomes the second printed page
// and is turned, and the fourth becomes the third and is not. Counting input pages instead would
// turn the fourth and leave the third.
TEST_F(PageStreamTest, ABlankPageLeftOutDoesNotCountForTheDuplexSide) {
    SetSkipBlank(true);
    const Pixels first = PatternPage(20, 6, 1), blank = SolidPage(20, 6, 255, 255, 255),
                 third = PatternPage(20, 6, 3), fourth = PatternPage(20, 6, 4);
    WriterJob writer(MakeOptions(20, 6, kFullColor, kDuplexNoTumble));
    const Output output = CaptureOutput([&] {
        for (const Pixels* page : {&first, &blank, &third, &fourth}) writer.Page(*page);
        writer.End();
    });
    const PwgJob job = DecodeJobOutput(output.out);
    ASSERT_EQ(job.pages.size(), 3u);
    EXPECT_EQ(job.pages[0].pixels, ExpectedPixels(first, 20, 6, false, false));
    EXPECT_EQ(job.pages[1].pixels, ExpectedPixels(third, 20, 6, false, true));
    EXPECT_EQ(job.pages[2].pixels, ExpectedPixels(fourth, 20, 6, false, false));
    // Spool files are numbered by input page, so the blank page takes number 2 as well; only
    // nPagesWritten leaves it out.
    EXPECT_EQ(writer.params.nSpoolFileNo, 4);
    EXPECT_EQ(writer.params.nPagesWritten, 3);
}

// RaS2 goes into the first page's spool file even if that page is blank, so a white first page
// leaves a file of these 4 bytes and a later white page an empty one. That is why joining the
// files still gives a complete stream, also when each page is blank.
TEST_F(PageStreamTest, SkipBlankLeavesOutAllWhitePagesWhereverTheyStand) {
    SetSkipBlank(true);
    const Pixels white = SolidPage(40, 30, 255, 255, 255);
    const Pixels a = PatternPage(40, 30, 1), b = PatternPage(40, 30, 2);
    struct BlankCase {
        const char* pszName;
        std::vector<const Pixels*> pages;
        std::vector<const Pixels*> printed;
        std::vector<std::string> blankSpools;  // expected content of the blank pages' files
    };
    const BlankCase cases[] = {
        {"first", {&white, &a, &b}, {&a, &b}, {"RaS2"}},
        {"middle", {&a, &white, &b}, {&a, &b}, {""}},
        {"last", {&a, &b, &white}, {&a, &b}, {""}},
        {"all", {&white, &white}, {}, {"RaS2", ""}},
    };
    for (const BlankCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        WriterJob writer(MakeOptions(40, 30));
        const Output output = CaptureOutput([&] {
            for (const Pixels* page : c.pages) writer.Page(*page);
            writer.End();
        });
        const PwgJob job = DecodeJobOutput(output.out);
        ASSERT_EQ(job.pages.size(), c.printed.size());
        for (size_t i = 0; i < c.printed.size(); ++i) EXPECT_EQ(job.pages[i].pixels, *c.printed[i]);
        // The stream is the spool files one after the other.
        EXPECT_EQ(job.raster, Concat(writer.spoolFiles));
        std::vector<std::string> blankSpools;
        for (size_t i = 0; i < c.pages.size(); ++i)
            if (c.pages[i] == &white) blankSpools.push_back(writer.spoolFiles[i]);
        EXPECT_EQ(blankSpools, c.blankSpools);
        EXPECT_EQ(writer.params.nSpoolFileNo, static_cast<int32_t>(c.pages.size()));
        EXPECT_EQ(writer.params.nPagesWritten, static_cast<int32_t>(c.printed.size()));
    }
}

TEST_F(PageStreamTest, APageWithOneNonWhiteByteIsPrintedAndSkipBlankOffPrintsWhitePages) {
    Pixels almost = SolidPage(33, 17, 255, 255, 255);
    // Only the last byte of the last line differs from white, so a blank check that stops early
    // would drop this page.
    almost.back() = 0xFE;
    const Pixels white = SolidPage(33, 17, 255, 255, 255);

    SetSkipBlank(true);
    PwgJob job = DecodeJobOutput(RunJob(MakeOptions(33, 17), {almost}).out);
    ASSERT_EQ(job.pages.size(), 1u);
    EXPECT_EQ(job.pages[0].pixels, almost);

    SetSkipBlank(false);
    job = DecodeJobOutput(RunJob(MakeOptions(33, 17), {white}).out);
    ASSERT_EQ(job.pages.size(), 1u);
    EXPECT_EQ(job.pages[0].pixels, white);
}

// Mixes page sizes so that the spool files have unlike lengths, two of them empty. The four
// printed pages must then follow each other in the stream with no gap or padding where one file
// ends and the next begins.
TEST_F(PageStreamTest, TheStreamIsTheSpoolFilesInOrderWhateverTheirLengths) {
    SetSkipBlank(true);
    struct SizedPage {
        int16_t nWidth, nHeight;
        Pixels pixels;
    };
    const std::vector<SizedPage> pages = {
        {97, 13, PatternPage(97, 13, 1)}, {5, 5, SolidPage(5, 5, 255, 255, 255)},
        {211, 7, PatternPage(211, 7, 2)}, {5, 5, SolidPage(5, 5, 255, 255, 255)},
        {3, 1, PatternPage(3, 1, 3)},     {500, 30, PatternPage(500, 30, 4)},
    };
    WriterJob writer(MakeOptions(1, 1));
    const Output output = CaptureOutput([&] {
        writer.Start();
        for (const SizedPage& page : pages) {
            // Each page has its own geometry here; only the writer reads it.
            writer.options = MakeOptions(page.nWidth, page.nHeight);
            writer.Page(page.pixels);
        }
        writer.End();
    });
    const PwgJob job = DecodeJobOutput(output.out);
    EXPECT_EQ(job.raster, Concat(writer.spoolFiles));
    ASSERT_EQ(job.pages.size(), 4u);
    EXPECT_EQ(job.pages[3].pixels, pages[5].pixels);
    size_t nShort = 0, nEmpty = 0;
    for (const std::string& spool : writer.spoolFiles) {
        // Adds 1 for a length that is no multiple of 1024. An empty file counts as a multiple and
        // adds nothing, so the short files are counted apart from the empty ones.
        nShort += spool.size() % 1024 != 0;
        nEmpty += spool.empty();
    }
    EXPECT_GE(nShort, 4u);
    EXPECT_EQ(nEmpty, 2u);
}

// Here End has no spool file to take from, yet the stream must still open with RaS2 and the footer
// must follow.
TEST_F(PageStreamTest, JobEndWithoutAnyPageStartSendsAnEmptyRasterStream) {
    WriterJob writer(MakeOptions(10, 10));
    const Output output = CaptureOutput([&] {
        writer.Start();
        writer.End();
    });
    const PwgJob job = DecodeJobOutput(output.out);
    EXPECT_EQ(job.raster, "RaS2");
    EXPECT_TRUE(job.pages.empty());
    EXPECT_EQ(job.footer, "\x1b%-12345X\x1b%-12345X\n");
    EXPECT_EQ(writer.params.nSpoolFileNo, 0);
    EXPECT_EQ(output.err, "");
}

// A directory where a spool file should go: it can neither be removed with
// unlink nor created over.
class PlantedDirectory {
public:
    explicit PlantedDirectory(std::string path) : m_path(std::move(path)) {
        mkdir(m_path.c_str(), 0700);
    }
    ~PlantedDirectory() { rmdir(m_path.c_str()); }

private:
    std::string m_path;
};

// With nBlocked = 2 the first page returns 0 and the second kPageLost, the loop stops, and the job
// carries one page. End still finishes a stream that can be decoded, and returns kPageLost so that
// the caller learns of the loss.
TEST_F(PageStreamTest, APageWhoseSpoolFileCannotBeCreatedIsNeverSentAndEndsTheJob) {
    for (int32_t nBlocked : {1, 2, 3}) {
        SCOPED_TRACE("spool file " + std::to_string(nBlocked));
        PlantedDirectory planted(SpoolPath(nBlocked));
        std::vector<Pixels> pages;
        for (uint32_t i = 0; i < 3; ++i) pages.push_back(PatternPage(64, 8, i));
        WriterJob writer(MakeOptions(64, 8, kFullColor, kDuplexNoTumble));
        std::vector<int> statuses;
        int nEndStatus = -1;
        const Output output = CaptureOutput([&] {
            // As the job loop: the first failed page ends the job.
            for (const Pixels& page : pages) {
                statuses.push_back(writer.Page(page));
                if (statuses.back() != 0) break;
            }
            nEndStatus = writer.End();
        });
        EXPECT_EQ(output.err, "ERROR: The job ends before page " + std::to_string(nBlocked) +
                                  ": its spool file cannot be created in /tmp: File exists\n");
        std::vector<int> expected(static_cast<size_t>(nBlocked - 1), 0);
        expected.push_back(kPageLost);
        EXPECT_EQ(statuses, expected);
        EXPECT_EQ(nEndStatus, kPageLost);
        const PwgJob job = DecodeJobOutput(output.out);
        EXPECT_EQ(job.raster.substr(0, 4), "RaS2");
        ASSERT_EQ(job.pages.size(), static_cast<size_t>(nBlocked - 1));
        // The pages before it, whole, on their sides: the second is turned.
        for (size_t i = 0; i < job.pages.size(); ++i)
            EXPECT_EQ(job.pages[i].pixels, ExpectedPixels(pages[i], 64, 8, false, i == 1));
        // The failed page has already taken its number, but it is not counted as written.
        EXPECT_EQ(writer.params.nSpoolFileNo, nBlocked);
        EXPECT_EQ(writer.params.nPagesWritten, nBlocked - 1);
    }
}

// One link leads to an existing file, the other to a name that does not exist. Following the first
// would overwrite its target, and following the second would create it. Both pages must still come
// out, with nothing on standard error.
TEST_F(PageStreamTest, ALinkPlantedAtASpoolPathIsNeverFollowed) {
    const std::string target = m_dir / "precious";
    qdtest::WriteFile(target, "keep me");
    const std::string missing = m_dir / "not-there";
    ASSERT_EQ(symlink(target.c_str(), SpoolPath(1).c_str()), 0);
    ASSERT_EQ(symlink(missing.c_str(), SpoolPath(2).c_str()), 0);

    const Pixels first = PatternPage(30, 4, 1), second = PatternPage(30, 4, 2);
    const Output output = RunJob(MakeOptions(30, 4), {first, second});
    EXPECT_EQ(qdtest::ReadFile(target), "keep me");
    EXPECT_FALSE(qdtest::FileExists(missing));
    EXPECT_EQ(output.err, "");
    const PwgJob job = DecodeJobOutput(output.out);
    ASSERT_EQ(job.pages.size(), 2u);
    EXPECT_EQ(job.pages[0].pixels, first);
    EXPECT_EQ(job.pages[1].pixels, second);
}

// Unlike a spool file that cannot be created, one that is gone when it is read does not end the
// job: the page is dropped with a message and the next one is sent. The lost file is number 1,
// where RaS2 goes in the skip-blank cases, and the stream must decode all the same.
TEST_F(PageStreamTest, ASpoolFileThatCannotBeReadBackIsReportedAndTheStreamStaysWhole) {
    WriterJob writer(MakeOptions(30, 4));
    const Pixels first = PatternPage(30, 4, 1), second = PatternPage(30, 4, 2);
    const Output output = CaptureOutput([&] {
        // Gone before the page is complete, so before its compression.
        writer.Page(first, [] { unlink(SpoolPath(1).c_str()); });
        writer.Page(second);
        writer.End();
    });
    EXPECT_EQ(output.err, "ERROR: Cannot read page spool file " + SpoolPath(1) +
                              ": No such file or directory\n");
    const PwgJob job = DecodeJobOutput(output.out);
    ASSERT_EQ(job.pages.size(), 1u);
    EXPECT_EQ(job.pages[0].pixels, second);
}

TEST_F(PageStreamTest, APageIsCompressedOnceItIsCompleteAndLeavesInWholeBlocks) {
    // Pixels that do not compress, so page 1 alone fills many blocks.
    Pixels noisy(400 * 100 * 3);
    // A fixed seed gives the same bytes on each run. The multiplication wraps modulo 2^32, which
    // unsigned arithmetic defines, and the byte comes from bits 16 to 23 because the low bits of
    // such a generator repeat after short periods.
    uint32_t nSeed = 12345;
    for (uint8_t& byte : noisy) {
        nSeed = nSeed * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(nSeed >> 16);
    }
    WriterJob writer(MakeOptions(400, 100));
    const Output start = CaptureOutput([&] { writer.Start(); });
    // No page data yet: nothing of the stream.
    EXPECT_EQ(start.out.substr(start.out.size() - 30), "@PJL ENTER LANGUAGE=PWGRASTER\n");
    // Page 1 complete: its data leaves before page 2 starts.
    const Output first = CaptureOutput([&] {
        writer.Page(noisy);
        SettleOutputStream(writer.stream());
    });
    const Output second = CaptureOutput([&] { writer.Page(noisy); });
    const Output end = CaptureOutput([&] { writer.End(); });
    EXPECT_GT(first.out.size(), 64u * 1024);
    EXPECT_GT(second.out.size(), 64u * 1024);
    for (const Output* pOutput : {&first, &second}) {
        // Each write seen in these captures must be exactly 1024 bytes; the expected vector copies
        // the observed number of blocks, as only their size matters. A shorter rest has to wait
        // for a later page or End.
        EXPECT_EQ(pOutput->blocks, std::vector<size_t>(pOutput->blocks.size(), 1024u));
    }
    const PwgJob job = DecodeJobOutput(start.out + first.out + second.out + end.out);
    ASSERT_EQ(job.pages.size(), 2u);
    EXPECT_EQ(job.pages[0].pixels, noisy);
    EXPECT_EQ(job.pages[1].pixels, noisy);
}

}  // namespace
