// Page counter over a PPM stream: pwgfilter's header parser and a count of
// the pixel bytes each header announces.

#include "ppm_counter.h"

bool PpmPageCounter::FinishHeader() {
    const PpmHeader& header = m_header.Header();
    if (header.nWidth <= 0 || header.nHeight <= 0 || header.nMaxValue != 255) return false;
    m_pixelBytesLeft =
        static_cast<uint64_t>(header.nWidth) * static_cast<uint64_t>(header.nHeight) * 3;
    m_state = State::kPixels;
    return true;
}

int PpmPageCounter::Feed(const uint8_t* pData, size_t nSize) {
    int pagesEnded = 0;
    size_t i = 0;
    while (i < nSize && m_state != State::kBroken) {
        if (m_state == State::kHeader) {
            const PpmHeaderParser::Step step = m_header.Take(static_cast<char>(pData[i++]));
            if (step == PpmHeaderParser::Step::kMalformed || m_header.Doomed() ||
                (step == PpmHeaderParser::Step::kDone && !FinishHeader()))
                m_state = State::kBroken;
            continue;
        }
        const uint64_t available = nSize - i;
        const uint64_t take = available < m_pixelBytesLeft ? available : m_pixelBytesLeft;
        m_pixelBytesLeft -= take;
        i += static_cast<size_t>(take);
        if (m_pixelBytesLeft == 0) {
            ++m_pagesDone;
            ++pagesEnded;
            m_header.Reset();
            m_state = State::kHeader;
        }
    }
    return m_state == State::kBroken ? -1 : pagesEnded;
}

int PpmPageCounter::SkipPixels(uint64_t nSize) {
    if (m_state != State::kPixels || nSize == 0) return 0;
    m_pixelBytesLeft -= nSize < m_pixelBytesLeft ? nSize : m_pixelBytesLeft;
    if (m_pixelBytesLeft > 0) return 0;
    ++m_pagesDone;
    m_header.Reset();
    m_state = State::kHeader;
    return 1;
}
