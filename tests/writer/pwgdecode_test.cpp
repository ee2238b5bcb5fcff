// The job decoder accepts what the writer produces and rejects malformed
// input with the offset where it goes wrong, without crashing on any of it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "page_header.h"
#include "pwgdecode.h"
#include "writer_harness.h"

namespace {

using namespace writertest;
using Bytes = std::vector<uint8_t>;

void PutU32(Bytes* bytes, size_t nOffset, uint32_t nValue) {
    for (int i = 0; i < 4; ++i) (*bytes)[nOffset + i] = static_cast<uint8_t>(nValue >> (24 - 8 * i));
}

// "RaS2" and the page header of a grey page of the given size.
Bytes GreyRaster(int16_t nWidth, int16_t nHeight) {
    Bytes raster = {'R', 'a', 'S', '2'};
    raster.resize(4 + kPageHeaderBytes);
    const JobOptions options = MakeOptions(nWidth, nHeight, kMono);
    BuildPageHeader(&options, raster.data() + 4);
    return raster;
}

Bytes Append(Bytes bytes, const Bytes& more) {
    bytes.insert(bytes.end(), more.begin(), more.end());
    return bytes;
}

struct RasterCase {
    const char* pszName;
    Bytes raster;
    size_t nOffset;
    std::string messagePart;
};

constexpr size_t kLines = 4 + kPageHeaderBytes;  // where the first record starts

class DecoderTest : public WriterTest {};

TEST_F(DecoderTest, DecodesARasterBuiltByHand) {
    // Grey 3 x 3: line 0 = run of 3 x 7, repeated once; line 2 = literal 1 2 3.
    const Bytes raster = Append(GreyRaster(3, 3), {1, 2, 7, 0, 254, 1, 2, 3});
    std::vector<PwgPage> pages;
    DecodeError error;
    ASSERT_TRUE(DecodeRaster(raster.data(), raster.size(), &pages, &error)) << error.message;
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].pixels, (Bytes{7, 7, 7, 7, 7, 7, 1, 2, 3}));
    EXPECT_EQ(pages[0].streamOffset, 4u);
    EXPECT_EQ(pages[0].Field(388), 8u);
    EXPECT_EQ(pages[0].Field(1794), 0u);  // past the header: no field
}

TEST_F(DecoderTest, RejectsMalformedRastersAtTheOffendingByte) {
    Bytes badBits = Append(GreyRaster(3, 1), {0, 2, 9});
    PutU32(&badBits, 4 + 388, 16);
    Bytes badBytesPerLine = Append(GreyRaster(3, 1), {0, 2, 9});
    PutU32(&badBytesPerLine, 4 + 392, 4);
    Bytes hugePage = Append(GreyRaster(7200, 1), {0, 127, 9});
    PutU32(&hugePage, 4 + 376, 0xFFFFFFFFu);
    const Bytes header = GreyRaster(3, 1);
    Bytes noMagic = Append(GreyRaster(3, 1), {0, 2, 9});
    noMagic[4] = 'p';
    const RasterCase cases[] = {
        {"bad sync word", Append({'R', 'a', 'S', '3'}, {}), 0, "sync word"},
        {"empty input", {}, 0, "sync word"},
        {"truncated page header", Bytes(header.begin(), header.end() - 5), 4,
         "truncated page header"},
        {"no PwgRaster", noMagic, 4, "PwgRaster"},
        {"16 bits per pixel", badBits, 4 + 388, "bits per pixel"},
        {"bytes per line not width", badBytesPerLine, 4 + 392, "bytes per line"},
        {"height the data cannot hold", hugePage, 4 + 376, "cannot be coded"},
        {"a run past the line end", Append(GreyRaster(3, 1), {0, 3, 9}), kLines + 1, "line end"},
        {"a literal past the line end", Append(GreyRaster(3, 1), {0, 0, 9, 254, 1, 2}), kLines + 3,
         "line end"},
        {"control byte 128", Append(GreyRaster(3, 1), {0, 128, 9}), kLines + 1, "control byte 128"},
        {"repeat past the page height", Append(GreyRaster(3, 2), {2, 2, 9}), kLines, "page height"},
        {"truncated line", Append(GreyRaster(3, 1), {0, 0, 9}), kLines + 3, "truncated line"},
        {"truncated pixels", Append(GreyRaster(3, 1), {0, 254, 1}), kLines + 2, "truncated pixel"},
        {"missing line", Append(GreyRaster(3, 2), {0, 2, 9}), kLines + 3, "line 1 of 2 missing"},
        {"trailing garbage", Append(GreyRaster(3, 1), {0, 2, 9, 'x', 'y'}), kLines + 3,
         "truncated page header"},
    };
    for (const RasterCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::vector<PwgPage> pages;
        DecodeError error;
        EXPECT_FALSE(DecodeRaster(c.raster.data(), c.raster.size(), &pages, &error));
        EXPECT_EQ(error.offset, c.nOffset);
        EXPECT_TRUE(error.inRaster);
        EXPECT_NE(error.message.find(c.messagePart), std::string::npos) << error.message;
    }
}

struct JobCase {
    const char* pszName;
    std::string job;
    size_t nOffset;
    std::string messagePart;
};

TEST_F(DecoderTest, RejectsMalformedJobFraming) {
    const std::string good = RunJob(MakeOptions(40, 10), {PatternPage(40, 10, 1)}).out;
    PwgJob job = DecodeJobOutput(good);
    const size_t nGzip = job.gzipOffset, nFooter = job.gzipOffset + job.gzipSize;
    const std::string member = good.substr(nGzip, job.gzipSize);
    std::string corrupt = good;
    corrupt[nGzip + 20] = static_cast<char>(corrupt[nGzip + 20] ^ 0x55);
    std::string escaped = good;
    escaped.insert(20, "\x1b");

    const JobCase cases[] = {
        {"no exit sequence", good.substr(1), 0, "exit sequence"},
        {"control byte in a header line", escaped, 20, "control byte 0x1b"},
        {"no ENTER LANGUAGE", good.substr(0, 60), good.rfind('\n', 59) + 1, "unterminated"},
        {"no gzip member", good.substr(0, nGzip) + "RaS2", nGzip, "no gzip member"},
        {"truncated gzip member", good.substr(0, nGzip + job.gzipSize / 2), nGzip + job.gzipSize / 2,
         "truncated gzip"},
        {"two gzip members", good.substr(0, nFooter) + member + good.substr(nFooter), nFooter,
         "second gzip member"},
        {"footer without its line feed", good.substr(0, good.size() - 1), good.size() - 1, "line feed"},
        {"data after the footer", good + "x", good.size(), "after the footer"},
        {"a footer line that is not EOJ", good.substr(0, nFooter + 9) + "@PJL X\n" + good.substr(nFooter + 9),
         nFooter + 9, "EOJ"},
    };
    for (const JobCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        PwgJob decoded;
        DecodeError error;
        EXPECT_FALSE(DecodeJob(reinterpret_cast<const uint8_t*>(c.job.data()), c.job.size(), &decoded, &error));
        EXPECT_EQ(error.offset, c.nOffset);
        EXPECT_FALSE(error.inRaster);
        EXPECT_NE(error.message.find(c.messagePart), std::string::npos) << error.message;
    }
    PwgJob decoded;
    DecodeError error;
    EXPECT_FALSE(DecodeJob(reinterpret_cast<const uint8_t*>(corrupt.data()), corrupt.size(), &decoded, &error));
}

TEST_F(DecoderTest, NeverCrashesOnCutOrFlippedJobs) {
    const std::string good =
        RunJob(MakeOptions(50, 12, kMono), {PatternPage(50, 12, 1), PatternPage(50, 12, 2)}).out;
    for (size_t n = 0; n < good.size(); n += 7) {
        PwgJob job;
        DecodeError error;
        EXPECT_FALSE(DecodeJob(reinterpret_cast<const uint8_t*>(good.data()), n, &job, &error)) << n;
        std::string flipped = good;
        flipped[n] = static_cast<char>(flipped[n] ^ 0xA5);
        DecodeJob(reinterpret_cast<const uint8_t*>(flipped.data()), flipped.size(), &job, &error);
    }
    // Raster bytes flipped one at a time decode or fail, never overrun.
    const PwgJob job = DecodeJobOutput(good);
    for (size_t n = 0; n < job.raster.size(); ++n) {
        std::string raster = job.raster;
        raster[n] = static_cast<char>(raster[n] ^ 0x81);
        std::vector<PwgPage> pages;
        DecodeError error;
        DecodeRaster(reinterpret_cast<const uint8_t*>(raster.data()), raster.size(), &pages, &error);
    }
}

}  // namespace
