// Encodes arbitrary raster lines, colour or grey as the first byte says,
// and decodes each record with the job decoder's line reader behind the
// filter's own page header: the line must come back byte for byte, within
// the record size the writer provides for.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "line_encoder.h"
#include "page_header.h"
#include "pwgdecode.h"
#include "pwgfilter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    if (nSize < 2) return 0;
    const bool bGrey = (pData[0] & 1) != 0;
    const size_t nPixelBytes = bGrey ? 1 : 3;
    size_t nPixels = (nSize - 1) / nPixelBytes;
    if (nPixels > static_cast<size_t>(kMaxLinePixels)) nPixels = kMaxLinePixels;
    if (nPixels == 0) return 0;
    const uint8_t* pLine = pData + 1;

    LineEncoder encoder;
    encoder.nPixelBytes = static_cast<int>(nPixelBytes);
    encoder.nLineBytes = static_cast<int>(nPixels * nPixelBytes);
    encoder.pbOutBuf = nullptr;
    encoder.nOutBufSize = 0;
    const int nLength = EncodeLine(&encoder, pLine);
    FUZZ_CHECK(nLength > 1 && nLength <= kMaxRecordBytes);
    FUZZ_CHECK(encoder.pbOutBuf[0] == 0);

    JobOptions options;
    memset(&options, 0, sizeof options);
    options.nPageWidth = static_cast<int16_t>(nPixels);
    options.nPageHeight = 1;
    options.nBytesPerLine = static_cast<int32_t>(nPixels * 3);
    options.nColorMode = bGrey ? 0 : 2;
    std::vector<uint8_t> stream = {'R', 'a', 'S', '2'};
    stream.resize(4 + kPageHeaderBytes);
    BuildPageHeader(&options, stream.data() + 4);
    stream.insert(stream.end(), encoder.pbOutBuf, encoder.pbOutBuf + nLength);
    ReleaseEncoderBuffer(&encoder);

    std::vector<PwgPage> pages;
    DecodeError error;
    const bool bDecoded = DecodeRaster(stream.data(), stream.size(), &pages, &error);
    if (!bDecoded)
        fprintf(stderr, "record does not decode at %zu: %s\n", error.offset, error.message.c_str());
    FUZZ_CHECK(bDecoded);
    FUZZ_CHECK(pages.size() == 1);
    FUZZ_CHECK(pages[0].pixels.size() == nPixels * nPixelBytes);
    FUZZ_CHECK(memcmp(pages[0].pixels.data(), pLine, nPixels * nPixelBytes) == 0);
    return 0;
}
