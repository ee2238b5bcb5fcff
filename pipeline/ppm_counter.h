// Counts the pages of a binary PPM (P6) stream as it passes through, so
// the wrapper can report each page to CUPS while the data flows on.
#ifndef QD_PPM_COUNTER_H
#define QD_PPM_COUNTER_H

#include <cstddef>
#include <cstdint>

class PpmPageCounter {
public:
    // Takes the next bytes of the stream. Returns the number of pages whose
    // last byte was among them, or -1 once the stream is not a P6 stream
    // with a maxval of 255 (the counter then stays in that state).
    int Feed(const uint8_t* pData, size_t nSize);

    uint32_t PagesDone() const { return m_pagesDone; }

    // Pixel bytes of the page in hand that have not gone by yet; 0 while a
    // header is being read. A relay that moves pixels without looking at
    // them (splice) reports them with SkipPixels.
    uint64_t PixelBytesLeft() const { return m_state == State::kPixels ? m_pixelBytesLeft : 0; }
    // Takes nSize pixel bytes unseen (at most PixelBytesLeft()); returns the
    // number of pages that ended with them (0 or 1).
    int SkipPixels(uint64_t nSize);

private:
    enum class State { kMagicP, kMagic6, kHeader, kComment, kPixels, kBroken };

    // One header byte; false when it cannot belong to a P6 header.
    bool HeaderByte(uint8_t c);
    // Width, height and maxval are in: checks them and starts the pixels.
    bool FinishHeader();

    State m_state = State::kMagicP;
    uint64_t m_fields[3] = {0, 0, 0};  // width, height, maxval
    int m_fieldsSeen = 0;
    int m_digits = 0;  // digits of the field in hand
    uint64_t m_pixelBytesLeft = 0;
    uint32_t m_pagesDone = 0;
};

#endif
