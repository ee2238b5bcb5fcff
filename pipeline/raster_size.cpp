// Paper-information lookup for the Ghostscript page size.

#include "raster_size.h"

#include <cstdlib>
#include <sstream>

namespace {

// Finds a paper's size by reading white-space-separated words in order, checking both sides of
// each entry before its name, so a malformed entry ahead of the wanted one fails the lookup.
constexpr long kMaxRasterSide = 32767;
constexpr int kHeaderWords = 4;

bool ParseSide(const std::string& word, int32_t* pValue) {
    // Five digits suffice for 32767 and cannot overflow strtol; 99999 passes here but fails the
    // range check below.
    if (word.empty() || word.size() > 5) return false;
    for (char c : word)
        if (c < '0' || c > '9') return false;
    const long value = strtol(word.c_str(), nullptr, 10);
    if (value < 1 || value > kMaxRasterSide) return false;
    *pValue = static_cast<int32_t>(value);
    return true;
}

}  // namespace

int FindRasterSize(const std::string& paperInfo, const std::string& paper, RasterSize* pSize) {
    std::istringstream words(paperInfo);
    std::string word;
    for (int i = 0; i < kHeaderWords; ++i)
        if (!(words >> word)) return 1;

    // With the colon, "A4" does not match an entry that starts with "A4x:".
    const std::string prefix = paper + ":";
    std::string name, width, height;
    while (words >> name) {
        if (!(words >> width >> height)) return 1;
        RasterSize size;
        if (!ParseSide(width, &size.width) || !ParseSide(height, &size.height)) return 1;
        if (name.compare(0, prefix.size(), prefix) == 0) {
            *pSize = size;
            return 0;
        }
    }
    return 1;
}
