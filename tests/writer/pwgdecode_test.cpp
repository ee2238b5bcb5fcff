// The job decoder accepts what the writer produces and rejects malformed
// input with the offset where it goes wrong, without crashing on any of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "page_header.h"
#include "pwgdecode.h"
#include "writer_harness.h"

namespace {

using namespace writertest;
using Bytes = std::vector<uint8_t>;

// Overwrites four bytes in place, most significant first, so 16 becomes 0, 0, 0, 16. The vector
// must already reach nOffset + 3, as nothing here grows it.
void PutU32(Bytes* bytes, size_t nOffset, uint32_t nValue) {
    for (int i = 0; i < 4; ++i)
        (*bytes)[nOffset + i] = static_cast<uint8_t>(nValue >> (24 - 8 * i));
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

// One broken raster and the report it must cause. nOffset counts from the first byte of the sync
// word, so the header field at 388 is expected at 4 + 388.
struct RasterCase {
    const char* pszName;
    Bytes raster;
    size_t nOffset;
    std::string messagePart;
};

constexpr size_t kLines = 4 + kPageHeaderBytes;  // where the first record starts

class DecoderTest : public WriterTest {};

// In {1, 2, 7} the line is repeated once more, and control 2 is a run of 2 + 1 pixels of value 7.
// In {0, 254, 1, 2, 3} the line stands once, and control 254 announces 257 - 254 = 3 literal
// pixels. Together they fill 2 + 1 = 3 lines.
TEST_F(DecoderTest, DecodesARasterBuiltByHand) {
    // Grey 3 x 3: line 0 = run of 3 x 7, repeated once; line 2 = literal 1 2 3.
    const Bytes raster = Append(GreyRaster(3, 3), {1, 2, 7, 0, 254, 1, 2, 3});
    std::vector<PwgPage> pages;
    DecodeError error;
    ASSERT_TRUE(DecodeRaster(raster.data(), raster.size(), &pages, &error)) << error.message;
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].pixels, (Bytes{7, 7, 7, 7, 7, 7, 1, 2, 3}));
    EXPECT_EQ(pages[0].streamOffset, 4u);
    // The field at 388 holds the bits per pixel. A field is four bytes long, so one at 1794 would
    // run past the end of the 1796-byte header.
    EXPECT_EQ(pages[0].Field(388), 8u);
    EXPECT_EQ(pages[0].Field(1794), 0u);  // past the header: no field
}

// The decoder must point at the byte that shows the fault: the header field for a bad value, the
// control byte for pixels that do not fit, the end of the data where a line stops short or is
// missing.
TEST_F(DecoderTest, RejectsMalformedRastersAtTheOffendingByte) {
    Bytes badBits = Append(GreyRaster(3, 1), {0, 2, 9});
    PutU32(&badBits, 4 + 388, 16);
    Bytes badBytesPerLine = Append(GreyRaster(3, 1), {0, 2, 9});
    PutU32(&badBytesPerLine, 4 + 392, 4);
    Bytes hugePage = Append(GreyRaster(7200, 1), {0, 127, 9});
    // Only one three-byte record follows this height, so the decoder has to refuse the page from
    // its header, at the height field, and not by running out of lines.
    PutU32(&hugePage, 4 + 376, 0xFFFFFFFFu);
    const Bytes header = GreyRaster(3, 1);
    Bytes noMagic = Append(GreyRaster(3, 1), {0, 2, 9});
    noMagic[4] = 'p';
    // For a line of 3 pixels, {0, 3, 9} is a run of 4 and fails at its control byte, kLines + 1.
    // In {0, 0, 9, 254, 1, 2} one pixel is placed and 3 literals would make 4, so the second
    // control byte, at kLines + 3, is blamed. {2, 2, 9} asks for 3 lines of a 2-line page and
    // fails at the repeat byte. Bytes after a full page are read as the start of another header,
    // hence the message for trailing garbage.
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

// nOffset here counts bytes of the job as sent, with the gzip member still compressed, which is
// why the loop below expects inRaster to be false.
struct JobCase {
    const char* pszName;
    std::string job;
    size_t nOffset;
    std::string messagePart;
};

TEST_F(DecoderTest, RejectsMalformedJobFraming) {
    const std::string good = RunJob(MakeOptions(40, 10), {PatternPage(40, 10, 1)}).out;
    // The intact job is decoded first to learn where its gzip member begins and ends, so the cases
    // below can cut and splice exactly there.
    PwgJob job = DecodeJobOutput(good);
    const size_t nGzip = job.gzipOffset, nFooter = job.gzipOffset + job.gzipSize;
    const std::string member = good.substr(nGzip, job.gzipSize);
    std::string corrupt = good;
    corrupt[nGzip + 20] = static_cast<char>(corrupt[nGzip + 20] ^ 0x55);
    std::string escaped = good;
    escaped.insert(20, "\x1b");

    // The cut at 60 bytes leaves an unfinished line, and the expected offset is its start, just
    // after the last line feed kept. nFooter + 9 lies right behind the footer's nine-byte exit
    // sequence, so the stray line stands where EOJ is expected.
    const JobCase cases[] = {
        {"no exit sequence", good.substr(1), 0, "exit sequence"},
        {"control byte in a header line", escaped, 20, "control byte 0x1b"},
        {"no ENTER LANGUAGE", good.substr(0, 60), good.rfind('\n', 59) + 1, "unterminated"},
        {"no gzip member", good.substr(0, nGzip) + "RaS2", nGzip, "no gzip member"},
        {"truncated gzip member", good.substr(0, nGzip + job.gzipSize / 2),
         nGzip + job.gzipSize / 2, "truncated gzip"},
        {"two gzip members", good.substr(0, nFooter) + member + good.substr(nFooter), nFooter,
         "second gzip member"},
        {"footer without its line feed", good.substr(0, good.size() - 1), good.size() - 1,
         "line feed"},
        {"data after the footer", good + "x", good.size(), "after the footer"},
        {"a footer line that is not EOJ",
         good.substr(0, nFooter + 9) + "@PJL X\n" + good.substr(nFooter + 9), nFooter + 9, "EOJ"},
    };
    for (const JobCase& c : cases) {
        SCOPED_TRACE(c.pszName);
        PwgJob decoded;
        DecodeError error;
        EXPECT_FALSE(DecodeJob(reinterpret_cast<const uint8_t*>(c.job.data()), c.job.size(),
                               &decoded, &error));
        EXPECT_EQ(error.offset, c.nOffset);
        EXPECT_FALSE(error.inRaster);
        EXPECT_NE(error.message.find(c.messagePart), std::string::npos) << error.message;
    }
    // The job with a damaged byte inside its gzip member is checked for failure alone, as no
    // offset or message is fixed for it.
    PwgJob decoded;
    DecodeError error;
    EXPECT_FALSE(DecodeJob(reinterpret_cast<const uint8_t*>(corrupt.data()), corrupt.size(),
                           &decoded, &error));
}

TEST_F(DecoderTest, NeverCrashesOnCutOrFlippedJobs) {
    const std::string good =
        RunJob(MakeOptions(50, 12, kMono), {PatternPage(50, 12, 1), PatternPage(50, 12, 2)}).out;
    // The prefixes tried, from the empty one up, must all be refused. The flipped job's result is
    // ignored, because a changed byte may still leave a job that decodes.
    for (size_t n = 0; n < good.size(); n += 7) {
        PwgJob job;
        DecodeError error;
        EXPECT_FALSE(DecodeJob(reinterpret_cast<const uint8_t*>(good.data()), n, &job, &error))
            << n;
        std::string flipped = good;
        flipped[n] = static_cast<char>(flipped[n] ^ 0xA5);
        DecodeJob(reinterpret_cast<const uint8_t*>(flipped.data()), flipped.size(), &job, &error);
    }
    // Raster bytes flipped one at a time decode or fail, never overrun.
    const PwgJob job = DecodeJobOutput(good);
    // Damaging the decompressed raster reaches the record parser without the gzip layer stopping
    // it first. XOR 0x81 changes the highest and lowest bit: control 2, a run of 3, becomes 131, a
    // literal of 257 - 131 = 126 pixels.
    for (size_t n = 0; n < job.raster.size(); ++n) {
        std::string raster = job.raster;
        raster[n] = static_cast<char>(raster[n] ^ 0x81);
        std::vector<PwgPage> pages;
        DecodeError error;
        DecodeRaster(reinterpret_cast<const uint8_t*>(raster.data()), raster.size(), &pages,
                     &error);
    }
}

}  // namespace

// ---- Page by page ----------------------------------------------------------

// Everything a stream decoder hands over, in order, as text and pixels.
class Recorder : public PwgStreamHandler {
public:
    void OnJobStart(const PwgJobFrame& job) override {
        events.push_back("job " + std::to_string(job.index) + " at " +
                         std::to_string(job.fileOffset) + ", " +
                         std::to_string(job.pjlLines.size()) + " lines, gzip at " +
                         std::to_string(job.gzipOffset));
    }
    // The sum of firstPage and pages numbers pages from 1 across the file, so the only page of job
    // 1 is page 3, after the two of job 0.
    void OnPage(const PwgJobFrame& job, PwgPage& page) override {
        events.push_back("page " + std::to_string(job.firstPage + job.pages) + " of job " +
                         std::to_string(job.index) + ": " + std::to_string(page.width) + "x" +
                         std::to_string(page.height) + " at " + std::to_string(page.streamOffset) +
                         " to " + std::to_string(page.streamEnd) + ", " +
                         std::to_string(page.lineRecords) + " records");
        pixels.push_back(page.pixels);
        // Holds what the test last stored in its counter, or 0 without one. A test that updates
        // the counter after Feed thus gets the count from before the piece that completed the
        // page.
        pageAtFileByte.push_back(fileBytes ? *fileBytes : 0);
    }
    void OnJobEnd(const PwgJobFrame& job) override {
        events.push_back("end of job " + std::to_string(job.index) + ": " +
                         std::to_string(job.pages) + " pages, gzip " +
                         std::to_string(job.gzipSize) + " bytes, " +
                         std::to_string(job.rasterBytes) + " decompressed, footer " +
                         std::to_string(job.footer.size()) + " bytes");
    }
    std::vector<std::string> events;
    std::vector<Bytes> pixels;
    std::vector<uint64_t> pageAtFileByte;
    const uint64_t* fileBytes = nullptr;
};

struct StreamResult {
    bool ok = false;
    DecodeError error;
    std::vector<std::string> events;
    std::vector<Bytes> pixels;
};

// Feeds the file in pieces of the given size.
StreamResult FeedInPieces(const std::string& file, size_t piece) {
    Recorder recorder;
    PwgStreamDecoder decoder(&recorder);
    StreamResult result;
    result.ok = true;
    // Stops at the first refused piece. piece must not be 0, or pos would never advance. An empty
    // file makes no Feed call and is judged by Finish alone.
    for (size_t pos = 0; result.ok && pos < file.size(); pos += piece)
        result.ok = decoder.Feed(reinterpret_cast<const uint8_t*>(file.data()) + pos,
                                 std::min(piece, file.size() - pos));
    result.ok = result.ok && decoder.Finish();
    result.error = decoder.error();
    result.events = recorder.events;
    result.pixels = recorder.pixels;
    return result;
}

// The jobs are simply put end to end. They hold 2, 1 and 2 pages and differ in colour mode or
// size, so state carried over from one job to the next would show.
std::string ThreeJobs() {
    return RunJob(MakeOptions(40, 30), {PatternPage(40, 30, 1), PatternPage(40, 30, 2)}).out +
           RunJob(MakeOptions(40, 30, kMono), {PatternPage(40, 30, 3)}).out +
           RunJob(MakeOptions(21, 300), {SolidPage(21, 300, 9, 8, 7), PatternPage(21, 300, 4)}).out;
}

TEST_F(DecoderTest, HandsOverEveryJobAndPageInFileOrderWhateverThePieceSize) {
    const std::string file = ThreeJobs();
    const StreamResult whole = FeedInPieces(file, file.size());
    ASSERT_TRUE(whole.ok) << whole.error.message << " at " << whole.error.offset;
    // Three job starts, five pages and three job ends. Job 0 takes events 0 to 3, job 1 takes 4 to
    // 6 and job 2 takes 7 to 10, which the indexes below rely on.
    ASSERT_EQ(whole.events.size(), 3u + 5u + 3u);
    EXPECT_EQ(whole.events[0].rfind("job 0 at 0, ", 0), 0u) << whole.events[0];
    // The second page's header follows the first page's last record.
    const std::string firstEnd = whole.events[1].substr(whole.events[1].find(" to ") + 4);
    EXPECT_EQ(whole.events[1].rfind("page 1 of job 0: 40x30 at 4 to ", 0), 0u) << whole.events[1];
    EXPECT_EQ(
        whole.events[2].rfind(
            "page 2 of job 0: 40x30 at " + firstEnd.substr(0, firstEnd.find(',')) + " to ", 0),
        0u)
        << whole.events[2];
    EXPECT_EQ(whole.events[4].rfind("job 1 at ", 0), 0u) << whole.events[4];
    // The page number goes on across jobs, but the offset is 4 again because each job has its own
    // raster and sync word. For event 8, a 1796-byte header and two records of 5 bytes give 4 +
    // 1796 + 10 = 1810.
    EXPECT_EQ(whole.events[5].rfind("page 3 of job 1: 40x30 at 4 ", 0), 0u) << whole.events[5];
    // 300 equal lines: a record of 256 lines and one of 44, each a run of 21 pixels.
    EXPECT_EQ(whole.events[8], "page 4 of job 2: 21x300 at 4 to 1810, 2 records");
    EXPECT_EQ(whole.events[10].rfind("end of job 2: 2 pages, ", 0), 0u) << whole.events[10];

    // The same jobs, pages and pixels as the whole-file layer, fed in any pieces.
    std::vector<PwgJob> jobs;
    DecodeError error;
    ASSERT_TRUE(
        DecodeJobs(reinterpret_cast<const uint8_t*>(file.data()), file.size(), &jobs, &error));
    ASSERT_EQ(jobs.size(), 3u);
    std::vector<Bytes> pixels;
    for (const PwgJob& job : jobs)
        for (const PwgPage& page : job.pages) pixels.push_back(page.pixels);
    EXPECT_TRUE(whole.pixels == pixels);
    // Index 3 is the first page of job 2, after three pages of the earlier jobs. It is compared
    // with the input itself, so an error common to both decoding layers would show.
    EXPECT_EQ(pixels[3], ExpectedPixels(SolidPage(21, 300, 9, 8, 7), 21, 300, false, false));
    for (size_t piece : {1, 2, 7, 1023, 1024, 1025, 65536}) {
        SCOPED_TRACE(piece);
        const StreamResult result = FeedInPieces(file, piece);
        EXPECT_TRUE(result.ok) << result.error.message;
        EXPECT_EQ(result.events, whole.events);
        EXPECT_TRUE(result.pixels == whole.pixels);
    }
}

TEST_F(DecoderTest, CutOrFlippedFilesFailAtTheSameByteWhateverThePieceSize) {
    const std::string file = ThreeJobs();
    for (size_t n = 0; n < file.size(); n += 97) {
        SCOPED_TRACE(n);
        std::string flipped = file;
        flipped[n] = static_cast<char>(flipped[n] ^ 0x5A);
        for (const std::string& bad : {file.substr(0, n), flipped}) {
            const StreamResult whole = FeedInPieces(bad, bad.size() + 1);
            for (size_t piece : {1, 333}) {
                const StreamResult pieces = FeedInPieces(bad, piece);
                // Equality is asked, not failure, because a flipped byte may still decode. The
                // events must agree too, so pages ahead of the damage are handed over alike for
                // each piece size.
                EXPECT_EQ(pieces.ok, whole.ok);
                EXPECT_EQ(pieces.error.offset, whole.error.offset);
                EXPECT_EQ(pieces.error.inRaster, whole.error.inRaster);
                EXPECT_EQ(pieces.error.message, whole.error.message);
                EXPECT_EQ(pieces.events, whole.events);
            }
        }
        EXPECT_FALSE(FeedInPieces(file.substr(0, n), 64).ok) << "a cut file is never complete";
    }
}

TEST_F(DecoderTest, APageIsHandedOverBeforeTheRestOfTheFileIsRead) {
    std::vector<Pixels> pages;
    for (uint32_t i = 0; i < 4; ++i) pages.push_back(PatternPage(300, 200, i));
    const std::string file = RunJob(MakeOptions(300, 200), pages).out;
    Recorder recorder;
    PwgStreamDecoder decoder(&recorder);
    uint64_t fed = 0;
    recorder.fileBytes = &fed;
    for (size_t pos = 0; pos < file.size(); pos += 512) {
        ASSERT_TRUE(decoder.Feed(reinterpret_cast<const uint8_t*>(file.data()) + pos,
                                 std::min<size_t>(512, file.size() - pos)));
        fed = decoder.fileBytes();
    }
    ASSERT_TRUE(decoder.Finish());
    ASSERT_EQ(recorder.pageAtFileByte.size(), 4u);
    // The four pages have the same size and similar content, so the first should arrive well
    // before half of the file. A decoder that gathers the whole job first would fail here.
    EXPECT_LT(recorder.pageAtFileByte[0], file.size() / 2) << "page 1 waited for most of the file";
}

TEST_F(DecoderTest, OneJobIsExactlyOneJobAndSeveralMustEachBeComplete) {
    const std::string one = RunJob(MakeOptions(10, 4), {PatternPage(10, 4, 5)}).out;
    const std::string two = one + one;
    PwgJob job;
    DecodeError error;
    EXPECT_FALSE(DecodeJob(reinterpret_cast<const uint8_t*>(two.data()), two.size(), &job, &error));
    EXPECT_EQ(error.offset, one.size());
    EXPECT_EQ(error.message, "data after the footer");

    std::vector<PwgJob> jobs;
    ASSERT_TRUE(
        DecodeJobs(reinterpret_cast<const uint8_t*>(two.data()), two.size(), &jobs, &error));
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[1].pjlLines, jobs[0].pjlLines);
    // Offsets count from the start of the file, so the second job's is larger by the length of the
    // first.
    EXPECT_EQ(jobs[1].gzipOffset, one.size() + jobs[0].gzipOffset);
    EXPECT_EQ(jobs[1].footer, jobs[0].footer);
    EXPECT_EQ(jobs[1].pages.at(0).pixels, jobs[0].pages.at(0).pixels);

    // The last 10 bytes of a job are the nine-byte exit sequence and a line feed. Cutting 3 bytes
    // breaks that closing line, and the error points at its start, two.size() - 10. The first five
    // bytes of an exit sequence do not count as the start of a job and are refused like junk.
    const struct {
        const char* pszName;
        std::string file;
        size_t nOffset;
        std::string message;
    } cases[] = {
        {"empty file", "", 0, "job does not begin with the exit sequence"},
        {"second job cut in its footer", two.substr(0, two.size() - 3), two.size() - 10,
         "footer does not end with the exit sequence"},
        {"junk after the last job", two + "junk", two.size(),
         "data after the footer does not begin another job"},
        {"cut exit sequence after a job", one + "\x1b%-12", one.size(),
         "data after the footer does not begin another job"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pszName);
        EXPECT_FALSE(DecodeJobs(reinterpret_cast<const uint8_t*>(c.file.data()), c.file.size(),
                                &jobs, &error));
        EXPECT_EQ(error.offset, c.nOffset);
        EXPECT_EQ(error.message, c.message);
    }
}
