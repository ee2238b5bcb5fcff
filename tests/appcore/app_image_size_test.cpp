// The size a PNG or JPEG claims is read from its header alone, and images
// larger than any paper can take are told apart from printable ones.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "jobs/image_size.h"

namespace {

// Builds short PNG and JPEG headers by hand, with no pixel data after them, and checks what
// ReadImageSize makes of them. Since no pixels are needed, 29 bytes can claim 100000 x 100000.
// Read passes the bytes on and checks the status: 0 when a size was read, 1 for a refusal, where
// the returned size is ignored. ImageFitsPaper is tested apart from this, on plain numbers.
std::vector<uint8_t> Png(uint32_t width, uint32_t height) {
    std::vector<uint8_t> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n',
                                  0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    for (uint32_t value : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<uint8_t>(value >> shift));
    bytes.insert(bytes.end(), {8, 2, 0, 0, 0});
    return bytes;
}

// SOI, an APP0 segment, then a baseline or progressive frame header.
std::vector<uint8_t> Jpeg(uint8_t frame, uint16_t width, uint16_t height) {
    std::vector<uint8_t> bytes = {0xff, 0xd8, 0xff, 0xe0, 0, 6, 'J', 'F', 'I', 'F', 0xff};
    // The 0xff that ends the list above is the fill byte before this marker. Height comes before
    // width, the reverse of PNG.
    bytes.insert(bytes.end(), {0xff, frame, 0, 11, 8, static_cast<uint8_t>(height >> 8),
                               static_cast<uint8_t>(height), static_cast<uint8_t>(width >> 8),
                               static_cast<uint8_t>(width), 1, 1, 0x11, 0});
    return bytes;
}

ImageSize Read(const std::vector<uint8_t>& bytes, int expectedStatus = 0) {
    ImageSize size;
    EXPECT_EQ(ReadImageSize(bytes.data(), bytes.size(), &size), expectedStatus);
    return size;
}

}  // namespace

TEST(ImageSize, APngHeaderGivesItsClaimedSizeHoweverLarge) {
    const ImageSize size = Read(Png(100000, 100000));
    EXPECT_EQ(size.width, 100000u);
    EXPECT_EQ(size.height, 100000u);
}

TEST(ImageSize, AJpegFrameHeaderAfterOtherSegmentsAndAFillByteGivesItsSize) {
    for (uint8_t frame : {0xc0, 0xc2}) {
        const ImageSize size = Read(Jpeg(frame, 1800, 1200));
        EXPECT_EQ(size.width, 1800u);
        EXPECT_EQ(size.height, 1200u);
    }
}

TEST(ImageSize, CutOrForeignHeadersAreNotRead) {
    std::vector<uint8_t> png = Png(10, 10);
    // Leaves the 16 bytes before the sizes and the four of the width, so the height is missing.
    png.resize(20);
    Read(png, 1);
    std::vector<uint8_t> jpeg = Jpeg(0xc0, 10, 10);
    // Cuts just before the height, although the frame marker is present.
    jpeg.resize(16);
    Read(jpeg, 1);
    Read({'%', 'P', 'D', 'F', '-', '1', '.', '4'}, 1);
    // A huffman table segment (C4) is no frame header.
    Read({0xff, 0xd8, 0xff, 0xc4, 0, 11, 8, 0, 10, 0, 10, 1, 1, 0x11, 0}, 1);
}

TEST(ImageSize, ImagesFitUpToTwiceThePaperAndNoFurther) {
    // The limits are twice the long side (16800) and twice the area (85,680,000): 9000 x 9500 is
    // 85,500,000 and fits, 9000 x 9600 is 86,400,000 and does not.
    const ImageSize legal{5100, 8400};  // 600 dpi
    struct Case {
        ImageSize image;
        bool fits;
    } cases[] = {{{5100, 8400}, true},     {{8400, 5100}, true},      {{16800, 5100}, true},
                 {{16801, 10}, false},     {{10, 16801}, false},      {{9000, 9500}, true},
                 {{9000, 9600}, false},    {{100000, 100000}, false}, {{0, 100}, false},
                 {{4294967295u, 1}, false}};
    for (const Case& c : cases)
        EXPECT_EQ(ImageFitsPaper(c.image, legal), c.fits) << c.image.width << "x" << c.image.height;
}
