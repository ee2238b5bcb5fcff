// Image headers: PNG's IHDR and a JPEG's frame header.

#include "image_size.h"

#include <cstring>

namespace {

// Takes an image's claimed size from its first bytes and tests it against a paper's size, without
// decoding pixels. ReadImageSize tries PNG first, then steps through JPEG segments until a frame
// header, reading numbers as big-endian.
uint32_t Big32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

uint32_t Big16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }

// Start-of-frame markers: C0 to CF but C4 (tables), C8 (reserved) and CC
// (arithmetic conditioning).
bool IsFrameMarker(uint8_t marker) {
    return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

}  // namespace

int ReadImageSize(const uint8_t* pData, size_t bytes, ImageSize* pSize) {
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // 24 bytes cover the signature (8), chunk length (4), type (4), width (4) and height (4).
    if (bytes >= 24 && memcmp(pData, kPng, sizeof kPng) == 0 &&
        memcmp(pData + 12, "IHDR", 4) == 0) {
        pSize->width = Big32(pData + 16);
        pSize->height = Big32(pData + 20);
        return 0;
    }
    if (bytes < 4 || pData[0] != 0xff || pData[1] != 0xd8) return 1;
    size_t at = 2;
    while (at + 4 <= bytes) {
        if (pData[at] != 0xff) return 1;
        const uint8_t marker = pData[at + 1];
        if (marker == 0xff) {  // fill byte
            ++at;
            continue;
        }
        const size_t length = Big16(pData + at + 2);
        if (IsFrameMarker(marker)) {
            // Marker, length, precision, height and width take 9 bytes; length leaves out the
            // marker's two.
            if (at + 9 > bytes || length < 7) return 1;
            pSize->height = Big16(pData + at + 5);
            pSize->width = Big16(pData + at + 7);
            return 0;
        }
        if (length < 2) return 1;
        // The length counts its own two bytes but not the marker: at 2 with length 16, the next
        // marker is at 20.
        at += 2 + length;
    }
    return 1;
}

bool ImageFitsPaper(const ImageSize& image, const ImageSize& paper) {
    // 64-bit values keep the doubled sides and pixel products from wrapping.
    const uint64_t longest = paper.width > paper.height ? paper.width : paper.height;
    const uint64_t pixels = static_cast<uint64_t>(image.width) * image.height;
    return image.width > 0 && image.height > 0 && image.width <= 2 * longest &&
           image.height <= 2 * longest &&
           pixels <= 2 * static_cast<uint64_t>(paper.width) * paper.height;
}
