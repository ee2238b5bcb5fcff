// Decoder of pwgfilter's print jobs.
#include "pwgdecode.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

namespace {

using pwgdecode::kMaxPixelBytes;
using pwgdecode::kMaxRasterBytes;
using pwgdecode::kPageHeaderBytes;

constexpr char kUel[] = "\x1b%-12345X";
constexpr size_t kUelBytes = sizeof(kUel) - 1;
constexpr char kEnterLanguage[] = "@PJL ENTER LANGUAGE=PWGRASTER";
constexpr size_t kMaxGroupPixels = 128;
constexpr size_t kMaxLinesPerRecord = 256;

// Offsets of the page header fields the decoder reads.
constexpr size_t kOffWidth = 372;
constexpr size_t kOffHeight = 376;
constexpr size_t kOffBitsPerColor = 384;
constexpr size_t kOffBitsPerPixel = 388;
constexpr size_t kOffBytesPerLine = 392;

bool Fail(DecodeError* error, size_t offset, bool inRaster, const std::string& message) {
    if (error) {
        error->offset = offset;
        error->inRaster = inRaster;
        error->message = message;
    }
    return false;
}

std::string Format(const char* format, unsigned long long a, unsigned long long b = 0,
                   unsigned long long c = 0) {
    char text[160];
    snprintf(text, sizeof(text), format, a, b, c);
    return text;
}

uint32_t LoadU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

bool StartsWith(const uint8_t* data, size_t size, size_t pos, const char* text, size_t length) {
    return pos <= size && size - pos >= length && memcmp(data + pos, text, length) == 0;
}

// Checks the page header at pos and sizes the page. pixelBytesUsed counts the
// pixels of the pages before, against the decoder's limit.
bool ReadPageHeader(const uint8_t* data, size_t size, size_t pos, size_t pixelBytesUsed,
                    PwgPage* page, DecodeError* error) {
    if (size - pos < kPageHeaderBytes)
        return Fail(error, pos, true,
                    Format("truncated page header: %llu of 1796 bytes", size - pos));
    if (memcmp(data + pos, "PwgRaster", 10) != 0)
        return Fail(error, pos, true, "data after the last page is not a page header (no PwgRaster)");
    memcpy(page->header.data(), data + pos, kPageHeaderBytes);
    page->streamOffset = pos;
    page->width = page->Field(kOffWidth);
    page->height = page->Field(kOffHeight);
    page->bitsPerPixel = page->Field(kOffBitsPerPixel);
    page->bytesPerLine = page->Field(kOffBytesPerLine);

    if (page->Field(kOffBitsPerColor) != 8)
        return Fail(error, pos + kOffBitsPerColor, true,
                    Format("bits per colour %llu, expected 8", page->Field(kOffBitsPerColor)));
    if (page->bitsPerPixel != 8 && page->bitsPerPixel != 24)
        return Fail(error, pos + kOffBitsPerPixel, true,
                    Format("bits per pixel %llu, expected 8 or 24", page->bitsPerPixel));
    if (page->width == 0) return Fail(error, pos + kOffWidth, true, "page width 0");
    if (page->height == 0) return Fail(error, pos + kOffHeight, true, "page height 0");
    const uint64_t pixelBytes = page->bitsPerPixel / 8;
    if (uint64_t{page->width} * pixelBytes != page->bytesPerLine)
        return Fail(error, pos + kOffBytesPerLine, true,
                    Format("bytes per line %llu, but width %llu needs %llu", page->bytesPerLine,
                           page->width, page->width * pixelBytes));

    // Each record covers at most 256 lines and needs at least one control
    // byte and one pixel per 128 pixels, so the data bounds the height before
    // anything is allocated.
    const uint64_t groups = (uint64_t{page->width} + kMaxGroupPixels - 1) / kMaxGroupPixels;
    const uint64_t minRecordBytes = 1 + groups * (1 + pixelBytes);
    const uint64_t left = size - pos - kPageHeaderBytes;
    if (uint64_t{page->height} > left / minRecordBytes * kMaxLinesPerRecord)
        return Fail(error, pos + kOffHeight, true,
                    Format("page height %llu cannot be coded in the %llu bytes left", page->height,
                           left));
    const uint64_t pageBytes = uint64_t{page->height} * page->bytesPerLine;
    if (pageBytes > kMaxPixelBytes - pixelBytesUsed)
        return Fail(error, pos + kOffHeight, true,
                    Format("pages exceed the decoder's limit of %llu pixel bytes", kMaxPixelBytes));
    return true;
}

// Decodes the line records of a page whose header was read; pos moves past them.
bool ReadPageLines(const uint8_t* data, size_t size, size_t* pos, PwgPage* page,
                   DecodeError* error) {
    const size_t width = page->width;
    const size_t pixelBytes = page->bitsPerPixel / 8;
    const size_t lineBytes = page->bytesPerLine;
    page->pixels.assign(static_cast<size_t>(page->height) * lineBytes, 0);
    size_t p = *pos;
    size_t y = 0;
    while (y < page->height) {
        if (p >= size)
            return Fail(error, p, true, Format("truncated page: line %llu of %llu missing", y, page->height));
        const size_t repeat = data[p];
        if (y + repeat + 1 > page->height)
            return Fail(error, p, true,
                        Format("repeat count %llu at line %llu runs past the page height %llu",
                               repeat, y, page->height));
        ++p;
        uint8_t* line = page->pixels.data() + y * lineBytes;
        size_t x = 0;
        while (x < width) {
            if (p >= size)
                return Fail(error, p, true, Format("truncated line %llu at pixel %llu", y, x));
            const uint8_t control = data[p];
            if (control == 128) return Fail(error, p, true, "control byte 128");
            const bool run = control < 128;
            const size_t count = run ? size_t{control} + 1 : 257 - size_t{control};
            if (count > width - x)
                return Fail(error, p, true,
                            Format(run ? "run of %llu pixels at pixel %llu passes the line end %llu"
                                       : "literal of %llu pixels at pixel %llu passes the line end %llu",
                                   count, x, width));
            ++p;
            const size_t need = run ? pixelBytes : count * pixelBytes;
            if (size - p < need)
                return Fail(error, p, true, Format("truncated pixel data in line %llu", y));
            if (run) {
                for (size_t i = 0; i < count; ++i) memcpy(line + (x + i) * pixelBytes, data + p, pixelBytes);
            } else {
                memcpy(line + x * pixelBytes, data + p, need);
            }
            p += need;
            x += count;
        }
        for (size_t r = 1; r <= repeat; ++r) memcpy(line + r * lineBytes, line, lineBytes);
        y += repeat + 1;
    }
    *pos = p;
    return true;
}

class Inflater {
public:
    Inflater() { memset(&m_stream, 0, sizeof(m_stream)); }
    ~Inflater() {
        if (m_ready) inflateEnd(&m_stream);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    bool Init() { return m_ready = inflateInit2(&m_stream, 31) == Z_OK; }
    z_stream* get() { return &m_stream; }

private:
    z_stream m_stream;
    bool m_ready = false;
};

// Inflates the one gzip member at data[pos...]; *consumed gets its size.
bool Inflate(const uint8_t* data, size_t size, size_t pos, std::string* out, size_t* consumed,
             DecodeError* error) {
    Inflater inflater;
    if (!inflater.Init()) return Fail(error, pos, false, "zlib cannot start inflating");
    z_stream* z = inflater.get();
    uint8_t buffer[65536];
    size_t fed = pos;  // bytes of data handed to zlib so far
    for (;;) {
        if (z->avail_in == 0 && fed < size) {
            const size_t chunk = size - fed < (size_t{1} << 30) ? size - fed : size_t{1} << 30;
            z->next_in = const_cast<Bytef*>(data + fed);
            z->avail_in = static_cast<uInt>(chunk);
            fed += chunk;
        }
        z->next_out = buffer;
        z->avail_out = sizeof(buffer);
        const int result = inflate(z, Z_NO_FLUSH);
        const size_t produced = sizeof(buffer) - z->avail_out;
        const size_t offset = fed - z->avail_in;
        if (produced > kMaxRasterBytes - out->size())
            return Fail(error, offset, false,
                        Format("decompressed stream exceeds the decoder's limit of %llu bytes",
                               kMaxRasterBytes));
        out->append(reinterpret_cast<const char*>(buffer), produced);
        if (result == Z_STREAM_END) {
            *consumed = offset - pos;
            return true;
        }
        if (result == Z_BUF_ERROR || (result == Z_OK && z->avail_in == 0 && fed == size && produced == 0)) {
            if (z->avail_in == 0 && fed == size) return Fail(error, size, false, "truncated gzip member");
            return Fail(error, offset, false, "gzip member makes no progress");
        }
        if (result != Z_OK)
            return Fail(error, offset, false,
                        std::string("corrupt gzip member: ") + (z->msg ? z->msg : "zlib error"));
    }
}

// Checks one PJL line (without its line feed) for bytes PJL does not allow.
bool CheckPjlText(const uint8_t* data, size_t begin, size_t end, DecodeError* error) {
    for (size_t i = begin; i < end; ++i)
        if (data[i] < 0x20 && data[i] != '\t')
            return Fail(error, i, false, Format("control byte 0x%02llx in a PJL line", data[i]));
    return true;
}

bool DecodeFooter(const uint8_t* data, size_t size, size_t pos, DecodeError* error) {
    if (StartsWith(data, size, pos, "\x1f\x8b", 2))
        return Fail(error, pos, false, "a second gzip member follows the first");
    if (!StartsWith(data, size, pos, kUel, kUelBytes))
        return Fail(error, pos, false, "footer does not begin with the exit sequence");
    pos += kUelBytes;
    if (StartsWith(data, size, pos, "@", 1)) {
        if (!StartsWith(data, size, pos, "@PJL EOJ", 8))
            return Fail(error, pos, false, "footer line is not @PJL EOJ");
        const void* end = memchr(data + pos, '\n', size - pos);
        if (!end) return Fail(error, pos, false, "unterminated footer line");
        const size_t lineEnd = static_cast<size_t>(static_cast<const uint8_t*>(end) - data);
        if (!CheckPjlText(data, pos, lineEnd, error)) return false;
        pos = lineEnd + 1;
    }
    if (!StartsWith(data, size, pos, kUel, kUelBytes))
        return Fail(error, pos, false, "footer does not end with the exit sequence");
    pos += kUelBytes;
    if (!StartsWith(data, size, pos, "\n", 1))
        return Fail(error, pos, false, "footer does not end with a line feed");
    ++pos;
    if (pos != size) return Fail(error, pos, false, "data after the footer");
    return true;
}

}  // namespace

uint32_t PwgPage::Field(size_t offset) const {
    if (offset > header.size() - 4) return 0;
    return LoadU32(header.data() + offset);
}

bool DecodeRaster(const uint8_t* data, size_t size, std::vector<PwgPage>* pages,
                  DecodeError* error) {
    pages->clear();
    if (!StartsWith(data, size, 0, "RaS2", 4)) return Fail(error, 0, true, "no sync word RaS2");
    size_t pos = 4;
    size_t pixelBytesUsed = 0;
    while (pos < size) {
        PwgPage page;
        if (!ReadPageHeader(data, size, pos, pixelBytesUsed, &page, error)) return false;
        pos += kPageHeaderBytes;
        if (!ReadPageLines(data, size, &pos, &page, error)) return false;
        pixelBytesUsed += page.pixels.size();
        pages->push_back(std::move(page));
    }
    return true;
}

bool DecodeJob(const uint8_t* data, size_t size, PwgJob* job, DecodeError* error) {
    *job = PwgJob();
    if (!StartsWith(data, size, 0, kUel, kUelBytes))
        return Fail(error, 0, false, "job does not begin with the exit sequence");
    size_t pos = kUelBytes;
    for (;;) {
        if (pos >= size) return Fail(error, pos, false, "no @PJL ENTER LANGUAGE=PWGRASTER line");
        const void* end = memchr(data + pos, '\n', size - pos);
        if (!end) return Fail(error, pos, false, "unterminated PJL line");
        const size_t lineEnd = static_cast<size_t>(static_cast<const uint8_t*>(end) - data);
        if (!StartsWith(data, size, pos, "@PJL", 4))
            return Fail(error, pos, false, "header line does not begin with @PJL");
        if (!CheckPjlText(data, pos, lineEnd, error)) return false;
        job->pjlLines.emplace_back(reinterpret_cast<const char*>(data + pos), lineEnd - pos);
        pos = lineEnd + 1;
        if (job->pjlLines.back() == kEnterLanguage) break;
    }

    job->gzipOffset = pos;
    if (!StartsWith(data, size, pos, "\x1f\x8b", 2))
        return Fail(error, pos, false, "no gzip member after the PJL header");
    if (!Inflate(data, size, pos, &job->raster, &job->gzipSize, error)) return false;
    pos += job->gzipSize;
    job->footer.assign(reinterpret_cast<const char*>(data + pos), size - pos);
    if (!DecodeFooter(data, size, pos, error)) return false;

    return DecodeRaster(reinterpret_cast<const uint8_t*>(job->raster.data()), job->raster.size(),
                        &job->pages, error);
}
