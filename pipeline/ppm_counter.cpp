// Page counter over a PPM stream: a byte-driven header parser and a count
// of the pixel bytes each header announces.

#include "ppm_counter.h"

namespace {

// Enough digits for any real raster size; more would let the byte count
// of a page overflow.
constexpr int kMaxFieldDigits = 9;

bool IsSpace(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

bool PpmPageCounter::HeaderByte(uint8_t c) {
    if (c >= '0' && c <= '9') {
        if (m_fieldsSeen >= 3 || ++m_digits > kMaxFieldDigits) return false;
        m_fields[m_fieldsSeen] = m_fields[m_fieldsSeen] * 10 + (c - '0');
        return true;
    }
    if (!IsSpace(c) && c != '#') return false;

    // A field ends at white space or a comment; the white-space byte (or
    // the comment's line end) after maxval ends the header.
    if (m_digits > 0) {
        m_digits = 0;
        ++m_fieldsSeen;
    }
    if (c == '#') {
        m_state = State::kComment;
        return true;
    }
    return m_fieldsSeen < 3 || FinishHeader();
}

bool PpmPageCounter::FinishHeader() {
    if (m_fields[0] == 0 || m_fields[1] == 0 || m_fields[2] != 255) return false;
    m_pixelBytesLeft = m_fields[0] * m_fields[1] * 3;
    m_state = State::kPixels;
    return true;
}

int PpmPageCounter::Feed(const uint8_t* pData, size_t nSize) {
    int pagesEnded = 0;
    size_t i = 0;
    while (i < nSize) {
        switch (m_state) {
        case State::kBroken:
            return -1;
        case State::kMagicP:
            m_state = pData[i++] == 'P' ? State::kMagic6 : State::kBroken;
            break;
        case State::kMagic6:
            m_state = pData[i++] == '6' ? State::kHeader : State::kBroken;
            m_fields[0] = m_fields[1] = m_fields[2] = 0;
            m_fieldsSeen = 0;
            m_digits = 0;
            break;
        case State::kComment: {
            const uint8_t c = pData[i++];
            if (c == '\n' || c == '\r') {
                m_state = State::kHeader;
                if (m_fieldsSeen == 3 && !FinishHeader()) m_state = State::kBroken;
            }
            break;
        }
        case State::kHeader:
            if (!HeaderByte(pData[i++])) m_state = State::kBroken;
            break;
        case State::kPixels: {
            const uint64_t available = nSize - i;
            const uint64_t take = available < m_pixelBytesLeft ? available : m_pixelBytesLeft;
            m_pixelBytesLeft -= take;
            i += static_cast<size_t>(take);
            if (m_pixelBytesLeft == 0) {
                ++m_pagesDone;
                ++pagesEnded;
                m_state = State::kMagicP;
            }
            break;
        }
        }
    }
    return m_state == State::kBroken ? -1 : pagesEnded;
}

int PpmPageCounter::SkipPixels(uint64_t nSize) {
    if (m_state != State::kPixels || nSize == 0) return 0;
    m_pixelBytesLeft -= nSize < m_pixelBytesLeft ? nSize : m_pixelBytesLeft;
    if (m_pixelBytesLeft > 0) return 0;
    ++m_pagesDone;
    m_state = State::kMagicP;
    return 1;
}
