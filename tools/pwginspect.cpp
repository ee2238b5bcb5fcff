// pwginspect: shows what a job written by pwgfilter holds and whether it is
// well formed: its PJL settings, each page's header fields, and every page
// as a PNG or PPM image. Decoding and every check live in pwgdecode; this
// file reads the job, prints the report and writes the images.
#include <errno.h>
#include <png.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qd_resources.h"
#include "pwgdecode.h"

namespace {

enum ExitStatus { kOk = 0, kMalformed = 1, kUsage = 2, kIoError = 3 };

// Jobs are read whole; this bounds the memory a wrong file name can cost
// and keeps every offset within 32 bits.
constexpr size_t kMaxJobBytes = size_t{1} << 30;

struct Options {
    const char* jobPath = nullptr;
    const char* pngDir = nullptr;
    const char* ppmDir = nullptr;
};

void PrintUsage(FILE* out) {
    fprintf(out,
            "usage: pwginspect [--png DIR] [--ppm DIR] JOBFILE\n"
            "Checks a print job written by pwgfilter, prints its PJL settings and page\n"
            "headers, and writes every page into DIR as page-NNN.png or page-NNN.ppm\n"
            "(.pgm for grey pages). JOBFILE - reads standard input.\n");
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

// Reads the whole job; "-" is standard input.
int ReadJob(const char* path, std::vector<uint8_t>* data) {
    UniqueFile owned;
    FILE* in = stdin;
    if (strcmp(path, "-") != 0) {
        owned.reset(fopen(path, "rb"));
        if (!owned) {
            fprintf(stderr, "pwginspect: cannot open %s: %s\n", path, strerror(errno));
            return kIoError;
        }
        in = owned.get();
    }
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) {
        if (n > kMaxJobBytes - data->size()) {
            fprintf(stderr, "pwginspect: %s is larger than %zu bytes\n", path, kMaxJobBytes);
            return kIoError;
        }
        data->insert(data->end(), buffer, buffer + n);
    }
    if (ferror(in)) {
        fprintf(stderr, "pwginspect: cannot read %s: %s\n", path, strerror(errno));
        return kIoError;
    }
    return kOk;
}

// "@PJL SET NAME=VALUE" becomes "NAME = VALUE"; other lines stay as they are.
void PrintPjlLines(const PwgJob& job) {
    printf("PJL header: %zu lines\n", job.pjlLines.size());
    for (const std::string& line : job.pjlLines) {
        const std::string set = "@PJL SET ";
        size_t eq = line.find('=');
        if (line.compare(0, set.size(), set) == 0 && eq != std::string::npos)
            printf("  %-20s %s\n", line.substr(set.size(), eq - set.size()).c_str(), line.substr(eq + 1).c_str());
        else
            printf("  %s\n", line.c_str());
    }
}

// Printable form of the footer: the exit sequences shown as <UEL>.
std::string ShowFooter(const std::string& footer) {
    std::string out;
    const std::string uel = "\x1b%-12345X";
    for (size_t i = 0; i < footer.size();) {
        if (footer.compare(i, uel.size(), uel) == 0) {
            out += "<UEL>";
            i += uel.size();
        } else {
            const unsigned char ch = static_cast<unsigned char>(footer[i++]);
            char text[8];
            snprintf(text, sizeof text, ch == '\n' ? "\\n" : (ch < 0x20 || ch >= 0x7F) ? "\\x%02x" : "%c", ch);
            out += text;
        }
    }
    return out;
}

std::string HeaderString(const PwgPage& page, size_t offset) {
    const char* p = reinterpret_cast<const char*>(page.header.data() + offset);
    return std::string(p, strnlen(p, 64));
}

const char* ColorSpaceName(uint32_t space) {
    switch (space) {
        case 18: return "sGray";
        case 19: return "sRGB";
        default: return "other";
    }
}

// Header words shown in the table; any other non-zero word is listed below it.
constexpr size_t kShownWords[] = {272, 276, 280, 352, 356, 368, 372, 376, 384, 388, 392, 396, 400, 420};

void PrintPages(const PwgJob& job, bool complete) {
    printf("Pages: %zu%s\n", job.pages.size(), complete ? "" : " decoded before the fault");
    if (job.pages.empty()) return;
    printf(" page  width height bpc bpp colour   bytes/line  paper (pt)  resolution  media  "
           "duplex tumble  data bytes  stream offset\n");
    for (size_t i = 0; i < job.pages.size(); ++i) {
        const PwgPage& page = job.pages[i];
        const size_t dataStart = page.streamOffset + pwgdecode::kPageHeaderBytes;
        const size_t dataEnd = i + 1 < job.pages.size() ? job.pages[i + 1].streamOffset : job.raster.size();
        char paper[32], resolution[32], colour[32];
        snprintf(paper, sizeof paper, "%u x %u", page.Field(352), page.Field(356));
        snprintf(resolution, sizeof resolution, "%ux%u", page.Field(276), page.Field(280));
        snprintf(colour, sizeof colour, "%s/%u", ColorSpaceName(page.Field(400)), page.Field(420));
        printf(" %4zu %6u %6u %3u %3u %-8s %10u  %-10s  %-10s  %-5s  %6u %6u  %10zu  %13zu\n", i + 1,
               page.width, page.height, page.Field(384), page.bitsPerPixel, colour, page.bytesPerLine, paper,
               resolution, HeaderString(page, 128).c_str(), page.Field(272), page.Field(368),
               dataEnd > dataStart ? dataEnd - dataStart : 0, page.streamOffset);
    }
    for (size_t i = 0; i < job.pages.size(); ++i) {
        const PwgPage& page = job.pages[i];
        std::string others;
        for (size_t offset = 256; offset + 4 <= pwgdecode::kPageHeaderBytes; offset += 4) {
            if (offset >= 1668) break;  // RenderingIntent and PageSizeName are strings
            bool shown = false;
            for (size_t s : kShownWords) shown = shown || s == offset;
            if (!shown && page.Field(offset) != 0) others += " @" + std::to_string(offset) + "=" + std::to_string(page.Field(offset));
        }
        if (!others.empty()) printf(" page %zu: other non-zero header words:%s\n", i + 1, others.c_str());
    }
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
    const int written = png_image_write_to_stdio(&image, out.get(), 0, page.pixels.data(),
                                                 static_cast<png_int_32>(page.bytesPerLine), nullptr);
    png_image_free(&image);
    return FinishFile(std::move(out)) && written != 0;
}

bool WriteNetpbm(const char* path, const PwgPage& page) {
    UniqueFile out(fopen(path, "wb"));
    if (!out) return false;
    fprintf(out.get(), "%s\n%u %u\n255\n", page.bitsPerPixel == 24 ? "P6" : "P5", page.width, page.height);
    fwrite(page.pixels.data(), 1, page.pixels.size(), out.get());
    return FinishFile(std::move(out));
}

// Writes every decoded page into dir (made when missing) as page-NNN.<ext>.
int WriteImages(const char* dir, bool png, const std::vector<PwgPage>& pages) {
    if (mkdir(dir, 0777) != 0 && errno != EEXIST) {
        fprintf(stderr, "pwginspect: cannot make directory %s: %s\n", dir, strerror(errno));
        return kIoError;
    }
    for (size_t i = 0; i < pages.size(); ++i) {
        const PwgPage& page = pages[i];
        const char* ext = png ? "png" : page.bitsPerPixel == 24 ? "ppm" : "pgm";
        const std::string path = std::string(dir) + "/page-" + (i + 1 < 10 ? "00" : i + 1 < 100 ? "0" : "") +
                                 std::to_string(i + 1) + "." + ext;
        const bool ok = png ? WritePng(path.c_str(), page) : WriteNetpbm(path.c_str(), page);
        if (!ok) {
            fprintf(stderr, "pwginspect: cannot write %s\n", path.c_str());
            return kIoError;
        }
        printf("wrote %s\n", path.c_str());
    }
    return kOk;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    int status = ParseArguments(argc, argv, &options);
    if (status != kOk) return status < 0 ? kOk : status;

    std::vector<uint8_t> data;
    status = ReadJob(options.jobPath, &data);
    if (status != kOk) return status;

    PwgJob job;
    DecodeError error;
    const bool wellFormed = DecodeJob(data.data(), data.size(), &job, &error);

    printf("Job: %s, %zu bytes\n", options.jobPath, data.size());
    PrintPjlLines(job);
    if (job.gzipSize > 0) {
        printf("gzip member: bytes %zu to %zu of the job file, %zu bytes, %zu bytes decompressed\n",
               job.gzipOffset, job.gzipOffset + job.gzipSize - 1, job.gzipSize, job.raster.size());
        printf("Footer: %s\n", ShowFooter(job.footer).c_str());
    }
    PrintPages(job, wellFormed);

    if (options.pngDir) status = WriteImages(options.pngDir, true, job.pages);
    if (status == kOk && options.ppmDir) status = WriteImages(options.ppmDir, false, job.pages);

    if (!wellFormed) {
        if (error.inRaster)
            fprintf(stderr, "pwginspect: %s: malformed job at byte %zu of the decompressed stream (page %zu): %s\n",
                    options.jobPath, error.offset, job.pages.size() + 1, error.message.c_str());
        else
            fprintf(stderr, "pwginspect: %s: malformed job at byte %zu of the job file: %s\n", options.jobPath,
                    error.offset, error.message.c_str());
        printf("Result: MALFORMED\n");
        return kMalformed;
    }
    if (status == kOk) printf("Result: well formed, %zu pages\n", job.pages.size());
    return status;
}
