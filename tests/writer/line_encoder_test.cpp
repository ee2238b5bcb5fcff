// The line encoder codes a line into exactly the record PWG 5102.4 defines,
// and the grey conversion matches the exact weighted sum.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "line_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Pixel = Bytes;

// A run group: count - 1, then the pixel.
Bytes run(size_t nCount, const Pixel& pixel) {
    // nCount must be 1 to 128: a run of 3 has control byte 2, one of 128 has 127. run(3, X) is {2,
    // 1, 2, 3}.
    Bytes group{static_cast<uint8_t>(nCount - 1)};
    group.insert(group.end(), pixel.begin(), pixel.end());
    return group;
}

// A literal group: 1 - count as a byte, then the pixels.
Bytes literal(std::initializer_list<Pixel> pixels) {
    // The subtraction wraps in size_t and the cast keeps the low byte, which is 257 - n for 2 to
    // 128 pixels: 2 gives 255, 128 gives 129. One pixel gives 0, the same group as a run of one.
    Bytes group{static_cast<uint8_t>(1 - pixels.size())};
    for (const Pixel& pixel : pixels) group.insert(group.end(), pixel.begin(), pixel.end());
    return group;
}

Bytes literal(const std::vector<Pixel>& pixels) {
    Bytes group{static_cast<uint8_t>(1 - pixels.size())};
    for (const Pixel& pixel : pixels) group.insert(group.end(), pixel.begin(), pixel.end());
    return group;
}

// A whole record: repeat byte 0 and the groups.
Bytes record(std::initializer_list<Bytes> groups) {
    Bytes bytes{0};
    for (const Bytes& group : groups) bytes.insert(bytes.end(), group.begin(), group.end());
    return bytes;
}

// Flattens the parts into the raw bytes the encoder reads. Each part is a list of pixels, so
// spelled-out pixels and the results of repeat or distinct can be mixed.
Bytes line(std::initializer_list<std::vector<Pixel>> parts) {
    Bytes bytes;
    for (const auto& part : parts)
        for (const Pixel& pixel : part) bytes.insert(bytes.end(), pixel.begin(), pixel.end());
    return bytes;
}

std::vector<Pixel> repeat(size_t n, const Pixel& pixel) { return std::vector<Pixel>(n, pixel); }

// n colour pixels, each different from the others.
std::vector<Pixel> distinct(size_t n, uint8_t nBase = 0) {
    // The first byte is nBase + i modulo 256, so the pixels differ for n up to 256 and repeat
    // after that. Pixel 128 is {128, 128, 9}, since 128 * 7 = 896 leaves 128.
    std::vector<Pixel> pixels;
    for (size_t i = 0; i < n; ++i)
        pixels.push_back({static_cast<uint8_t>(nBase + i), static_cast<uint8_t>(i * 7), 9});
    return pixels;
}

// Starts with no buffer and lets EncodeLine provide it, so the record is copied out before the
// release. A refused line returns an empty vector, which differs from the record of an empty line,
// {0}.
Bytes Encode(const Bytes& bytes, int nPixelBytes) {
    LineEncoder encoder{static_cast<int>(bytes.size()), nPixelBytes, nullptr, 0};
    const int nLength = EncodeLine(&encoder, bytes.data());
    Bytes out;
    if (nLength >= 0) out.assign(encoder.pbOutBuf, encoder.pbOutBuf + nLength);
    ReleaseEncoderBuffer(&encoder);
    return out;
}

const Pixel X{1, 2, 3}, Y{4, 5, 6}, Z{7, 8, 9}, W{255, 255, 255};

struct EncodeCase {
    const char* pszName;
    Bytes line;
    int nPixelBytes;
    Bytes expected;
};

// GoogleTest prints a failing parameter through this operator, so the case's name appears instead
// of its raw bytes.
std::ostream& operator<<(std::ostream& os, const EncodeCase& c) { return os << c.pszName; }

class EncodeLineTest : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeLineTest, CodesTheLineByteForByte) {
    EXPECT_EQ(Encode(GetParam().line, GetParam().nPixelBytes), GetParam().expected);
}

std::vector<Pixel> Concat(std::vector<Pixel> a, const std::vector<Pixel>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The expected records are built without the encoder. XXXYZ becomes 0, then 2 and X, then 255 and
// Y Z. Groups hold at most 128 pixels, so the lengths 128, 129, 130 and 300 probe that border; one
// pixel left over is coded with control byte 0. In grey, four differing pixels get 1 - 4, which is
// 253 as a byte.
INSTANTIATE_TEST_SUITE_P(
    Records, EncodeLineTest,
    ::testing::Values(
        EncodeCase{"XXXYZ_gives_a_run_of_3_and_a_literal_of_2", line({{X, X, X, Y, Z}}), 3,
                   record({run(3, X), literal({Y, Z})})},
        EncodeCase{"a_white_line_of_300_splits_128_128_44", line({repeat(300, W)}), 3,
                   record({run(128, W), run(128, W), run(44, W)})},
        EncodeCase{"one_pixel_is_a_single_pixel_group", line({{X}}), 3, record({{0, 1, 2, 3}})},
        EncodeCase{"two_equal_pixels_are_a_run", line({{X, X}}), 3, record({run(2, X)})},
        EncodeCase{"two_different_pixels_are_a_literal", line({{X, Y}}), 3,
                   record({literal({X, Y})})},
        EncodeCase{"128_different_pixels_are_one_literal", line({distinct(128)}), 3,
                   record({literal(distinct(128))})},
        EncodeCase{"129_different_pixels_split_128_and_1", line({distinct(129)}), 3,
                   record({literal(distinct(128)), {0, 128, 128 * 7 % 256, 9}})},
        EncodeCase{"a_run_of_129_splits_into_128_and_a_single", line({repeat(129, X)}), 3,
                   record({run(128, X), {0, 1, 2, 3}})},
        EncodeCase{"a_run_of_130_splits_into_128_and_2", line({repeat(130, X)}), 3,
                   record({run(128, X), run(2, X)})},
        EncodeCase{"a_pixel_before_a_run_stands_alone", line({{Y}, repeat(3, X)}), 3,
                   record({{0, 4, 5, 6}, run(3, X)})},
        EncodeCase{"a_literal_stops_before_the_pixel_that_opens_a_run",
                   line({{Y, Z}, repeat(2, X), {Y}}), 3,
                   record({literal({Y, Z}), run(2, X), {0, 4, 5, 6}})},
        EncodeCase{"pixels_differing_in_one_byte_are_different", line({{X, {1, 2, 4}}}), 3,
                   record({literal({X, {1, 2, 4}})})},
        EncodeCase{"a_literal_of_129_different_then_a_run",
                   line({Concat(distinct(129), repeat(4, X))}), 3,
                   record({literal(distinct(128)), {0, 128, 128 * 7 % 256, 9}, run(4, X)})},
        EncodeCase{"grey_pixels_are_one_byte", Bytes{5, 5, 5, 6, 7}, 1,
                   record({{2, 5}, {255, 6, 7}})},
        EncodeCase{"a_white_grey_line_of_300", Bytes(300, 254), 1,
                   record({{127, 254}, {127, 254}, {43, 254}})},
        EncodeCase{"a_grey_line_that_ends_in_a_literal", Bytes{9, 1, 2, 3}, 1,
                   record({{253, 9, 1, 2, 3}})},
        EncodeCase{"an_empty_line_is_just_the_repeat_byte", Bytes{}, 3, Bytes{0}}),
    [](const ::testing::TestParamInfo<EncodeCase>& info) {
        // GoogleTest accepts only letters, digits and underscores here and needs unique names, so
        // a new case must keep to that.
        return std::string(info.param.pszName);
    });

// Decodes each record and compares it with the input instead of expecting a fixed grouping, so it
// holds however the encoder splits a line.
TEST(EncodeLine, NeverWritesControlByte128AndCoversEveryPixel) {
    // Lines of every width up to 300 with runs of every length.
    for (int nWidth = 1; nWidth <= 300; ++nWidth) {
        Bytes bytes;
        // The first seven values are 0, as 6 * 6 / 37 is 0, and the next two are 1. From x = 18 on
        // the quotient grows at every step, so neighbours mostly differ; around x = 203 it grows
        // by 11, and equal values return.
        for (int x = 0; x < nWidth; ++x) bytes.push_back(static_cast<uint8_t>((x * x / 37) % 11));
        const Bytes out = Encode(bytes, 1);
        // Position 0 holds the repeat byte, so the groups start at 1.
        size_t nPos = 1, nPixels = 0;
        while (nPos < out.size()) {
            const uint8_t c = out[nPos++];
            ASSERT_NE(c, 128) << "width " << nWidth;
            // Below 128 the byte is a run's count less one; above it is a literal: 255 means 2
            // pixels, 129 means 128.
            const size_t n = c < 128 ? c + 1u : 257u - c;
            for (size_t k = 0; k < n; ++k)
                ASSERT_EQ(out[nPos + (c < 128 ? 0 : k)], bytes[nPixels + k]) << "width " << nWidth;
            // A run stores its pixel once, a literal stores all n; grey pixels are one byte each.
            nPos += c < 128 ? 1 : n;
            nPixels += n;
        }
        EXPECT_EQ(nPixels, static_cast<size_t>(nWidth));
    }
}

TEST(EncodeLine, ARecordOfTheWidestLineFitsTheRecordLimit) {
    Bytes bytes;
    // The low byte of x changes with each pixel, so no two neighbours match and the whole line
    // becomes literals, the case with the most pixel data.
    for (int x = 0; x < 7200; ++x) {
        bytes.push_back(static_cast<uint8_t>(x));
        bytes.push_back(static_cast<uint8_t>(x >> 8));
        bytes.push_back(static_cast<uint8_t>(x * 3));
    }
    const Bytes out = Encode(bytes, 3);
    // The repeat byte, 21600 pixel bytes and 57 control bytes, as 7200 / 128 is 56.25 rounded up:
    // 21658 in all.
    EXPECT_EQ(out.size(), 1 + 7200 * 3 + (7200 + 127) / 128u);
    EXPECT_LE(out.size(), static_cast<size_t>(kMaxRecordBytes));
}

TEST(EncodeLine, KeepsItsBufferAcrossLinesAndRefusesAnImpossibleLine) {
    LineEncoder encoder{30, 3, nullptr, 0};
    const Bytes bytes = line({repeat(10, X)});
    // 30 bytes are ten equal pixels, so the record is {0, 9, 1, 2, 3}.
    ASSERT_EQ(EncodeLine(&encoder, bytes.data()), 5);
    uint8_t* pFirst = encoder.pbOutBuf;
    EXPECT_GE(encoder.nOutBufSize, 65536);
    // The second record lands in the same buffer, so a record must be used before the next line is
    // encoded.
    ASSERT_EQ(EncodeLine(&encoder, bytes.data()), 5);
    EXPECT_EQ(encoder.pbOutBuf, pFirst);
    ReleaseEncoderBuffer(&encoder);
    EXPECT_EQ(encoder.pbOutBuf, nullptr);

    LineEncoder bad{31, 3, nullptr, 0};  // not whole pixels
    // 31 is not a multiple of 3. The refusal comes without a buffer, which leaves nothing to
    // release.
    EXPECT_EQ(EncodeLine(&bad, bytes.data()), -1);
    EXPECT_EQ(bad.pbOutBuf, nullptr);
}

struct GreyCase {
    uint8_t r, g, b, grey;
};

TEST(ConvertToGray, GivesTheListedValues) {
    // Fractions are cut off, not rounded: 100, 150, 200 sums to 30 + 88.5 + 22 = 140.5 and gives
    // 140.
    const GreyCase cases[] = {{255, 255, 255, 254}, {0, 0, 0, 0},    {255, 0, 0, 76},
                              {0, 255, 0, 150},     {0, 0, 255, 28}, {128, 128, 128, 127},
                              {100, 150, 200, 140}};
    for (const GreyCase& c : cases) {
        const uint8_t rgb[3] = {c.r, c.g, c.b};
        // 0xAA is none of the expected values, so an output left unwritten fails the comparison.
        uint8_t grey = 0xAA;
        ConvertToGray(&grey, rgb, 1);
        EXPECT_EQ(grey, c.grey) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
}

TEST(ConvertToGray, NeutralGreysMatchTheExactSumOfTheDoubleWeights) {
    // The weights are the doubles nearest 0.3, 0.59 and 0.11; long double
    // holds their products with 8-bit values and the sum exactly.
    const long double kRed = 0.3, kGreen = 0.59, kBlue = 0.11;
    std::vector<uint8_t> rgb, grey(256);
    for (int v = 0; v < 256; ++v) rgb.insert(rgb.end(), {uint8_t(v), uint8_t(v), uint8_t(v)});
    ConvertToGray(grey.data(), rgb.data(), 256);
    for (int v = 0; v < 256; ++v) {
        // The three doubles add up to slightly less than 1, so the floor is v - 1 for every v
        // above 0. Weights written as long double literals would be different numbers.
        const long double exact = kRed * v + kGreen * v + kBlue * v;
        EXPECT_EQ(grey[v], static_cast<int>(std::floor(exact))) << "v = " << v;
        EXPECT_EQ(grey[v], v == 0 ? 0 : v - 1) << "v = " << v;
    }
}

TEST(ConvertToGray, ConvertsEveryPixelOfALine) {
    // Pure red, green and blue give three different greys, so swapped channels or a wrong step
    // between pixels would show.
    const uint8_t rgb[] = {255, 0, 0, 0, 255, 0, 0, 0, 255};
    uint8_t grey[3] = {};
    ConvertToGray(grey, rgb, 3);
    EXPECT_EQ(grey[0], 76);
    EXPECT_EQ(grey[1], 150);
    EXPECT_EQ(grey[2], 28);
}

}  // namespace
