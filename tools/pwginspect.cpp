// pwginspect: shows what a job file written by pwgfilter holds and whether
// it is well formed: each PJL job's settings, each page's header fields,
// and every page as a PNG or PPM image. Decoding and every check live in
// pwgdecode; this file reads the file in pieces, prints the report as the
// decoder hands over jobs and pages, and writes the images, so memory stays
// at about one page however long the file is.
#include <errno.h>
#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "pwgdecode.h"
#include "qd_resources.h"

namespace {

namespace field = pwgdecode::field;

enum ExitStatus { kOk = 0, kMalformed = 1, kUsage = 2, kIoError = 3 };

constexpr size_t kReadBytes = 65536;
// Longest text from the file shown whole; longer text is cut there.
constexpr size_t kMaxShownBytes = 512;
// Shorter text is always shown, escaped, never summarised.
constexpr size_t kMinSummaryBytes = 32;

struct Options {
    const char* jobPath = nullptr;
    const char* pngDir = nullptr;
    const char* ppmDir = nullptr;
};

void PrintUsage(FILE* out) {
    fprintf(out,
            "usage: pwginspect [--png DIR] [--ppm DIR] JOBFILE\n"
            "Checks a print job written by pwgfilter (or several, one after the other),\n"
            "prints the PJL settings and page headers of each, and writes every page into\n"
            "DIR as page-NNN.png or page-NNN.ppm (.pgm for grey pages), numbered across\n"
            "the jobs. JOBFILE - reads standard input.\n");
}

// Returns kOk with *options filled, or the status to end with (-1: done).
int ParseArguments(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (strcmp(arg, "--help") == 0) {
            PrintUsage(stdout);
            return -1;
        }
        if (strcmp(arg, "--version") == 0) {
            printf("pwginspect %s\n", QD_VERSION);
            return -1;
        }
        if (strcmp(arg, "--png") == 0 || strcmp(arg, "--ppm") == 0) {
            if (i + 1 >= argc) {
                fprintf(stderr, "pwginspect: %s needs a directory\n", arg);
                return kUsage;
            }
            (arg[3] == 'n' ? options->pngDir : options->ppmDir) = argv[++i];
        } else if (arg[0] == '-' && arg[1] != '\0') {
            fprintf(stderr, "pwginspect: unknown option %s\n", arg);
            PrintUsage(stderr);
            return kUsage;
        } else if (options->jobPath) {
            fprintf(stderr, "pwginspect: more than one job file: %s\n", arg);
            return kUsage;
        } else {
            options->jobPath = arg;
        }
    }
    if (!options->jobPath) {
        PrintUsage(stderr);
        return kUsage;
    }
    return kOk;
}

// Length of the UTF-8 sequence at text[i] (2 to 4), or 0 when it is not a
// well-formed one or encodes a C1 control character.
size_t Utf8Length(const std::string& text, size_t i) {
    const auto at = [&text](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(i);
    size_t length;
    uint32_t code;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, code = lead & 0x1Fu;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, code = lead & 0x0Fu;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, code = lead & 0x07u;
    else
        return 0;
    if (text.size() - i < length) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((at(i + k) & 0xC0) != 0x80) return 0;
        code = code << 6 | (at(i + k) & 0x3Fu);
    }
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ||
        code < 0xA0)
        return 0;
    return length;
}

// Text taken from the file in a form safe for a terminal: exit sequences as
// <UEL>, control bytes and bytes that are not UTF-8 as escapes, and data
// that is mostly not text as a count of bytes. Raw bytes are never printed.
// total: the length of the whole text when bytes holds only its beginning.
std::string ShowText(const std::string& bytes, uint64_t total = 0) {
    total = std::max<uint64_t>(total, bytes.size());
    static const std::string kUel = "\x1b%-12345X";
    std::string out;
    size_t escaped = 0;
    size_t i = 0;
    for (; i < bytes.size() && i < kMaxShownBytes;) {
        const unsigned char ch = static_cast<unsigned char>(bytes[i]);
        if (bytes.compare(i, kUel.size(), kUel) == 0) {
            out += "<UEL>";
            i += kUel.size();
        } else if (ch >= 0x20 && ch < 0x7F) {
            if (ch == '\\') out += '\\';
            out += static_cast<char>(ch);
            ++i;
        } else if (ch == '\n' || ch == '\t') {
            out += ch == '\n' ? "\\n" : "\\t";
            ++i;
        } else if (const size_t length = ch >= 0x80 ? Utf8Length(bytes, i) : 0) {
            out.append(bytes, i, length);
            i += length;
        } else {
            char text[8];
            snprintf(text, sizeof text, "\\x%02x", ch);
            out += text;
            ++escaped;
            ++i;
        }
    }
    // Escapes of more than one byte in eight mean data, not text.
    if (total >= kMinSummaryBytes && escaped * 8 > i)
        return "<" + std::to_string(total) + " bytes of binary data>";
    if (i < total) out += "... <" + std::to_string(total - i) + " more bytes>";
    return out;
}

const char* ColorSpaceName(uint32_t space) {
    switch (space) {
    case 18:
        return "sGray";
    case 19:
        return "sRGB";
    default:
        return "other";
    }
}

// Header fields that the page table shows, or that the decoder checked.
bool ShownInTable(size_t offset) {
    static const size_t kShown[] = {
        field::kPwgRaster,     field::kMediaType,     field::kDuplex,         field::kHwResolutionX,
        field::kHwResolutionY, field::kPageSizeWidth, field::kPageSizeLength, field::kTumble,
        field::kWidth,         field::kHeight,        field::kBitsPerColor,   field::kBitsPerPixel,
        field::kBytesPerLine,  field::kColorSpace,    field::kNumColors};
    for (size_t shown : kShown)
        if (shown == offset) return true;
    return false;
}

// The header fields the table leaves out that are set, by name.
std::string OtherFields(const PwgPage& page) {
    std::string others;
    for (size_t n = 0; n < pwgdecode::kHeaderFieldCount; ++n) {
        const pwgdecode::HeaderField& f = pwgdecode::kHeaderFields[n];
        if (ShownInTable(f.offset)) continue;
        switch (f.kind) {
        case pwgdecode::FieldKind::kNumber:
            if (page.Field(f.offset) != 0)
                others += " " + std::string(f.name) + "=" + std::to_string(page.Field(f.offset));
            break;
        case pwgdecode::FieldKind::kText:
            if (!page.Text(f.offset).empty())
                others += " " + std::string(f.name) + "=\"" + ShowText(page.Text(f.offset)) + "\"";
            break;
        case pwgdecode::FieldKind::kReserved:
        case pwgdecode::FieldKind::kVendorData: {
            size_t set = 0;
            for (size_t k = 0; k < f.bytes; ++k) set += page.header[f.offset + k] != 0;
            if (set != 0)
                others += " " + std::string(f.name) + "@" + std::to_string(f.offset) + ":" +
                          std::to_string(set) + "-non-zero-bytes";
            break;
        }
        }
    }
    return others;
}

// Closes a written file and reports whether every byte reached it.
bool FinishFile(UniqueFile file) {
    FILE* f = file.release();
    const bool failed = ferror(f) != 0;
    return (fclose(f) == 0) && !failed;
}

bool WritePng(const char* path, const PwgPage& page) {
    UniqueFile out(fopen(path, "wb"));
    if (!out) return false;
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = page.width;
    image.height = page.height;
    image.format = page.bitsPerPixel == 24 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    // The simplified API reports failures through its result, so no longjmp
    // crosses this C++ frame.
    const int written =
        png_image_write_to_stdio(&image, out.get(), 0, page.pixels.data(),
                                 static_cast<png_int_32>(page.bytesPerLine), nullptr);
    png_image_free(&image);
    return FinishFile(std::move(out)) && written != 0;
}

bool WriteNetpbm(const char* path, const PwgPage& page) {
    UniqueFile out(fopen(path, "wb"));
    if (!out) return false;
    fprintf(out.get(), "%s\n%u %u\n255\n", page.bitsPerPixel == 24 ? "P6" : "P5", page.width,
            page.height);
    fwrite(page.pixels.data(), 1, page.pixels.size(), out.get());
    return FinishFile(std::move(out));
}

int MakeDirectory(const char* dir) {
    if (mkdir(dir, 0777) != 0 && errno != EEXIST) {
        fprintf(stderr, "pwginspect: cannot make directory %s: %s\n", dir, strerror(errno));
        return kIoError;
    }
    return kOk;
}

// Prints the report as the decoder hands over jobs and pages, and writes
// each page's images before the next page is decoded.
class Inspector : public PwgStreamHandler {
public:
    explicit Inspector(const Options& options) : m_options(options) {}

    void OnJobStart(const PwgJobFrame& job) override { PrintJobHeader(job, true); }

    void OnPage(const PwgJobFrame& job, PwgPage& page) override {
        const uint64_t number = job.firstPage + job.pages;
        if (job.pages == 1)
            printf(
                " page  width height bpc bpp colour   bytes/line  paper (pt)  resolution  media  "
                "duplex tumble  data bytes  records  stream offset\n");
        char paper[32], resolution[32], colour[32];
        snprintf(paper, sizeof paper, "%u x %u", page.Field(field::kPageSizeWidth),
                 page.Field(field::kPageSizeLength));
        snprintf(resolution, sizeof resolution, "%ux%u", page.Field(field::kHwResolutionX),
                 page.Field(field::kHwResolutionY));
        snprintf(colour, sizeof colour, "%s/%u", ColorSpaceName(page.Field(field::kColorSpace)),
                 page.Field(field::kNumColors));
        const uint64_t dataBytes = page.streamEnd - page.streamOffset - pwgdecode::kPageHeaderBytes;
        printf(
            " %4llu %6u %6u %3u %3u %-8s %10u  %-10s  %-10s  %-5s  %6u %6u  %10llu  %7llu  %13llu\n",
            static_cast<unsigned long long>(number), page.width, page.height,
            page.Field(field::kBitsPerColor), page.bitsPerPixel, colour, page.bytesPerLine, paper,
            resolution, ShowText(page.Text(field::kMediaType)).c_str(), page.Field(field::kDuplex),
            page.Field(field::kTumble), static_cast<unsigned long long>(dataBytes),
            static_cast<unsigned long long>(page.lineRecords),
            static_cast<unsigned long long>(page.streamOffset));
        const std::string others = OtherFields(page);
        if (!others.empty())
            printf(" page %llu: other header fields set:%s\n",
                   static_cast<unsigned long long>(number), others.c_str());
        if (m_imageStatus != kOk) return;
        if (m_options.pngDir) WriteImage(m_options.pngDir, true, number, page);
        if (m_imageStatus == kOk && m_options.ppmDir)
            WriteImage(m_options.ppmDir, false, number, page);
    }

    void OnJobEnd(const PwgJobFrame& job) override { PrintJobEnd(job, true); }

    // What is known of the job in hand when the file turned out malformed.
    void PrintUnfinishedJob(const PwgJobFrame& job) {
        if (job.gzipOffset == 0) PrintJobHeader(job, false);
        PrintJobEnd(job, false);
    }

    int imageStatus() const { return m_imageStatus; }

private:
    void PrintJobHeader(const PwgJobFrame& job, bool complete) {
        printf("Job %zu at byte %llu of the file\n", job.index + 1,
               static_cast<unsigned long long>(job.fileOffset));
        printf("PJL header: %zu lines%s\n", job.pjlLines.size(),
               complete ? "" : " read before the fault");
        // "@PJL SET NAME=VALUE" becomes "NAME = VALUE"; other lines stay as they are.
        const std::string set = "@PJL SET ";
        for (const std::string& line : job.pjlLines) {
            const size_t eq = line.find('=');
            if (line.compare(0, set.size(), set) == 0 && eq != std::string::npos)
                printf("  %-20s %s\n", ShowText(line.substr(set.size(), eq - set.size())).c_str(),
                       ShowText(line.substr(eq + 1)).c_str());
            else
                printf("  %s\n", ShowText(line).c_str());
        }
    }

    void PrintJobEnd(const PwgJobFrame& job, bool complete) {
        printf("Pages: %zu%s\n", job.pages, complete ? "" : " decoded before the fault");
        if (job.gzipSize > 0) {
            printf(
                "gzip member: bytes %llu to %llu of the job file, %llu bytes, %llu bytes decompressed\n",
                static_cast<unsigned long long>(job.gzipOffset),
                static_cast<unsigned long long>(job.gzipOffset + job.gzipSize - 1),
                static_cast<unsigned long long>(job.gzipSize),
                static_cast<unsigned long long>(job.rasterBytes));
            printf("Footer%s: %s\n", complete ? "" : " before the fault",
                   ShowText(job.footer).c_str());
        } else if (job.gzipOffset > 0) {
            printf(
                "gzip member: from byte %llu of the job file, %llu bytes decompressed before the fault\n",
                static_cast<unsigned long long>(job.gzipOffset),
                static_cast<unsigned long long>(job.rasterBytes));
        }
    }

    void WriteImage(const char* dir, bool png, uint64_t number, const PwgPage& page) {
        char name[48];
        snprintf(name, sizeof name, "/page-%03llu.%s", static_cast<unsigned long long>(number),
                 png                       ? "png"
                 : page.bitsPerPixel == 24 ? "ppm"
                                           : "pgm");
        const std::string path = dir + std::string(name);
        if (!(png ? WritePng(path.c_str(), page) : WriteNetpbm(path.c_str(), page))) {
            fprintf(stderr, "pwginspect: cannot write %s\n", path.c_str());
            m_imageStatus = kIoError;
            return;
        }
        printf("wrote %s\n", path.c_str());
    }

    const Options& m_options;
    int m_imageStatus = kOk;
};

// Shows the bytes that follow the last job's footer: the rest of the file
// is read to count them.
void PrintTrailingData(FILE* in, std::string shown) {
    uint64_t total = shown.size();
    if (shown.size() > kMaxShownBytes) shown.resize(kMaxShownBytes);
    std::vector<char> buffer(kReadBytes);
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), in)) > 0) {
        if (shown.size() < kMaxShownBytes)
            shown.append(buffer.data(), std::min(n, kMaxShownBytes - shown.size()));
        total += n;
    }
    printf("After the last job: %s\n", ShowText(shown, total).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    int status = ParseArguments(argc, argv, &options);
    if (status != kOk) return status < 0 ? kOk : status;

    UniqueFile owned;
    FILE* in = stdin;
    if (strcmp(options.jobPath, "-") != 0) {
        owned.reset(fopen(options.jobPath, "rb"));
        if (!owned) {
            fprintf(stderr, "pwginspect: cannot open %s: %s\n", options.jobPath, strerror(errno));
            return kIoError;
        }
        in = owned.get();
    }
    for (const char* dir : {options.pngDir, options.ppmDir})
        if (dir && MakeDirectory(dir) != kOk) return kIoError;

    printf("Job file: %s\n", ShowText(options.jobPath).c_str());
    Inspector inspector(options);
    PwgStreamDecoder decoder(&inspector);
    std::vector<uint8_t> buffer(kReadBytes);
    bool wellFormed = true;
    bool trailing = false;  // the fault is data after the last job
    size_t n;
    while (wellFormed && (n = fread(buffer.data(), 1, buffer.size(), in)) > 0) {
        const uint64_t before = decoder.fileBytes();
        if (!decoder.Feed(buffer.data(), n)) {
            wellFormed = false;
            const DecodeError& error = decoder.error();
            // Data after a job's footer that begins no other job: shown, not decoded.
            if (!error.inRaster && decoder.completeJobs() > 0 &&
                error.offset == decoder.job().fileOffset && decoder.job().pjlLines.empty() &&
                error.offset >= before && error.offset - before < n) {
                trailing = true;
                const size_t start = static_cast<size_t>(error.offset - before);
                PrintTrailingData(
                    in,
                    std::string(reinterpret_cast<const char*>(buffer.data()) + start, n - start));
            }
        }
    }
    if (ferror(in)) {
        fprintf(stderr, "pwginspect: cannot read %s: %s\n", options.jobPath, strerror(errno));
        return kIoError;
    }
    if (wellFormed) wellFormed = decoder.Finish();

    if (!wellFormed) {
        if (!trailing) inspector.PrintUnfinishedJob(decoder.job());
        const DecodeError& error = decoder.error();
        const PwgJobFrame& job = decoder.job();
        const std::string ofJob = job.index > 0 ? " of job " + std::to_string(job.index + 1) : "";
        if (error.inRaster)
            fprintf(
                stderr,
                "pwginspect: %s: malformed job at byte %llu of the decompressed stream%s (page %llu): %s\n",
                options.jobPath, static_cast<unsigned long long>(error.offset), ofJob.c_str(),
                static_cast<unsigned long long>(decoder.completePages() + 1),
                error.message.c_str());
        else
            fprintf(stderr, "pwginspect: %s: malformed job at byte %llu of the job file: %s\n",
                    options.jobPath, static_cast<unsigned long long>(error.offset),
                    error.message.c_str());
        printf("Result: MALFORMED\n");
        return kMalformed;
    }
    status = inspector.imageStatus();
    if (status != kOk) return status;
    const unsigned long long pages = decoder.completePages();
    if (decoder.completeJobs() == 1)
        printf("Result: well formed, %llu pages\n", pages);
    else
        printf("Result: well formed, %zu jobs, %llu pages\n", decoder.completeJobs(), pages);
    return kOk;
}
