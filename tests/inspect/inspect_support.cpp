/*
 * Sets up a throwaway printer, runs the two programs and builds print jobs in memory for the
 * inspector tests. A TestPrinter creates its files when constructed, needs WriteRc before Print,
 * and removes its printer directory at the end. The hand-made jobs need no printer: PageHeader and
 * some coded lines form a raster stream, which JobAround compresses with Gzip and wraps in PJL.
 */
#include "inspect_support.h"

#include <unistd.h>
#include <zlib.h>

#include <cstring>

namespace inspecttest {

// The process id keeps test programs that run at the same time from sharing a directory.
// m_printerDir is built from m_name, so m_name must stay declared first.
TestPrinter::TestPrinter(const std::string& prefix, uint32_t width, uint32_t height)
    : m_name(prefix + std::to_string(getpid())),
      m_printerDir(std::string(QD_PRINTERS_ROOT) + "/" + m_name) {
    qdtest::MakeDirs(m_printerDir + "/inf");
    for (const char* file : {"ImagingArea", "PaperDimension"})
        qdtest::WriteFile(m_printerDir + "/inf/" + file,
                          qdtest::ReadFile(std::string(QD_EXAMPLE_DATA_DIR) + "/" + file));
    qdtest::WriteFile(paperInfoPath(), "Paper WidthPx HeightPx 600dpi\nA4:test " +
                                           std::to_string(width) + " " + std::to_string(height) +
                                           "\n");
}

TestPrinter::~TestPrinter() { qdtest::RemoveTree(m_printerDir); }

void TestPrinter::WriteRc(const std::string& settings) const {
    qdtest::WriteFile(rcPath(), "[" + m_name + "]\n" + settings);
}

qdtest::ProcessResult TestPrinter::Print(const std::string& pages) const {
    qdtest::ProcessOptions options;
    options.stdinData = pages;
    options.setEnv = {"TMPDIR=" + m_dir.path()};
    // Cleared so that values from the caller's environment cannot change the job.
    options.unsetEnv = {"PASSWORD", "OWNER", "TITLE", "OUTPUTTRAY"};
    return qdtest::RunProcess(QD_PWGFILTER_PATH, {"-pi", paperInfoPath(), "-rc", rcPath()},
                              options);
}

qdtest::ProcessResult Inspect(const std::vector<std::string>& args) {
    return qdtest::RunProcess(QD_PWGINSPECT_PATH, args);
}

std::string Gzip(const std::string& data) {
    z_stream z;
    memset(&z, 0, sizeof z);
    // Window bits 31 is 15 for the largest window plus 16 for a gzip wrapper instead of a zlib
    // one.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return "";
    // Room for the worst case, so a single deflate call with Z_FINISH can complete the stream;
    // anything else returns an empty string.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return result == Z_STREAM_END ? out : "";
}

std::string JobAround(const std::string& raster) {
    const std::string uel = "\x1b%-12345X";
    return uel + "@PJL \n@PJL SET PAPER=A4\n@PJL ENTER LANGUAGE=PWGRASTER\n" + Gzip(raster) + uel +
           uel + "\n";
}

std::string PageHeader(uint32_t width, uint32_t height, uint32_t bitsPerPixel) {
    std::string header(1796, '\0');
    auto put = [&header](size_t offset, uint32_t value) {
        // Stores big-endian: 600 is 0x258 and becomes 00 00 02 58.
        for (int i = 0; i < 4; ++i) header[offset + i] = static_cast<char>(value >> (24 - 8 * i));
    };
    memcpy(&header[0], "PwgRaster", 9);
    memcpy(&header[128], "auto", 4);
    put(276, 600);
    put(280, 600);
    put(352, 595);
    put(356, 842);
    put(372, width);
    put(376, height);
    put(384, 8);
    put(388, bitsPerPixel);
    // Bytes per line, without padding: 4 pixels at 24 bits give 12.
    put(392, width * (bitsPerPixel / 8));
    put(400, bitsPerPixel == 24 ? 19 : 18);
    put(420, bitsPerPixel == 24 ? 3 : 1);
    return header;
}

std::string Ppm(uint32_t width, uint32_t height, const std::vector<std::vector<uint8_t>>& pages) {
    std::string out;
    for (const auto& page : pages) {
        out += "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
        // The size is not checked, so each page must hold width * height * 3 bytes or the next
        // header is misplaced.
        out.append(reinterpret_cast<const char*>(page.data()), page.size());
    }
    return out;
}

}  // namespace inspecttest
