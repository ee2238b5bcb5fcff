// cupspeer: the path a user would take without pwgfilter. CUPS's own PWG
// raster writer turns the PPM pages into a PWG raster file, and zlib with the
// print stream's settings compresses that file.
//
//   cupspeer INPUT.ppm OUTPUT.gz
//
// The raster file is written next to the output as OUTPUT.gz.pwg and removed
// once it has been compressed.
#include "bench_zlib.h"
#include "ppm_reader.h"
#include "qd_resources.h"

#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// cupsRasterClose ends the CUPS stream but leaves the descriptor given to cupsRasterOpen open, so
// WriteRaster owns that one separately.
struct RasterCloser {
    void operator()(cups_raster_t* pRaster) const { cupsRasterClose(pRaster); }
};
using RasterPtr = std::unique_ptr<cups_raster_t, RasterCloser>;

// Frees zlib's internal state only. The z_stream itself is a local variable of Compress, so this
// deleter must not delete the pointer.
struct DeflateEnder {
    void operator()(z_stream* pStream) const { deflateEnd(pStream); }
};

// The header CUPS writes for an sRGB page of 8-bit samples at 600 dpi on A4.
cups_page_header2_t MakeHeader(int32_t nWidth, int32_t nHeight) {
    cups_page_header2_t header;
    // Fields not set below must read as 0, not as stack contents, since the whole structure is
    // handed to CUPS.
    std::memset(&header, 0, sizeof header);
    std::strcpy(header.MediaType, "auto");
    header.HWResolution[0] = header.HWResolution[1] = 600;
    header.PageSize[0] = 595;
    header.PageSize[1] = 842;
    header.cupsWidth = static_cast<unsigned>(nWidth);
    header.cupsHeight = static_cast<unsigned>(nHeight);
    header.cupsBitsPerColor = 8;
    header.cupsBitsPerPixel = 24;
    // Three bytes per pixel without padding: 4958 pixels give 14874 bytes. WriteRaster takes both
    // its buffer size and the expected result of each write from this field.
    header.cupsBytesPerLine = static_cast<unsigned>(nWidth) * 3;
    // Chunked order keeps the three samples of a pixel together, as PPM does, so lines pass
    // through unconverted.
    header.cupsColorOrder = CUPS_ORDER_CHUNKED;
    header.cupsColorSpace = CUPS_CSPACE_SRGB;
    header.cupsNumColors = 3;
    return header;
}

// Writes every page of the PPM input through CUPS's PWG writer.
int WriteRaster(FILE* pInput, const std::string& rasterPath) {
    UniqueFd fd(open(rasterPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    if (fd.get() < 0) {
        std::fprintf(stderr, "cupspeer: cannot create %s\n", rasterPath.c_str());
        return 1;
    }
    // Declared after fd and therefore destroyed before it: on an early return the stream is closed
    // while its descriptor is still open.
    RasterPtr pRaster(cupsRasterOpen(fd.get(), CUPS_RASTER_WRITE_PWG));
    if (!pRaster) {
        std::fprintf(stderr, "cupspeer: cupsRasterOpen failed\n");
        return 1;
    }
    std::vector<unsigned char> line;
    for (;;) {
        PpmHeader ppm;
        const int nHeader = ReadPpmHeader(pInput, &ppm);
        // 1 is the normal way out of the loop. A header that is broken or has another maximum
        // value than 255 ends the program's work below instead.
        if (nHeader == 1) break;
        const int32_t nWidth = ppm.nWidth, nHeight = ppm.nHeight;
        if (nHeader != 0 || ppm.nMaxValue != 255 || nWidth <= 0 || nHeight <= 0) {
            std::fprintf(stderr, "cupspeer: malformed PPM header\n");
            return 1;
        }
        cups_page_header2_t header = MakeHeader(nWidth, nHeight);
        if (!cupsRasterWriteHeader2(pRaster.get(), &header)) {
            std::fprintf(stderr, "cupspeer: cupsRasterWriteHeader2 failed\n");
            return 1;
        }
        // Sized anew for each page, because pages of one input may differ in width.
        line.resize(header.cupsBytesPerLine);
        for (int32_t y = 0; y < nHeight; ++y) {
            if (std::fread(line.data(), 1, line.size(), pInput) != line.size()) {
                std::fprintf(stderr, "cupspeer: short page\n");
                return 1;
            }
            // The call returns the number of bytes it wrote, so anything other than a full line
            // counts as a failure.
            if (cupsRasterWritePixels(pRaster.get(), line.data(), header.cupsBytesPerLine) !=
                header.cupsBytesPerLine) {
                std::fprintf(stderr, "cupspeer: cupsRasterWritePixels failed\n");
                return 1;
            }
        }
    }
    // The stream goes first because it still refers to the descriptor. Closing the descriptor by
    // hand, not in its destructor, lets a failed close be reported.
    pRaster.reset();
    if (fd.Close() != 0) {
        std::fprintf(stderr, "cupspeer: cannot write %s\n", rasterPath.c_str());
        return 1;
    }
    return 0;
}

// Compresses the raster file into the gzip output in large blocks.
int Compress(const std::string& rasterPath, const char* pszOutput) {
    UniqueFile pIn(std::fopen(rasterPath.c_str(), "rb"));
    UniqueFile pOut(std::fopen(pszOutput, "wb"));
    if (!pIn || !pOut) {
        std::fprintf(stderr, "cupspeer: cannot open %s or %s\n", rasterPath.c_str(), pszOutput);
        return 1;
    }
    z_stream stream;
    if (qdbench::InitGzipDeflate(&stream) != Z_OK) {
        std::fprintf(stderr, "cupspeer: deflateInit2 failed\n");
        return 1;
    }
    // Takes over only after initialisation succeeded, so deflateEnd runs on each later return and
    // never on a stream that was not set up.
    std::unique_ptr<z_stream, DeflateEnder> pStream(&stream);
    std::vector<unsigned char> in(1 << 20), out(1 << 20);
    int nResult = Z_OK;
    while (nResult != Z_STREAM_END) {
        const size_t nRead = std::fread(in.data(), 1, in.size(), pIn.get());
        // A short read can mean an error as well as the end of the file. Without this test an
        // error would finish the gzip stream early and look like success.
        if (std::ferror(pIn.get())) {
            std::fprintf(stderr, "cupspeer: cannot read %s\n", rasterPath.c_str());
            return 1;
        }
        // A block that is not full is the last one. A raster of exactly 2 MiB takes two full
        // blocks with Z_NO_FLUSH, then an empty read that finishes the stream.
        const int nFlush = nRead < in.size() ? Z_FINISH : Z_NO_FLUSH;
        stream.next_in = in.data();
        stream.avail_in = static_cast<uInt>(nRead);
        // Repeats while the output buffer comes back full, since zlib may then hold more output or
        // unread input; the input buffer must not be refilled before that is drained. Z_BUF_ERROR
        // is tolerated because a call after an exactly filled buffer may find nothing left to do.
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            nResult = deflate(&stream, nFlush);
            if (nResult != Z_OK && nResult != Z_STREAM_END && nResult != Z_BUF_ERROR) {
                std::fprintf(stderr, "cupspeer: deflate failed\n");
                return 1;
            }
            const size_t nOut = out.size() - stream.avail_out;
            if (std::fwrite(out.data(), 1, nOut, pOut.get()) != nOut) {
                std::fprintf(stderr, "cupspeer: cannot write %s\n", pszOutput);
                return 1;
            }
        } while (stream.avail_out == 0);
    }
    // fclose writes out what stdio still buffers, so its result matters. release() gives up
    // ownership first, or the file would be closed twice.
    if (std::fclose(pOut.release()) != 0) {
        std::fprintf(stderr, "cupspeer: cannot write %s\n", pszOutput);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: cupspeer INPUT.ppm OUTPUT.gz\n");
        return 2;
    }
    UniqueFile pInput(std::fopen(argv[1], "rb"));
    if (!pInput) {
        std::fprintf(stderr, "cupspeer: cannot open %s\n", argv[1]);
        return 1;
    }
    const std::string rasterPath = std::string(argv[2]) + ".pwg";
    int nStatus = WriteRaster(pInput.get(), rasterPath);
    if (nStatus == 0) nStatus = Compress(rasterPath, argv[2]);
    // Runs after a failure too, so a partly written raster does not stay behind.
    std::remove(rasterPath.c_str());
    return nStatus;
}
