// Run-length coding of one raster line into a PWG line record.
#ifndef LINE_ENCODER_H
#define LINE_ENCODER_H

#include <cstdint>

// Longest record a line of kMaxLinePixels colour pixels can need.
constexpr int32_t kMaxRecordBytes = 32400;

struct LineEncoder {
    int nLineBytes;     // bytes of one line: 3 x width (colour) or width (grey)
    int nPixelBytes;    // 3 or 1
    uint8_t* pbOutBuf;  // the record, repeat byte first
    int nOutBufSize;
};

// Codes one line as a whole record (repeat byte 0) into pbOutBuf and returns
// its length, or -1 when the output buffer cannot be had. The buffer is
// allocated on first use (at least 64 KiB) and kept for later lines.
int EncodeLine(LineEncoder* pEncoder, const uint8_t* pLine);

// Frees the encoder's output buffer; the encoder may be used again.
void ReleaseEncoderBuffer(LineEncoder* pEncoder);

// grey = floor(0.3 R + 0.59 G + 0.11 B) with the weights as the nearest doubles
// and the sum formed exactly.
void ConvertToGray(uint8_t* pGray, const uint8_t* pRgb, int16_t nPixels);

#endif
