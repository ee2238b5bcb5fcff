// Decoder of pwgfilter's print jobs.
#include "pwgdecode.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace pwgdecode {

// The entries stand in offset order and their sizes tile the page header without a gap. Four texts
// of 64 bytes end at 256, where the first reserved entry begins, and the last text ends at 1732 +
// 64 = 1796. An entry that changes size shifts the ones after it, including the offsets written as
// plain numbers.
const HeaderField kHeaderFields[] = {
    {"PwgRaster", field::kPwgRaster, 64, FieldKind::kText},
    {"MediaColor", field::kMediaColor, 64, FieldKind::kText},
    {"MediaType", field::kMediaType, 64, FieldKind::kText},
    {"PrintContentOptimize", field::kPrintContentOptimize, 64, FieldKind::kText},
    {"reserved", 256, 12, FieldKind::kReserved},
    {"CutMedia", field::kCutMedia, 4, FieldKind::kNumber},
    {"Duplex", field::kDuplex, 4, FieldKind::kNumber},
    {"HWResolution[0]", field::kHwResolutionX, 4, FieldKind::kNumber},
    {"HWResolution[1]", field::kHwResolutionY, 4, FieldKind::kNumber},
    {"reserved", 284, 16, FieldKind::kReserved},
    {"InsertSheet", field::kInsertSheet, 4, FieldKind::kNumber},
    {"Jog", field::kJog, 4, FieldKind::kNumber},
    {"LeadingEdge", field::kLeadingEdge, 4, FieldKind::kNumber},
    {"reserved", 312, 12, FieldKind::kReserved},
    {"MediaPosition", field::kMediaPosition, 4, FieldKind::kNumber},
    {"MediaWeightMetric", field::kMediaWeightMetric, 4, FieldKind::kNumber},
    {"reserved", 332, 8, FieldKind::kReserved},
    {"NumCopies", field::kNumCopies, 4, FieldKind::kNumber},
    {"Orientation", field::kOrientation, 4, FieldKind::kNumber},
    {"reserved", 348, 4, FieldKind::kReserved},
    {"PageSize[0]", field::kPageSizeWidth, 4, FieldKind::kNumber},
    {"PageSize[1]", field::kPageSizeLength, 4, FieldKind::kNumber},
    {"reserved", 360, 8, FieldKind::kReserved},
    {"Tumble", field::kTumble, 4, FieldKind::kNumber},
    {"Width", field::kWidth, 4, FieldKind::kNumber},
    {"Height", field::kHeight, 4, FieldKind::kNumber},
    {"reserved", 380, 4, FieldKind::kReserved},
    {"BitsPerColor", field::kBitsPerColor, 4, FieldKind::kNumber},
    {"BitsPerPixel", field::kBitsPerPixel, 4, FieldKind::kNumber},
    {"BytesPerLine", field::kBytesPerLine, 4, FieldKind::kNumber},
    {"ColorOrder", field::kColorOrder, 4, FieldKind::kNumber},
    {"ColorSpace", field::kColorSpace, 4, FieldKind::kNumber},
    {"reserved", 404, 16, FieldKind::kReserved},
    {"NumColors", field::kNumColors, 4, FieldKind::kNumber},
    {"reserved", 424, 28, FieldKind::kReserved},
    {"TotalPageCount", field::kTotalPageCount, 4, FieldKind::kNumber},
    {"CrossFeedTransform", field::kCrossFeedTransform, 4, FieldKind::kNumber},
    {"FeedTransform", field::kFeedTransform, 4, FieldKind::kNumber},
    {"ImageBoxLeft", field::kImageBoxLeft, 4, FieldKind::kNumber},
    {"ImageBoxTop", field::kImageBoxTop, 4, FieldKind::kNumber},
    {"ImageBoxRight", field::kImageBoxRight, 4, FieldKind::kNumber},
    {"ImageBoxBottom", field::kImageBoxBottom, 4, FieldKind::kNumber},
    {"AlternatePrimary", field::kAlternatePrimary, 4, FieldKind::kNumber},
    {"PrintQuality", field::kPrintQuality, 4, FieldKind::kNumber},
    {"reserved", 488, 20, FieldKind::kReserved},
    {"VendorIdentifier", field::kVendorIdentifier, 4, FieldKind::kNumber},
    {"VendorLength", field::kVendorLength, 4, FieldKind::kNumber},
    {"VendorData", field::kVendorData, 1088, FieldKind::kVendorData},
    {"reserved", 1604, 64, FieldKind::kReserved},
    {"RenderingIntent", field::kRenderingIntent, 64, FieldKind::kText},
    {"PageSizeName", field::kPageSizeName, 64, FieldKind::kText},
};
const size_t kHeaderFieldCount = sizeof(kHeaderFields) / sizeof(kHeaderFields[0]);

}  // namespace pwgdecode

namespace {

using namespace pwgdecode;

constexpr char kUel[] = "\x1b%-12345X";
// Without the terminating zero this is 9 bytes. The count also bounds the index into kUel while
// the sequence is matched byte by byte.
constexpr size_t kUelBytes = sizeof(kUel) - 1;
// Compared with a complete line, so trailing blanks or a different case make it an ordinary header
// line.
constexpr char kEnterLanguage[] = "@PJL ENTER LANGUAGE=PWGRASTER";
// Only a prefix: the footer line may go on after it, for instance with a NAME.
constexpr char kEoj[] = "@PJL EOJ";
constexpr size_t kEojBytes = sizeof(kEoj) - 1;
constexpr char kSyncWord[] = "RaS2";
// A control byte codes 1 to 128 pixels as a run or 2 to 128 as a literal.
constexpr size_t kMaxGroupPixels = 128;
// The repeat byte holds the number of additional lines, so 255 stands for 256 lines in all.
constexpr size_t kMaxLinesPerRecord = 256;
constexpr size_t kInflateChunk = 65536;

// Returns false in every case so that a caller can record the error and leave in one statement.
// The offset counts in the raster stream when inRaster is set and in the file otherwise. A null
// error is allowed.
bool Fail(DecodeError* error, uint64_t offset, bool inRaster, const std::string& message) {
    if (error) {
        error->offset = offset;
        error->inRaster = inRaster;
        error->message = message;
    }
    return false;
}

// The parameters widen any unsigned argument to 64 bits, so each placeholder has to be a %llu or
// %llx form. Arguments a format does not use are ignored, and a text over 159 characters is cut.
std::string Format(const char* format, unsigned long long a, unsigned long long b = 0,
                   unsigned long long c = 0) {
    char text[160];
    snprintf(text, sizeof(text), format, a, b, c);
    return text;
}

// Big-endian: the bytes 00 00 00 AD give 173. The casts come before the shifts because a byte
// promoted to int could be shifted into the sign bit.
uint32_t LoadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

// Decodes a raster stream fed in pieces: "RaS2", then page headers and line
// records. A page is handed over when its last line is decoded. Holds the
// page in hand and at most one page header and one pixel of input.
class RasterDecoder {
public:
    // knownSize: the length of the whole stream when the caller knows it
    // (it then bounds a page's height before anything is allocated), else
    // kNoLimit. pixelBudget: pixels of all pages together, of which
    // pixelsUsed went to pages before this stream.
    RasterDecoder(uint64_t knownSize, uint64_t pixelBudget, uint64_t pixelsUsed)
        : m_knownSize(knownSize), m_pixelBudget(pixelBudget), m_pixelsUsed(pixelsUsed) {}

    // The pieces may be cut anywhere, since all progress is kept in the members. onPage gets the
    // page by reference and may move its pixels out. After a false return the decoder must not be
    // fed again.
    template <typename OnPage>
    bool Feed(const uint8_t* data, size_t size, DecodeError* error, OnPage&& onPage);
    // To be called once the last piece is in. It succeeds only where a page header could begin, so
    // a stream with just the sync word counts as complete with no pages.
    bool Finish(DecodeError* error);
    uint64_t pixelsUsed() const { return m_pixelsUsed; }

private:
    // kSync happens once. Then each page goes through kHeader, and each line record through
    // kRepeat followed by kControl with kRunPixel or kLiteral until the line is full.
    enum class Step { kSync, kHeader, kRepeat, kControl, kRunPixel, kLiteral };

    bool StartPage(DecodeError* error);
    void EndOfGroup();

    uint64_t m_knownSize;
    uint64_t m_pixelBudget;
    uint64_t m_pixelsUsed;
    uint64_t m_pos = 0;  // stream offset of the next byte
    Step m_step = Step::kSync;
    // Shared by several steps, so whichever step leads into one of them has to set it back to 0.
    size_t m_have = 0;  // bytes of the sync word, header or pixel group so far
    PwgPage m_page;
    size_t m_pixelBytes = 0;
    // m_y is the first line of the record in hand, m_x the next pixel in that line, and m_repeat
    // the number of copies to put below it.
    size_t m_y = 0, m_x = 0, m_repeat = 0;
    size_t m_count = 0;        // pixels of the group in hand
    // Kept so that Finish can point at the start of an unfinished group instead of at the end of
    // the data.
    uint64_t m_groupData = 0;  // offset of the group's pixel data
    uint8_t m_runPixel[3] = {0, 0, 0};
    // Set by EndOfGroup, which does not know the callback; Feed sees it after the step and hands
    // the page over.
    bool m_pageDone = false;
};

// Validates a complete header and prepares m_page for its lines. The sizes are checked before they
// are used to reserve memory, and the pixel budget is charged only once they have all passed.
bool RasterDecoder::StartPage(DecodeError* error) {
    PwgPage& page = m_page;
    const uint64_t pos = page.streamOffset;
    // Ten bytes, so the zero after the nine letters has to match as well.
    if (memcmp(page.header.data(), "PwgRaster", 10) != 0)
        return Fail(error, pos, true,
                    "data after the last page is not a page header (no PwgRaster)");
    page.width = page.Field(field::kWidth);
    page.height = page.Field(field::kHeight);
    page.bitsPerPixel = page.Field(field::kBitsPerPixel);
    page.bytesPerLine = page.Field(field::kBytesPerLine);
    page.lineRecords = 0;

    if (page.Field(field::kBitsPerColor) != 8)
        return Fail(error, pos + field::kBitsPerColor, true,
                    Format("bits per colour %llu, expected 8", page.Field(field::kBitsPerColor)));
    if (page.bitsPerPixel != 8 && page.bitsPerPixel != 24)
        return Fail(error, pos + field::kBitsPerPixel, true,
                    Format("bits per pixel %llu, expected 8 or 24", page.bitsPerPixel));
    if (page.width == 0) return Fail(error, pos + field::kWidth, true, "page width 0");
    if (page.height == 0) return Fail(error, pos + field::kHeight, true, "page height 0");
    const uint64_t pixelBytes = page.bitsPerPixel / 8;
    // The product is formed in 64 bits because a large width times 3 would wrap in 32. Equality
    // also means that lines have no padding, which the pointer arithmetic on m_x and m_y depends
    // on.
    if (uint64_t{page.width} * pixelBytes != page.bytesPerLine)
        return Fail(error, pos + field::kBytesPerLine, true,
                    Format("bytes per line %llu, but width %llu needs %llu", page.bytesPerLine,
                           page.width, page.width * pixelBytes));

    // Each record covers at most 256 lines and needs at least one control
    // byte and one pixel per 128 pixels, so a stream of known length bounds
    // the height before anything is allocated.
    if (m_knownSize != kNoLimit) {
        const uint64_t groups = (uint64_t{page.width} + kMaxGroupPixels - 1) / kMaxGroupPixels;
        const uint64_t minRecordBytes = 1 + groups * (1 + pixelBytes);
        // Cannot go below zero: the header has been read in full, so at least that many bytes lie
        // behind pos.
        const uint64_t left = m_knownSize - pos - kPageHeaderBytes;
        // With width 173 and 24 bits there are 2 groups, so a record takes at least 1 + 2 * 4 = 9
        // bytes. If 90 bytes are left, they hold at most 10 records, or 2560 lines. Dividing first
        // drops an incomplete record.
        if (uint64_t{page.height} > left / minRecordBytes * kMaxLinesPerRecord)
            return Fail(error, pos + field::kHeight, true,
                        Format("page height %llu cannot be coded in the %llu bytes left",
                               page.height, left));
    }
    const uint64_t pageBytes = uint64_t{page.height} * page.bytesPerLine;
    if (pageBytes > kMaxPagePixelBytes)
        return Fail(
            error, pos + field::kHeight, true,
            Format("page exceeds the decoder's limit of %llu pixel bytes", kMaxPagePixelBytes));
    // Written as a subtraction so that a huge page cannot overflow a sum. m_pixelsUsed stays
    // within the budget because a page is added only after this test.
    if (pageBytes > m_pixelBudget - m_pixelsUsed)
        return Fail(error, pos + field::kHeight, true,
                    Format("pages exceed the decoder's limit of %llu pixel bytes", m_pixelBudget));
    m_pixelsUsed += pageBytes;

    // The room is reserved, not filled: lines take it as they are decoded,
    // so a header that promises more than the data holds costs no memory.
    // A block that is too small is freed before the larger one is taken.
    page.pixels.clear();
    if (page.pixels.capacity() < pageBytes) std::vector<uint8_t>().swap(page.pixels);
    // The later resizes stay within this capacity, so adding lines does not copy those already
    // decoded.
    page.pixels.reserve(static_cast<size_t>(pageBytes));
    m_pixelBytes = static_cast<size_t>(pixelBytes);
    m_y = 0;
    return true;
}

// A group of pixels is complete: the line, and perhaps the page, may be too.
void RasterDecoder::EndOfGroup() {
    // kControl has refused any group that passes the line end, so m_x can reach the width but not
    // exceed it.
    m_x += m_count;
    if (m_x < m_page.width) {
        m_step = Step::kControl;
        return;
    }
    const size_t lineBytes = m_page.bytesPerLine;
    uint8_t* line = m_page.pixels.data() + m_y * lineBytes;
    for (size_t r = 1; r <= m_repeat; ++r) memcpy(line + r * lineBytes, line, lineBytes);
    m_y += m_repeat + 1;
    if (m_y < m_page.height) {
        m_step = Step::kRepeat;
        return;
    }
    // Right only because Feed moves m_pos past the group's data before it calls this method.
    m_page.streamEnd = m_pos;
    m_pageDone = true;
    m_step = Step::kHeader;
    m_have = 0;
}

template <typename OnPage>
bool RasterDecoder::Feed(const uint8_t* data, size_t size, DecodeError* error, OnPage&& onPage) {
    size_t i = 0;
    // Each pass takes at least one byte, so the loop ends. A step that runs out of input keeps its
    // count in m_have and goes on with the next piece.
    while (i < size) {
        switch (m_step) {
        case Step::kSync:
            if (data[i] != static_cast<uint8_t>(kSyncWord[m_have]))
                return Fail(error, 0, true, "no sync word RaS2");
            ++i, ++m_pos;
            if (++m_have == 4) {
                m_step = Step::kHeader;
                m_have = 0;
            }
            break;
        case Step::kHeader: {
            // Noted at the first byte, since the rest of the header may arrive in a later call.
            // StartPage adds field offsets to it for its error positions.
            if (m_have == 0) m_page.streamOffset = m_pos;
            const size_t take = std::min(kPageHeaderBytes - m_have, size - i);
            memcpy(m_page.header.data() + m_have, data + i, take);
            i += take, m_pos += take, m_have += take;
            if (m_have == kPageHeaderBytes) {
                if (!StartPage(error)) return false;
                m_step = Step::kRepeat;
            }
            break;
        }
        case Step::kRepeat: {
            m_repeat = data[i];
            if (m_y + m_repeat + 1 > m_page.height)
                return Fail(error, m_pos, true,
                            Format("repeat count %llu at line %llu runs past the page height %llu",
                                   m_repeat, m_y, m_page.height));
            // Makes room for the line and its copies at once, which the writes below and the
            // copying in EndOfGroup depend on.
            m_page.pixels.resize((m_y + m_repeat + 1) * m_page.bytesPerLine);
            ++m_page.lineRecords;
            ++i, ++m_pos;
            m_x = 0;
            m_step = Step::kControl;
            break;
        }
        case Step::kControl: {
            const uint8_t control = data[i];
            // As a literal, 128 would mean 257 - 128 = 129 pixels, more than a group may hold, so
            // it has no valid meaning here.
            if (control == 128) return Fail(error, m_pos, true, "control byte 128");
            const bool run = control < 128;
            // Control 2 is a run: one pixel follows and is used 3 times. Control 254 is a literal:
            // 257 - 254 = 3 separate pixels follow.
            m_count = run ? size_t{control} + 1 : 257 - size_t{control};
            if (m_count > m_page.width - m_x)
                return Fail(
                    error, m_pos, true,
                    Format(run ? "run of %llu pixels at pixel %llu passes the line end %llu"
                               : "literal of %llu pixels at pixel %llu passes the line end %llu",
                           m_count, m_x, m_page.width));
            ++i, ++m_pos;
            m_groupData = m_pos;
            m_have = 0;
            m_step = run ? Step::kRunPixel : Step::kLiteral;
            break;
        }
        case Step::kRunPixel: {
            const size_t take = std::min(m_pixelBytes - m_have, size - i);
            memcpy(m_runPixel + m_have, data + i, take);
            i += take, m_pos += take, m_have += take;
            // Leaves the switch only. The input is used up at this point, so the loop ends too and
            // the next call brings the rest of the pixel.
            if (m_have < m_pixelBytes) break;
            uint8_t* out = m_page.pixels.data() + m_y * m_page.bytesPerLine + m_x * m_pixelBytes;
            if (m_pixelBytes == 1) {
                memset(out, m_runPixel[0], m_count);
            } else {
                for (size_t n = 0; n < m_count; ++n)
                    memcpy(out + n * m_pixelBytes, m_runPixel, m_pixelBytes);
            }
            EndOfGroup();
            break;
        }
        case Step::kLiteral: {
            const size_t need = m_count * m_pixelBytes;
            const size_t take = std::min(need - m_have, size - i);
            // Literal bytes go straight to their place in the page. m_have is the offset within
            // the group, so a group cut between two calls continues where it stopped.
            memcpy(m_page.pixels.data() + m_y * m_page.bytesPerLine + m_x * m_pixelBytes + m_have,
                   data + i, take);
            i += take, m_pos += take, m_have += take;
            if (m_have == need) EndOfGroup();
            break;
        }
        }
        if (m_pageDone) {
            // Reset before the callback, or the next pass would hand over the same page again.
            m_pageDone = false;
            onPage(m_page);
            // The callback may have moved the pixels away; clearing gives the vector a known empty
            // state either way.
            m_page.pixels.clear();
        }
    }
    return true;
}

// Which step the data stopped in decides the message and the position reported.
bool RasterDecoder::Finish(DecodeError* error) {
    switch (m_step) {
    case Step::kSync:
        return Fail(error, 0, true, "no sync word RaS2");
    case Step::kHeader:
        if (m_have == 0) return true;
        return Fail(error, m_page.streamOffset, true,
                    Format("truncated page header: %llu of 1796 bytes", m_have));
    case Step::kRepeat:
        return Fail(error, m_pos, true,
                    Format("truncated page: line %llu of %llu missing", m_y, m_page.height));
    case Step::kControl:
        return Fail(error, m_pos, true, Format("truncated line %llu at pixel %llu", m_y, m_x));
    case Step::kRunPixel:
    case Step::kLiteral:
        return Fail(error, m_groupData, true, Format("truncated pixel data in line %llu", m_y));
    }
    return true;
}

// Owns one zlib inflate state that can be used for one gzip member after another. Copying is ruled
// out because both copies would free the same zlib memory.
class Inflater {
public:
    Inflater() { memset(&m_stream, 0, sizeof(m_stream)); }
    ~Inflater() { End(); }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    bool Init() {
        // Frees the state of an earlier member first; clearing the structure while it was still in
        // use would lose that memory.
        End();
        memset(&m_stream, 0, sizeof(m_stream));
        // 31 is the largest window, 15 bits, plus 16, which tells zlib to expect a gzip header and
        // trailer. The zeroed structure selects zlib's default allocator.
        return m_ready = inflateInit2(&m_stream, 31) == Z_OK;
    }
    void End() {
        if (m_ready) inflateEnd(&m_stream);
        // Makes a second End, such as the one in the destructor after a finished member, do
        // nothing.
        m_ready = false;
    }
    z_stream* get() { return &m_stream; }

private:
    z_stream m_stream;
    bool m_ready = false;
};

// Bytes from 0x80 up pass, so a UTF-8 title is accepted. Escape and carriage return do not, so a
// line ending in CR LF is refused.
bool IsPjlTextByte(uint8_t byte) { return byte >= 0x20 || byte == '\t'; }

}  // namespace

// Splits a file into jobs byte by byte, whatever the size of the pieces. The gzip member goes
// through FeedGzip to a RasterDecoder, which brings pages back to the handler.
struct PwgStreamDecoder::State {
    enum class Step {
        kJobUel,       // the exit sequence that begins a job
        kPjlLine,      // header lines up to ENTER LANGUAGE
        kGzip,         // the gzip member
        kFooterUel,    // the exit sequence that begins the footer
        kFooterMagic,  // 0x1f where the footer should begin
        kFooterNext,   // an EOJ line or the closing exit sequence
        kFooterLine,   // the EOJ line
        kFooterEnd,    // the closing exit sequence
        kFooterLf,     // the line feed after it
        kBetweenJobs,  // a job has ended
    };

    State(PwgStreamHandler* h, PwgDecodeLimits l) : handler(h), limits(l) {}

    bool Feed(const uint8_t* data, size_t size);
    bool FeedGzip(const uint8_t* data, size_t size, size_t* used);
    bool Finish();
    // For errors at file offsets. It sets failed, which makes every later Feed and Finish return
    // false and so keeps the first error.
    bool FailAt(uint64_t offset, const std::string& message) {
        return failed = true, Fail(&error, offset, false, message);
    }
    void StartJob();

    PwgStreamHandler* handler;
    PwgDecodeLimits limits;
    DecodeError error;
    bool failed = false;
    Step step = Step::kJobUel;
    uint64_t pos = 0;        // file offset of the next byte
    // Serves both purposes in turn, so each change of step that starts a new match sets it to 0.
    size_t have = 0;         // bytes of the exit sequence or gzip magic so far
    uint64_t partStart = 0;  // where the line or exit sequence in hand began
    std::string line;
    PwgJobFrame job;
    size_t completeJobs = 0;
    // Runs on over all jobs; StartJob copies it to firstPage as the number of pages that came
    // before.
    uint64_t completePages = 0;
    // Also summed over all jobs, so limits.rasterBytes bounds the whole input and not each job.
    uint64_t rasterTotal = 0;
    uint64_t pixelsUsed = 0;  // promised by the pages of the jobs before
    Inflater inflater;
    std::unique_ptr<RasterDecoder> raster;
    std::vector<uint8_t> out;
};

// Called with the first byte of the new job still unread, so pos is the job's start and the byte
// is then matched against the exit sequence.
void PwgStreamDecoder::State::StartJob() {
    job = PwgJobFrame();
    job.index = completeJobs;
    job.fileOffset = pos;
    job.firstPage = completePages;
    step = Step::kJobUel;
    have = 0;
}

// Inflates one piece of the member and passes the output on. used is set only on success and can
// be less than size, when the member ends inside the piece and the footer follows.
bool PwgStreamDecoder::State::FeedGzip(const uint8_t* data, size_t size, size_t* used) {
    z_stream* z = inflater.get();
    const uint64_t base = pos;
    size_t fed = 0;
    // File offset of the first byte zlib has not taken. With base 100, 50 bytes fed and 20 of them
    // still waiting, it is 130.
    const auto offset = [&] { return base + fed - z->avail_in; };
    // Feed zlib at most 1 GiB at a time: avail_in is 32 bits.
    z->avail_in = 0;
    for (;;) {
        if (z->avail_in == 0 && fed < size) {
            const size_t chunk = std::min(size - fed, size_t{1} << 30);
            z->next_in = const_cast<Bytef*>(data + fed);
            z->avail_in = static_cast<uInt>(chunk);
            fed += chunk;
        }
        // The whole output buffer is free on every pass because the raster decoder has consumed
        // the previous output by then.
        z->next_out = out.data();
        z->avail_out = static_cast<uInt>(out.size());
        const int result = inflate(z, Z_NO_FLUSH);
        const size_t produced = out.size() - z->avail_out;
        // Tested before the bytes are passed on, so the handler sees none of the output that
        // breaks the limit.
        if (produced > limits.rasterBytes - rasterTotal)
            return FailAt(offset(),
                          Format("decompressed stream exceeds the decoder's limit of %llu bytes",
                                 limits.rasterBytes));
        rasterTotal += produced;
        job.rasterBytes += produced;
        if (produced > 0) {
            // Comes before the decoding, so the handler also gets the raster bytes in which the
            // decoder then finds an error.
            handler->OnRasterBytes(out.data(), produced);
            const bool ok = raster->Feed(out.data(), produced, &error, [&](PwgPage& page) {
                // Counted before the callback, so job.pages already includes the page being handed
                // over.
                ++job.pages;
                ++completePages;
                handler->OnPage(job, page);
            });
            // The raster decoder has filled in error with an offset in its own stream; FailAt
            // would overwrite it, so only failed is set.
            if (!ok) return failed = true, false;
        }
        if (result == Z_STREAM_END) {
            *used = static_cast<size_t>(offset() - base);
            // Only the bytes zlib really took are counted. What is left in the piece belongs to
            // the footer and goes back to Feed through used.
            pos = offset();
            job.gzipSize = pos - job.gzipOffset;
            inflater.End();
            // The gzip member can be intact while the raster inside stops in the middle of a page,
            // so the raster decoder has to confirm its own end.
            if (!raster->Finish(&error)) return failed = true, false;
            step = Step::kFooterUel;
            have = 0;
            partStart = pos;
            job.footer.clear();
            return true;
        }
        const bool inputUsed = z->avail_in == 0 && fed == size;
        // A full output buffer may mean that zlib holds more output although the input is used up,
        // so the loop then goes round again. Z_BUF_ERROR only says that nothing could be done,
        // which is normal when the input has run out.
        if (result == Z_BUF_ERROR || (result == Z_OK && inputUsed && z->avail_out != 0)) {
            if (inputUsed) break;  // waits for more of the file
            return FailAt(offset(), "gzip member makes no progress");
        }
        if (result != Z_OK)
            return FailAt(offset(),
                          std::string("corrupt gzip member: ") + (z->msg ? z->msg : "zlib error"));
    }
    *used = size;
    pos += size;
    return true;
}

// Some steps, such as kBetweenJobs and kFooterNext, only choose the next step and leave the byte
// in place. The loop then looks at it again under the new step.
bool PwgStreamDecoder::State::Feed(const uint8_t* data, size_t size) {
    if (failed) return false;
    size_t i = 0;
    while (i < size) {
        const uint8_t byte = data[i];
        switch (step) {
        case Step::kBetweenJobs:
            if (!limits.severalJobs) return FailAt(pos, "data after the footer");
            StartJob();
            break;
        case Step::kJobUel:
            if (byte != static_cast<uint8_t>(kUel[have]))
                return FailAt(job.fileOffset,
                              job.index == 0 ? "job does not begin with the exit sequence"
                                             : "data after the footer does not begin another job");
            ++i, ++pos;
            if (++have == kUelBytes) {
                step = Step::kPjlLine;
                line.clear();
                partStart = pos;
            }
            break;
        case Step::kPjlLine:
            if (byte == '\n') {
                // Catches a line that ends within the four letters, an empty one included. Wrong
                // letters are found below as they arrive.
                if (line.size() < 4)
                    return FailAt(partStart, "header line does not begin with @PJL");
                job.pjlLines.push_back(line);
                ++i, ++pos;
                line.clear();
                partStart = pos;
                if (job.pjlLines.back() == kEnterLanguage) {
                    step = Step::kGzip;
                    have = 0;
                    job.gzipOffset = pos;
                    if (!inflater.Init()) return FailAt(pos, "zlib cannot start inflating");
                    raster.reset(new RasterDecoder(kNoLimit, limits.pixelBytes, pixelsUsed));
                    // The handler hears of a job only here, with all its PJL lines. A job that
                    // fails earlier never reaches it, which DecodeWhole has to allow for.
                    handler->OnJobStart(job);
                } else if (job.pjlLines.size() >= kMaxPjlLines) {
                    return FailAt(
                        partStart,
                        Format("more than %llu PJL lines before ENTER LANGUAGE", kMaxPjlLines));
                }
                break;
            }
            if (line.size() < 4 && byte != static_cast<uint8_t>("@PJL"[line.size()]))
                return FailAt(partStart, "header line does not begin with @PJL");
            if (!IsPjlTextByte(byte))
                return FailAt(pos, Format("control byte 0x%02llx in a PJL line", byte));
            // Bounds the memory a line can take when no line feed comes.
            if (line.size() >= kMaxPjlLineBytes)
                return FailAt(partStart,
                              Format("PJL line longer than %llu bytes", kMaxPjlLineBytes));
            line += static_cast<char>(byte);
            ++i, ++pos;
            break;
        case Step::kGzip: {
            // The magic is checked here and left in the input: zlib
            // reads the gzip header itself.
            for (size_t k = i; have < 2 && k < size; ++k, ++have)
                if (data[k] != (have == 0 ? 0x1f : 0x8b))
                    return FailAt(job.gzipOffset, "no gzip member after the PJL header");
            size_t used = 0;
            if (!FeedGzip(data + i, size - i, &used)) return false;
            i += used;
            break;
        }
        case Step::kFooterUel:
            // Only as the first byte of the footer; further on, 0x1f is an ordinary mismatch.
            if (have == 0 && byte == 0x1f) {
                // Perhaps a second member: told apart by its next byte.
                job.footer += static_cast<char>(byte);
                ++i, ++pos;
                step = Step::kFooterMagic;
                break;
            }
            if (byte != static_cast<uint8_t>(kUel[have]))
                return FailAt(partStart, "footer does not begin with the exit sequence");
            job.footer += static_cast<char>(byte);
            ++i, ++pos;
            if (++have == kUelBytes) {
                step = Step::kFooterNext;
                line.clear();
                partStart = pos;
            }
            break;
        case Step::kFooterMagic:
            // Both outcomes are errors; this byte only decides which message fits. partStart still
            // points at the 0x1f before it.
            return FailAt(partStart, byte == 0x8b ? "a second gzip member follows the first"
                                                  : "footer does not begin with the exit sequence");
        case Step::kFooterNext:
            // The EOJ line is optional. Any other byte is left for kFooterEnd, which checks it
            // against the closing exit sequence.
            if (byte == '@') {
                step = Step::kFooterLine;
            } else {
                step = Step::kFooterEnd;
                have = 0;
            }
            break;
        case Step::kFooterLine:
            // A line feed before the 8th byte fails here too, so a line that gets through holds
            // all of the prefix.
            if (line.size() < kEojBytes && byte != static_cast<uint8_t>(kEoj[line.size()]))
                return FailAt(partStart, "footer line is not @PJL EOJ");
            if (byte != '\n' && !IsPjlTextByte(byte))
                return FailAt(pos, Format("control byte 0x%02llx in a PJL line", byte));
            if (line.size() >= kMaxPjlLineBytes)
                return FailAt(partStart,
                              Format("PJL line longer than %llu bytes", kMaxPjlLineBytes));
            // The footer keeps every byte, line feed included, while line holds the text alone for
            // the prefix and length checks.
            job.footer += static_cast<char>(byte);
            ++i, ++pos;
            if (byte == '\n') {
                step = Step::kFooterEnd;
                have = 0;
                partStart = pos;
            } else {
                line += static_cast<char>(byte);
            }
            break;
        case Step::kFooterEnd:
            if (byte != static_cast<uint8_t>(kUel[have]))
                return FailAt(partStart, "footer does not end with the exit sequence");
            job.footer += static_cast<char>(byte);
            ++i, ++pos;
            if (++have == kUelBytes) step = Step::kFooterLf;
            break;
        case Step::kFooterLf:
            if (byte != '\n') return FailAt(pos, "footer does not end with a line feed");
            job.footer += '\n';
            ++i, ++pos;
            ++completeJobs;
            step = Step::kBetweenJobs;
            // Taken over before the raster decoder is dropped, so that the next job's decoder
            // continues with the same pixel budget.
            pixelsUsed = raster->pixelsUsed();
            raster.reset();
            handler->OnJobEnd(job);
            break;
        }
    }
    return true;
}

// Success needs at least one job read to its last line feed. An empty input is still at kJobUel
// and fails.
bool PwgStreamDecoder::State::Finish() {
    if (failed) return false;
    switch (step) {
    case Step::kBetweenJobs:
        return true;
    case Step::kJobUel:
        return FailAt(job.fileOffset, job.index == 0
                                          ? "job does not begin with the exit sequence"
                                          : "data after the footer does not begin another job");
    case Step::kPjlLine:
        if (line.empty()) return FailAt(pos, "no @PJL ENTER LANGUAGE=PWGRASTER line");
        return FailAt(partStart, "unterminated PJL line");
    case Step::kGzip:
        // Fewer than two magic bytes means the member never really began, which is told apart from
        // one that was cut off.
        if (have < 2) return FailAt(job.gzipOffset, "no gzip member after the PJL header");
        return FailAt(pos, "truncated gzip member");
    case Step::kFooterUel:
    case Step::kFooterMagic:
        return FailAt(partStart, "footer does not begin with the exit sequence");
    case Step::kFooterNext:
    case Step::kFooterEnd:
        return FailAt(partStart, "footer does not end with the exit sequence");
    case Step::kFooterLine:
        if (line.size() < kEojBytes) return FailAt(partStart, "footer line is not @PJL EOJ");
        return FailAt(partStart, "unterminated footer line");
    case Step::kFooterLf:
        return FailAt(pos, "footer does not end with a line feed");
    }
    return true;
}

PwgStreamDecoder::PwgStreamDecoder(PwgStreamHandler* handler, PwgDecodeLimits limits)
    : m_state(new State(handler, limits)) {
    // FeedGzip takes this size as the room for zlib's output, so the buffer must not be empty when
    // the first member arrives.
    m_state->out.resize(kInflateChunk);
}

PwgStreamDecoder::~PwgStreamDecoder() = default;

bool PwgStreamDecoder::Feed(const uint8_t* data, size_t size) { return m_state->Feed(data, size); }
bool PwgStreamDecoder::Finish() { return m_state->Finish(); }
const DecodeError& PwgStreamDecoder::error() const { return m_state->error; }
// Stays readable after an error and then holds whatever had been gathered of the job; DecodeWhole
// fills in the broken job from it.
const PwgJobFrame& PwgStreamDecoder::job() const { return m_state->job; }
uint64_t PwgStreamDecoder::fileBytes() const { return m_state->pos; }
size_t PwgStreamDecoder::completeJobs() const { return m_state->completeJobs; }
uint64_t PwgStreamDecoder::completePages() const { return m_state->completePages; }

uint32_t PwgPage::Field(size_t offset) const {
    // A field that would reach past the header reads as 0. For 1796 bytes the last offset accepted
    // is 1792.
    if (offset > header.size() - 4) return 0;
    return LoadU32(header.data() + offset);
}

std::string PwgPage::Text(size_t offset) const {
    if (offset > header.size() - field::kStringBytes) return "";
    const char* p = reinterpret_cast<const char*>(header.data() + offset);
    // The text ends at the first zero or after field::kStringBytes, so a field filled to its last
    // byte does not run into the next one.
    return std::string(p, strnlen(p, field::kStringBytes));
}

bool DecodeRaster(const uint8_t* data, size_t size, std::vector<PwgPage>* pages,
                  DecodeError* error) {
    pages->clear();
    // The size is known here, so a page height the data cannot hold is refused before memory is
    // reserved. Pages completed before an error stay in the list.
    RasterDecoder decoder(size, kMaxPixelBytes, 0);
    const bool ok = decoder.Feed(data, size, error,
                                 [pages](PwgPage& page) { pages->push_back(std::move(page)); });
    return ok && decoder.Finish(error);
}

namespace {

// Keeps every job and page for the whole-input layers.
class Collector : public PwgStreamHandler {
public:
    explicit Collector(std::vector<PwgJob>* jobs) : m_jobs(jobs) {}
    void OnJobStart(const PwgJobFrame& job) override {
        m_jobs->emplace_back();
        m_jobs->back().pjlLines = job.pjlLines;
        m_jobs->back().gzipOffset = static_cast<size_t>(job.gzipOffset);
    }
    void OnRasterBytes(const uint8_t* data, size_t size) override {
        m_jobs->back().raster.append(reinterpret_cast<const char*>(data), size);
    }
    void OnPage(const PwgJobFrame&, PwgPage& page) override {
        // The pixels are moved, not copied; the raster decoder clears its page afterwards and does
        // not need them.
        m_jobs->back().pages.push_back(std::move(page));
    }
    void OnJobEnd(const PwgJobFrame& job) override {
        // Known only once the member has been read, unlike the offset stored at the start.
        m_jobs->back().gzipSize = static_cast<size_t>(job.gzipSize);
        m_jobs->back().footer = job.footer;
    }

private:
    std::vector<PwgJob>* m_jobs;
};

bool DecodeWhole(const uint8_t* data, size_t size, bool severalJobs, std::vector<PwgJob>* jobs,
                 DecodeError* error) {
    jobs->clear();
    Collector collector(jobs);
    PwgDecodeLimits limits;
    limits.rasterBytes = kMaxRasterBytes;
    limits.pixelBytes = kMaxPixelBytes;
    limits.severalJobs = severalJobs;
    PwgStreamDecoder decoder(&collector, limits);
    if (decoder.Feed(data, size) && decoder.Finish()) return true;
    if (error) *error = decoder.error();
    // A job that failed before its PJL header was read still shows the lines it had.
    const PwgJobFrame& frame = decoder.job();
    // frame.index is the number of jobs completed before this one. If the second job fails in its
    // PJL header, the index is 1 and the list holds 1 job, so an entry is added. Had OnJobStart
    // run, the list would hold 2.
    if (jobs->empty() || jobs->size() <= frame.index) {
        jobs->emplace_back();
        jobs->back().pjlLines = frame.pjlLines;
    }
    // Applied to the failed job whether it was just added or already there, so a footer that was
    // partly read can still be shown.
    jobs->back().gzipSize = static_cast<size_t>(frame.gzipSize);
    jobs->back().footer = frame.footer;
    return false;
}

}  // namespace

// Accepts exactly one job; any byte after its closing line feed is an error. On failure the job
// still receives what was decoded up to that point.
bool DecodeJob(const uint8_t* data, size_t size, PwgJob* job, DecodeError* error) {
    std::vector<PwgJob> jobs;
    const bool ok = DecodeWhole(data, size, false, &jobs, error);
    *job = jobs.empty() ? PwgJob() : std::move(jobs.front());
    return ok;
}

// Takes jobs written one after another, each beginning directly after the line feed that ends the
// one before. When a later job fails, the earlier ones remain in the list.
bool DecodeJobs(const uint8_t* data, size_t size, std::vector<PwgJob>* jobs, DecodeError* error) {
    return DecodeWhole(data, size, true, jobs, error);
}
