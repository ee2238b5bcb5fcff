// pwginspect holds one page at a time: a 100-page colour A4 job at 600 dpi
// (10 GB of pixels) is inspected with its address space limited to a little
// over two pages. Slow (pwgfilter prints the hundred copies), so labelled e2e.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "inspect_support.h"
#include "qd_resources.h"
#include "test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define QD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QD_ASAN 1
#endif
#endif

namespace {

constexpr uint32_t kWidth = 4958;
constexpr uint32_t kHeight = 7017;
constexpr uint64_t kPageBytes = uint64_t{kWidth} * kHeight * 3;
constexpr int kCopies = 100;
// Two pages and 8 MiB for the program, its libraries and buffers.
constexpr uint64_t kLimitKiB = (2 * kPageBytes + (uint64_t{8} << 20)) / 1024;

// A photo-like page: smooth colour ramps in which no two neighbouring pixels
// are equal, so every line is coded as literals; each line repeats four
// times, which keeps pwgfilter's hundred copies quick to compress.
bool WritePhotoPage(const std::string& path) {
    UniqueFile out(fopen(path.c_str(), "wb"));
    if (!out) return false;
    fprintf(out.get(), "P6\n%u %u\n255\n", kWidth, kHeight);
    const auto triangle = [](uint32_t t) {
        return static_cast<uint8_t>((t & 511) < 256 ? t & 511 : 511 - (t & 511));
    };
    std::vector<uint8_t> line(kWidth * 3);
    for (uint32_t y = 0; y < kHeight; ++y) {
        for (uint32_t x = 0; x < kWidth; ++x) {
            const uint32_t t = x + y / 4;
            line[3 * x] = triangle(3 * t);
            line[3 * x + 1] = triangle(5 * t + 170);
            line[3 * x + 2] = triangle(7 * t + 340);
        }
        if (fwrite(line.data(), 1, line.size(), out.get()) != line.size()) return false;
    }
    FILE* file = out.release();
    return fclose(file) == 0;
}

TEST(InspectMemoryTest, AHundredPageColourA4JobFitsInTwoPagesOfAddressSpace) {
#ifdef QD_ASAN
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space, so no limit can be set";
#endif
    if (sizeof(void*) < 8)
        GTEST_SKIP()
            << "the i386 programs run under qemu-user here, whose own address space a limit would measure";
    QD_REQUIRE_SPAWN();
    inspecttest::TestPrinter printer("insmem", kWidth, kHeight);
    printer.WriteRc("Copies=" + std::to_string(kCopies) + "\nCollate=OFF\nQDMonoColor=FullColor\n");
    qdtest::TempDir dir;
    ASSERT_TRUE(WritePhotoPage(dir / "page.ppm"));

    // Files on both sides: neither the page nor the job passes through this test's memory.
    qdtest::ProcessOptions options;
    options.setEnv = {"TMPDIR=" + dir.path()};
    options.unsetEnv = {"PASSWORD", "OWNER", "TITLE", "OUTPUTTRAY"};
    const qdtest::ProcessResult printed = qdtest::RunProcess(
        "/bin/sh",
        {"-c", "exec \"$0\" -pi \"$1\" -rc \"$2\" \"$3\" > \"$4\"", QD_PWGFILTER_PATH,
         printer.paperInfoPath(), printer.rcPath(), dir / "page.ppm", dir / "job.prn"},
        options);
    ASSERT_EQ(printed.exitStatus, 0) << printed.err;

    const qdtest::ProcessResult inspected = qdtest::RunProcess(
        "/bin/sh", {"-c", "ulimit -v \"$1\" && exec \"$0\" \"$2\"", QD_PWGINSPECT_PATH,
                    std::to_string(kLimitKiB), dir / "job.prn"});
    EXPECT_EQ(inspected.exitStatus, 0) << inspected.err;
    EXPECT_EQ(inspected.err, "");
    EXPECT_NE(inspected.out.find("Result: well formed, 100 pages\n"), std::string::npos)
        << inspected.out.substr(inspected.out.size() > 2000 ? inspected.out.size() - 2000 : 0);
    EXPECT_NE(inspected.out.find("  100   4958   7017   8  24 sRGB/3        14874  595 x 842 "),
              std::string::npos);
}

}  // namespace
