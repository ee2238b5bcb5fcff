// Every page kind of the demo (colour chart, text, blank) goes through
// pwgfilter and comes back from pwginspect's PPM, PGM and PNG images with
// exactly the pixels the printer is meant to get: unchanged in colour, grey
// in mono, turned by 180 degrees on the back sides of long-edge duplex.

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "inspect_support.h"
#include "sample_pages.h"
#include "test_support.h"

namespace {

// The round-trip test spells this size out again in its expected image header, "240 340", so a
// change here needs one there too.
constexpr uint32_t kWidth = 240;
constexpr uint32_t kHeight = 340;
// The order matters: the second entry is the page that lands on a back side in duplex, and a
// uniform page there would look the same turned or not.
constexpr qdsample::PageKind kKinds[] = {qdsample::PageKind::kColorChart, qdsample::PageKind::kText,
                                         qdsample::PageKind::kBlank};

std::vector<std::vector<uint8_t>> DemoPages() {
    std::vector<std::vector<uint8_t>> pages;
    for (qdsample::PageKind kind : kKinds) {
        pages.emplace_back();
        // EXPECT and not ASSERT, since a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_EQ(qdsample::RenderPage(kind, kWidth, kHeight, &pages.back()), 0);
    }
    return pages;
}

// The printer's grey: the exact floor of 0.3 R + 0.59 G + 0.11 B with the
// weights as doubles, in 2^-56 units.
std::vector<uint8_t> ToGrey(const std::vector<uint8_t>& rgb) {
    std::vector<uint8_t> grey(rgb.size() / 3);
    for (size_t i = 0; i < grey.size(); ++i) {
        const uint64_t r = rgb[3 * i], g = rgb[3 * i + 1], b = rgb[3 * i + 2];
        // The factors 4 and 8 bring the mantissas of 0.3 and 0.59 to the 2^-56 scale of 0.11. The
        // three weights add up to 2^56 - 3, so even 255 times the sum fits in 64 bits. They also
        // fall just short of 1: white, 255 in each channel, becomes 254 and not 255, so rounding
        // or other weights would break the comparison with the printed pixels.
        grey[i] = static_cast<uint8_t>(
            (4 * r * 0x13333333333333ull + 8 * g * 0x12E147AE147AE1ull + b * 0x1C28F5C28F5C29ull) >>
            56);
    }
    return grey;
}

// The page turned by 180 degrees: pixel order reversed, bytes of a pixel kept.
std::vector<uint8_t> Turned(const std::vector<uint8_t>& page, size_t pixelBytes) {
    std::vector<uint8_t> out(page.size());
    const size_t pixels = page.size() / pixelBytes;
    // With three pixels, pixel 0 goes to place 2, pixel 1 stays and pixel 2 goes to place 0.
    // Moving whole pixels keeps R, G and B in order.
    for (size_t i = 0; i < pixels; ++i)
        memcpy(&out[(pixels - 1 - i) * pixelBytes], &page[i * pixelBytes], pixelBytes);
    return out;
}

// One printer setup and what it does to the pages: settings are the rc lines, each with its
// newline, grey expects PGM images with one byte per pixel, and turnSecond expects page 2 upside
// down.
struct Mode {
    const char* name;
    const char* settings;
    bool grey;
    bool turnSecond;
};

void PrintTo(const Mode& mode, std::ostream* os) { *os << mode.name; }

class DemoPageRoundTripTest : public ::testing::TestWithParam<Mode> {};

TEST_P(DemoPageRoundTripTest, ComesBackWithThePixelsThePrinterGets) {
    QD_REQUIRE_SPAWN();
    const Mode& mode = GetParam();
    inspecttest::TestPrinter printer("insprt", kWidth, kHeight);
    printer.WriteRc(mode.settings);
    const std::vector<std::vector<uint8_t>> pages = DemoPages();
    // The pages go in as one PPM stream, and the finished job comes back as the captured standard
    // output.
    const qdtest::ProcessResult job = printer.Print(inspecttest::Ppm(kWidth, kHeight, pages));
    ASSERT_EQ(job.exitStatus, 0) << job.err;

    qdtest::TempDir dir;
    qdtest::WriteFile(dir / "job", job.out);
    // The test does not make the pages directory, so pwginspect has to. The --ppm option also
    // yields the .pgm files of grey pages.
    const qdtest::ProcessResult inspected =
        inspecttest::Inspect({"--ppm", dir / "pages", dir / "job"});
    ASSERT_EQ(inspected.exitStatus, 0) << inspected.err;
    EXPECT_NE(inspected.out.find("Result: well formed, 3 pages"), std::string::npos)
        << inspected.out;

    for (size_t i = 0; i < pages.size(); ++i) {
        std::vector<uint8_t> expected = mode.grey ? ToGrey(pages[i]) : pages[i];
        // Index 1 is the back of the first sheet; the third page is a front side again and stays
        // upright.
        if (mode.turnSecond && i == 1) expected = Turned(expected, mode.grey ? 1 : 3);
        const std::string file =
            dir / ("pages/page-00" + std::to_string(i + 1) + (mode.grey ? ".pgm" : ".ppm"));
        const std::string header = std::string(mode.grey ? "P5" : "P6") + "\n240 340\n255\n";
        const std::string image = qdtest::ReadFile(file);
        ASSERT_EQ(image.substr(0, header.size()), header) << file;
        // Comparing to the end of the file also catches missing or surplus bytes. Wrapping the
        // result in EXPECT_TRUE keeps a failure from printing the whole image, 244,800 bytes in
        // colour.
        EXPECT_TRUE(image.compare(header.size(), std::string::npos,
                                  std::string(expected.begin(), expected.end())) == 0)
            << "page " << i + 1 << " differs";
    }
}

// Only DuplexNoTumble, the long-edge setting, expects a turned back side; with DuplexTumble the
// second page comes back upright.
INSTANTIATE_TEST_SUITE_P(
    Modes, DemoPageRoundTripTest,
    ::testing::Values(
        Mode{"Colour", "QDMonoColor=FullColor\n", false, false},
        Mode{"Mono", "QDMonoColor=Mono\n", true, false},
        Mode{"ColourLongEdgeDuplex", "QDDuplex=DuplexNoTumble\n", false, true},
        Mode{"MonoLongEdgeDuplex", "QDMonoColor=Mono\nQDDuplex=DuplexNoTumble\n", true, true},
        Mode{"MonoShortEdgeDuplex", "QDMonoColor=Mono\nQDDuplex=DuplexTumble\n", true, false}),
    [](const ::testing::TestParamInfo<Mode>& param) { return param.param.name; });

// Reads a PNG through libpng into 8-bit samples of the given format.
std::vector<uint8_t> ReadPng(const std::string& path, uint32_t format, uint32_t* width,
                             uint32_t* height) {
    png_image image;
    memset(&image, 0, sizeof image);
    // libpng's simplified API refuses an image whose version is not set, and wants the rest of the
    // struct zeroed.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    // Has to come before PNG_IMAGE_SIZE, which works out the buffer size from the format as well
    // as from width and height.
    image.format = format;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, the layout of the rendered pages. On failure
    // the result is empty and the caller's width and height stay untouched.
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    *width = image.width;
    *height = image.height;
    return pixels;
}

TEST(InspectPngTest, ColourPagesAreRgbAndGreyPagesAreGreyWithTheDecodedPixels) {
    QD_REQUIRE_SPAWN();
    inspecttest::TestPrinter printer("inspng", kWidth, kHeight);
    const std::vector<std::vector<uint8_t>> pages = DemoPages();
    qdtest::TempDir dir;
    for (const bool grey : {false, true}) {
        // One printer serves both passes; rewriting its rc file switches it from colour to grey.
        printer.WriteRc(grey ? "QDMonoColor=Mono\n" : "QDMonoColor=FullColor\n");
        const qdtest::ProcessResult job = printer.Print(inspecttest::Ppm(kWidth, kHeight, pages));
        ASSERT_EQ(job.exitStatus, 0) << job.err;
        const std::string out = dir / (grey ? "grey" : "colour");
        qdtest::WriteFile(out + ".job", job.out);
        const qdtest::ProcessResult inspected = inspecttest::Inspect({"--png", out, out + ".job"});
        ASSERT_EQ(inspected.exitStatus, 0) << inspected.err;
        for (size_t i = 0; i < pages.size(); ++i) {
            const std::string file = out + "/page-00" + std::to_string(i + 1) + ".png";
            uint32_t width = 0, height = 0;
            // Read as the page's own format: a grey PNG read as grey is unchanged.
            const std::vector<uint8_t> pixels =
                ReadPng(file, grey ? PNG_FORMAT_GRAY : PNG_FORMAT_RGB, &width, &height);
            EXPECT_EQ(width, kWidth) << file;
            EXPECT_EQ(height, kHeight) << file;
            // A PNG that could not be read gives an empty vector and fails here too.
            EXPECT_TRUE(pixels == (grey ? ToGrey(pages[i]) : pages[i])) << file;
            // The 8-byte signature, the 8 bytes of chunk length and type, width, height and bit
            // depth come first, which puts the colour type at byte 25. It is checked in the file
            // itself because ReadPng converts to the format asked for and would hide a grey page
            // stored as RGB.
            const std::string signature = qdtest::ReadFile(file).substr(0, 26);
            ASSERT_EQ(signature.size(), 26u);
            EXPECT_EQ(static_cast<uint8_t>(signature[25]), grey ? 0 : 2)
                << "PNG colour type of " << file;
        }
    }
}

TEST(InspectPngTest, AnImageThatCannotBeWrittenEndsWithStatus3) {
    QD_REQUIRE_SPAWN();
    inspecttest::TestPrinter printer("insdir", kWidth, kHeight);
    printer.WriteRc("");
    const qdtest::ProcessResult job = printer.Print(inspecttest::Ppm(kWidth, kHeight, DemoPages()));
    ASSERT_EQ(job.exitStatus, 0) << job.err;
    qdtest::TempDir dir;
    qdtest::WriteFile(dir / "job", job.out);
    qdtest::WriteFile(dir / "file", "");
    // The parent "file" is a regular file, so no directory can be made below it; the job itself is
    // good, which leaves the output as the only cause of status 3.
    const qdtest::ProcessResult inspected =
        inspecttest::Inspect({"--png", dir / "file/sub", dir / "job"});
    EXPECT_EQ(inspected.exitStatus, 3);
    EXPECT_NE(inspected.err.find("cannot make directory " + (dir / "file/sub")), std::string::npos)
        << inspected.err;
}

}  // namespace
