// Helpers of the inspector tests: a printer tree under the data root, jobs
// built byte by byte, and runs of pwgfilter and pwginspect.
#ifndef INSPECT_SUPPORT_H
#define INSPECT_SUPPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "test_support.h"

namespace inspecttest {

// A printer named <prefix><pid> under the data root, with the example
// printer's paper geometry and a paperinfo whose A4 entry is width x height.
// Removed with its tree.
class TestPrinter {
public:
    TestPrinter(const std::string& prefix, uint32_t width, uint32_t height);
    ~TestPrinter();
    TestPrinter(const TestPrinter&) = delete;
    TestPrinter& operator=(const TestPrinter&) = delete;

    // Writes the rc file: the section line and these settings lines.
    void WriteRc(const std::string& settings) const;
    // pwgfilter over these PPM pages; the job is in result.out.
    qdtest::ProcessResult Print(const std::string& pages) const;

    const std::string& name() const { return m_name; }
    std::string rcPath() const { return m_dir / "rc"; }
    std::string paperInfoPath() const { return m_dir / "paperinfo"; }

private:
    std::string m_name;
    std::string m_printerDir;
    qdtest::TempDir m_dir;
};

// pwginspect with these arguments.
qdtest::ProcessResult Inspect(const std::vector<std::string>& args);

// One gzip member holding data.
std::string Gzip(const std::string& data);

// A job around a raster stream: exit sequence, two PJL lines, ENTER
// LANGUAGE, the gzip member of raster, the footer.
std::string JobAround(const std::string& raster);

// A 1796-byte page header for 8-bit samples, colour (24) or grey (8).
std::string PageHeader(uint32_t width, uint32_t height, uint32_t bitsPerPixel);

// Pages as binary PPM, each width x height RGB.
std::string Ppm(uint32_t width, uint32_t height, const std::vector<std::vector<uint8_t>>& pages);

}  // namespace inspecttest

#endif
