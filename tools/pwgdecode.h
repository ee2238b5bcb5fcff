// Decoder of pwgfilter's print jobs: PJL framing, the gzip member, PWG
// raster page headers and line records. Pure: bytes in, structures out.
// Every check names the byte offset where the input went wrong, and no input
// makes it allocate more than its limits or more than the data can hold.
//
// PwgStreamDecoder is the decoder itself: it takes a job file in pieces of
// any size and hands over each job's PJL header, each page (header and
// pixels) and each job's end as they are complete, holding one page of
// pixels and fixed buffers whatever the length of the file. DecodeJob,
// DecodeJobs and DecodeRaster are whole-input layers over it for callers
// that have everything in memory and want every page at once.
#ifndef PWGDECODE_H
#define PWGDECODE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pwgdecode {

constexpr size_t kPageHeaderBytes = 1796;
// Upper bounds, far above any job the filter writes: what the whole-input
// layers keep (decompressed stream, pixels of all pages) and one page.
constexpr size_t kMaxRasterBytes = size_t{512} << 20;
constexpr size_t kMaxPixelBytes = size_t{512} << 20;
constexpr size_t kMaxPagePixelBytes = size_t{512} << 20;
// A PJL line and the header lines of one job.
constexpr size_t kMaxPjlLineBytes = 65536;
constexpr size_t kMaxPjlLines = 4096;

constexpr uint64_t kNoLimit = ~uint64_t{0};

// Byte offsets of the page header fields (PWG Raster names).
namespace field {
constexpr size_t kPwgRaster = 0;
constexpr size_t kMediaColor = 64;
constexpr size_t kMediaType = 128;
constexpr size_t kPrintContentOptimize = 192;
constexpr size_t kCutMedia = 268;
constexpr size_t kDuplex = 272;
constexpr size_t kHwResolutionX = 276;
constexpr size_t kHwResolutionY = 280;
constexpr size_t kInsertSheet = 300;
constexpr size_t kJog = 304;
constexpr size_t kLeadingEdge = 308;
constexpr size_t kMediaPosition = 324;
constexpr size_t kMediaWeightMetric = 328;
constexpr size_t kNumCopies = 340;
constexpr size_t kOrientation = 344;
constexpr size_t kPageSizeWidth = 352;
constexpr size_t kPageSizeLength = 356;
constexpr size_t kTumble = 368;
constexpr size_t kWidth = 372;
constexpr size_t kHeight = 376;
constexpr size_t kBitsPerColor = 384;
constexpr size_t kBitsPerPixel = 388;
constexpr size_t kBytesPerLine = 392;
constexpr size_t kColorOrder = 396;
constexpr size_t kColorSpace = 400;
constexpr size_t kNumColors = 420;
constexpr size_t kTotalPageCount = 452;
constexpr size_t kCrossFeedTransform = 456;
constexpr size_t kFeedTransform = 460;
constexpr size_t kImageBoxLeft = 464;
constexpr size_t kImageBoxTop = 468;
constexpr size_t kImageBoxRight = 472;
constexpr size_t kImageBoxBottom = 476;
constexpr size_t kAlternatePrimary = 480;
constexpr size_t kPrintQuality = 484;
constexpr size_t kVendorIdentifier = 508;
constexpr size_t kVendorLength = 512;
constexpr size_t kVendorData = 516;
constexpr size_t kRenderingIntent = 1668;
constexpr size_t kPageSizeName = 1732;
constexpr size_t kStringBytes = 64;  // every text field
}  // namespace field

// Every part of the page header in order, reserved gaps included, so that a
// reader can name whatever it finds set.
enum class FieldKind { kText, kNumber, kReserved, kVendorData };
struct HeaderField {
    const char* name;
    size_t offset;
    size_t bytes;
    FieldKind kind;
};
extern const HeaderField kHeaderFields[];
extern const size_t kHeaderFieldCount;

}  // namespace pwgdecode

struct PwgPage {
    std::array<uint8_t, 1796> header{};
    uint32_t Field(size_t offset) const;    // big-endian u32 at offset
    std::string Text(size_t offset) const;  // 64-byte text field up to its first NUL
    uint32_t width = 0, height = 0, bitsPerPixel = 0, bytesPerLine = 0;
    std::vector<uint8_t> pixels;  // height * bytesPerLine
    uint64_t streamOffset = 0;    // offset of the header in the decompressed stream
    uint64_t streamEnd = 0;       // offset just past its last line record
    uint64_t lineRecords = 0;     // line records that code its lines
};

struct PwgJob {
    // Header lines after the UEL up to and including ENTER LANGUAGE, without '\n'.
    std::vector<std::string> pjlLines;
    std::string footer;  // bytes after the gzip member up to the end of the job
    size_t gzipOffset = 0, gzipSize = 0;
    std::string raster;  // decompressed stream
    std::vector<PwgPage> pages;
};

struct DecodeError {
    uint64_t offset = 0;
    bool inRaster = false;  // offset is in the decompressed stream
    std::string message;
};

// One job of a job file as far as the stream decoder has read it.
struct PwgJobFrame {
    size_t index = 0;         // 0 for the first job of the file
    uint64_t fileOffset = 0;  // where its exit sequence begins
    std::vector<std::string> pjlLines;
    uint64_t gzipOffset = 0;
    uint64_t gzipSize = 0;     // 0 until the member has ended
    uint64_t rasterBytes = 0;  // decompressed so far
    size_t pages = 0;          // pages handed over so far
    uint64_t firstPage = 0;    // pages of the jobs before this one
    std::string footer;        // complete at OnJobEnd
};

// What the stream decoder hands over, in file order.
class PwgStreamHandler {
public:
    virtual ~PwgStreamHandler() = default;
    // The PJL header up to ENTER LANGUAGE has been read.
    virtual void OnJobStart(const PwgJobFrame& job) { (void)job; }
    // Decompressed bytes as they come out of the gzip member.
    virtual void OnRasterBytes(const uint8_t* data, size_t size) { (void)data, (void)size; }
    // A page is complete. The pixels are valid during the call; the handler
    // may move them out of the page to keep them.
    virtual void OnPage(const PwgJobFrame& job, PwgPage& page) { (void)job, (void)page; }
    // The job's footer has ended.
    virtual void OnJobEnd(const PwgJobFrame& job) { (void)job; }
};

struct PwgDecodeLimits {
    uint64_t rasterBytes = pwgdecode::kNoLimit;  // decompressed bytes of the whole file
    uint64_t pixelBytes = pwgdecode::kNoLimit;   // pixels of all pages of the file
    bool severalJobs = true;                     // jobs may follow each other
};

class PwgStreamDecoder {
public:
    explicit PwgStreamDecoder(PwgStreamHandler* handler,
                              PwgDecodeLimits limits = PwgDecodeLimits());
    ~PwgStreamDecoder();
    PwgStreamDecoder(const PwgStreamDecoder&) = delete;
    PwgStreamDecoder& operator=(const PwgStreamDecoder&) = delete;

    // The next bytes of the file. False at the first fault (and from then
    // on); error() says what and where.
    bool Feed(const uint8_t* data, size_t size);
    // The file has ended: false unless it ends right after a job's footer.
    bool Finish();

    const DecodeError& error() const;
    const PwgJobFrame& job() const;  // the job in hand, or the last one
    uint64_t fileBytes() const;      // bytes fed so far
    size_t completeJobs() const;
    uint64_t completePages() const;  // pages handed over, all jobs

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// "RaS2" followed by pages: page header and line records.
bool DecodeRaster(const uint8_t* data, size_t size, std::vector<PwgPage>* pages,
                  DecodeError* error);

// UEL, PJL lines, ENTER LANGUAGE=PWGRASTER, exactly one gzip member whose
// content is a raster stream, the footer UEL [EOJ line] UEL "\n", and
// nothing after it.
bool DecodeJob(const uint8_t* data, size_t size, PwgJob* job, DecodeError* error);

// One or more such jobs one after the other, as collated copies come.
bool DecodeJobs(const uint8_t* data, size_t size, std::vector<PwgJob>* jobs, DecodeError* error);

#endif
