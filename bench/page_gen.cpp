/*
 * Draws synthetic RGB pages into a caller's buffer and supplies the size, kind names and PPM
 * header that go with them. RenderPage seeds one generator from the kind and the seed and lends it
 * to the text, chart or photo renderer. The picture therefore depends on the exact order of the
 * random draws: adding, dropping or moving one changes what is drawn after it. Text and charts are
 * painted over a buffer first filled with white, while the photo renderer writes each pixel
 * itself. Rows run from the top, three bytes per pixel, without padding.
 */
#include "page_gen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace qdbench {

namespace {

// splitmix64: small, fast and the same on every platform.
class Prng {
public:
    explicit Prng(uint64_t nSeed) : m_nState(nSeed) {}
    // Advances the state by a fixed odd step and returns a scrambled copy of it; the unsigned
    // arithmetic wraps by design. The state is the whole generator, so a copied Prng repeats the
    // same sequence, which RenderText relies on.
    uint64_t Next() {
        uint64_t z = (m_nState += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [nLow, nHigh].
    int32_t Range(int32_t nLow, int32_t nHigh) {
        // The + 1 makes both ends reachable: Range(30, 52) has a span of 23 and adds a remainder
        // of 0 to 22. nLow must not exceed nHigh. Each call uses up one draw.
        const uint64_t nSpan = static_cast<uint64_t>(nHigh - nLow) + 1;
        return nLow + static_cast<int32_t>(Next() % nSpan);
    }
    // Range gives 0 to 99, so Chance(30) is true for the 30 values 0 to 29.
    bool Chance(int32_t nPercent) { return Range(0, 99) < nPercent; }

private:
    uint64_t m_nState;
};

struct Rgb {
    uint8_t r, g, b;
};

// Fills the rectangle [x0, x1) x [y0, y1), clipped to the page.
void FillRect(uint8_t* pPixels, int32_t nWidth, int32_t nHeight, int32_t x0, int32_t y0, int32_t x1,
              int32_t y1, Rgb colour) {
    // Clipping may leave x0 >= x1 or y0 >= y1, and then nothing is drawn: on a page 100 wide, a
    // rectangle from 120 to 150 ends up as 120 to 100.
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, nWidth);
    y1 = std::min(y1, nHeight);
    for (int32_t y = y0; y < y1; ++y) {
        // The cast comes before the multiplication so that the offset is computed in size_t, not
        // in 32 bits.
        uint8_t* p = pPixels + (static_cast<size_t>(y) * nWidth + x0) * 3;
        for (int32_t x = x0; x < x1; ++x, p += 3) {
            p[0] = colour.r;
            p[1] = colour.g;
            p[2] = colour.b;
        }
    }
}

// ---- Text page -------------------------------------------------------------

// Sizes in pixels at 600 dpi: 10 pt text on 12 pt lines.
constexpr int32_t kLinePitch = 100;
constexpr int32_t kXHeight = 44;
constexpr int32_t kAscender = 64;
// Ascender and descender take 64 + 20 = 84 of the 100 rows of a line, so marks on neighbouring
// lines stay 16 rows apart.
constexpr int32_t kDescender = 20;
constexpr int32_t kLetterGap = 6;
constexpr int32_t kWordGap = 30;
constexpr int32_t kGlyphCount = 48;

// A glyph is a few strokes relative to its left edge on the baseline
// (y grows downwards, so marks above the baseline have negative y).
struct Stroke {
    // Half-open like FillRect: x1 and y1 lie just outside the stroke.
    int32_t x0, y0, x1, y1;
};
struct Glyph {
    int32_t nWidth;
    std::vector<Stroke> strokes;
};

// Builds a glyph from a full-height left stem plus strokes chosen by chance. No draw depends on
// nStem, so two generators in the same state give the same shape in two weights.
Glyph MakeGlyph(Prng& rng, int32_t nStem) {
    Glyph glyph;
    glyph.nWidth = rng.Range(30, 52);
    const int32_t w = glyph.nWidth;
    const int32_t nTop = rng.Chance(30) ? -kAscender : -kXHeight;
    const int32_t nBottom = rng.Chance(10) ? kDescender : 0;
    glyph.strokes.push_back({0, nTop, nStem, nBottom});
    if (rng.Chance(60)) glyph.strokes.push_back({w - nStem, -kXHeight, w, 0});
    if (rng.Chance(50)) glyph.strokes.push_back({0, -kXHeight, w, -kXHeight + nStem});
    if (rng.Chance(30)) glyph.strokes.push_back({0, -kXHeight / 2, w, -kXHeight / 2 + nStem});
    if (rng.Chance(50)) glyph.strokes.push_back({0, -nStem, w, 0});
    // When none of the optional strokes was chosen, a second stem in the middle keeps the glyph
    // from being a lone bar.
    if (glyph.strokes.size() == 1)
        glyph.strokes.push_back({w / 2 - nStem / 2, -kXHeight, w / 2 + nStem / 2, 0});
    return glyph;
}

void DrawGlyph(uint8_t* pPixels, int32_t nWidth, int32_t nHeight, const Glyph& glyph, int32_t x,
               int32_t nBaseline) {
    const Rgb kBlack = {0, 0, 0};
    for (const Stroke& s : glyph.strokes)
        FillRect(pPixels, nWidth, nHeight, x + s.x0, nBaseline + s.y0, x + s.x1, nBaseline + s.y1,
                 kBlack);
}

// Paragraphs of justified-looking lines with ragged last lines and an
// occasional bold heading, inside margins of about half an inch.
void RenderText(Prng& rng, int32_t nWidth, int32_t nHeight, uint8_t* pPixels) {
    std::vector<Glyph> regular, bold;
    for (int32_t i = 0; i < kGlyphCount; ++i) {
        // Each glyph gets a generator of its own, so it costs the page's generator one draw
        // however many strokes it has. The copy makes the bold glyph match the regular one in
        // width and form, with stems of 12 pixels instead of 8.
        Prng shape(rng.Next());
        Prng boldShape = shape;
        regular.push_back(MakeGlyph(shape, 8));
        bold.push_back(MakeGlyph(boldShape, 12));
    }

    // The margins are fixed, not scaled. Below a width of 630 not even the narrowest glyph (30)
    // fits between them, and the page stays white.
    const int32_t nLeft = 300, nRight = nWidth - 300;
    const int32_t nBottomLimit = nHeight - 360;
    // Places the tops of the first line's ascenders at row 360, the top margin.
    int32_t nBaseline = 360 + kAscender;
    while (nBaseline + kDescender <= nBottomLimit) {
        const bool bHeading = rng.Chance(25);
        const int32_t nLines = bHeading ? 1 : rng.Range(3, 9);
        for (int32_t nLine = 0; nLine < nLines && nBaseline + kDescender <= nBottomLimit; ++nLine) {
            // The last line of a paragraph ends early.
            const int32_t nEnd =
                nLine + 1 < nLines ? nRight : nLeft + (nRight - nLeft) * rng.Range(20, 90) / 100;
            const std::vector<Glyph>& font = bHeading ? bold : regular;
            int32_t x = nLeft;
            bool bLineFull = false;
            while (!bLineFull) {
                const int32_t nWordLen = rng.Range(1, 10);
                for (int32_t k = 0; k < nWordLen; ++k) {
                    const Glyph& glyph = font[static_cast<size_t>(rng.Range(0, kGlyphCount - 1))];
                    // The first glyph that does not fit ends the line, even in the middle of a
                    // word, so nothing crosses nEnd.
                    if (x + glyph.nWidth > nEnd) {
                        bLineFull = true;
                        break;
                    }
                    DrawGlyph(pPixels, nWidth, nHeight, glyph, x, nBaseline);
                    x += glyph.nWidth + kLetterGap;
                }
                // Adds to the letter gap already left after the last glyph, giving 36 white pixels
                // between words.
                x += kWordGap;
                if (x >= nEnd) bLineFull = true;
            }
            nBaseline += kLinePitch;
        }
        nBaseline += kLinePitch;  // blank line between paragraphs
    }
}

// ---- Colour chart ----------------------------------------------------------

uint8_t Ramp(int32_t nFrom, int32_t nTo, int32_t nPos, int32_t nSpan) {
    // The divisor nSpan - 1 makes the first position exactly nFrom and the last exactly nTo; max
    // avoids a division by zero for a span of 1. From 255 to 0, position 50 of 101 gives 255 - 127
    // = 128.
    return static_cast<uint8_t>(nFrom + (nTo - nFrom) * nPos / std::max(nSpan - 1, 1));
}

// A fully saturated hue for position nPos of nSpan, going round the colour circle.
Rgb Hue(int32_t nPos, int32_t nSpan) {
    // The circle has six sectors of 256 steps, 1536 in all; in each, one channel rises or falls
    // while the others stay at 0 and 255. Position 100 of 400 gives h = 384, sector 1 with f =
    // 128, hence {127, 255, 0}.
    const int32_t h = static_cast<int32_t>(static_cast<int64_t>(nPos) * 1536 / std::max(nSpan, 1));
    const int32_t nSector = std::min(h / 256, 5), f = h % 256;
    const uint8_t up = static_cast<uint8_t>(f), down = static_cast<uint8_t>(255 - f);
    switch (nSector) {
    case 0:
        return {255, up, 0};
    case 1:
        return {down, 255, 0};
    case 2:
        return {0, 255, up};
    case 3:
        return {0, down, 255};
    case 4:
        return {up, 0, 255};
    default:
        return {255, 0, down};
    }
}

// Upper part: a grid of flat patches; middle: horizontal ramps; lower part:
// hue across, lightness down.
void RenderChart(Prng& rng, int32_t nWidth, int32_t nHeight, uint8_t* pPixels) {
    // 200 pixels on A4, but a twentieth of the width on narrow pages: 31 at a width of 620.
    const int32_t nMargin = std::min(200, nWidth / 20);
    const int32_t nInnerW = nWidth - 2 * nMargin, nInnerH = nHeight - 2 * nMargin;
    if (nInnerW <= 0 || nInnerH <= 0) return;
    const int32_t nGutter = std::max(2, nInnerW / 200);

    const int32_t nGridH = nInnerH * 35 / 100;
    const int32_t nCols = 12, nRows = 8;
    for (int32_t r = 0; r < nRows; ++r) {
        for (int32_t c = 0; c < nCols; ++c) {
            // Braced initialisers are evaluated from left to right, so red, green and blue take
            // their draws in the same order with every compiler. Function arguments would not
            // guarantee that.
            const Rgb colour = {static_cast<uint8_t>(rng.Range(0, 255)),
                                static_cast<uint8_t>(rng.Range(0, 255)),
                                static_cast<uint8_t>(rng.Range(0, 255))};
            // Edges are computed from the column and row number, not by adding a rounded cell
            // size, so rounding does not build up: with 4558 pixels the first columns start at 0,
            // 379 and 759. The gutter is cut from the right and bottom of each patch.
            FillRect(pPixels, nWidth, nHeight, nMargin + c * nInnerW / nCols,
                     nMargin + r * nGridH / nRows, nMargin + (c + 1) * nInnerW / nCols - nGutter,
                     nMargin + (r + 1) * nGridH / nRows - nGutter, colour);
        }
    }

    // Bar b runs from kFrom[b] to kTo[b], so both tables need at least nBars entries, in matching
    // order.
    static const Rgb kFrom[] = {{0, 0, 0},       {0, 0, 0},       {0, 0, 0}, {255, 255, 255},
                                {255, 255, 255}, {255, 255, 255}, {0, 0, 0}, {255, 0, 0}};
    static const Rgb kTo[] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},     {0, 255, 255},
                              {255, 0, 255}, {255, 255, 0}, {255, 255, 255}, {0, 0, 255}};
    const int32_t nBars = 8;
    const int32_t nRampTop = nMargin + nGridH, nRampH = nInnerH * 35 / 100;
    for (int32_t b = 0; b < nBars; ++b) {
        const int32_t y0 = nRampTop + b * nRampH / nBars,
                      y1 = nRampTop + (b + 1) * nRampH / nBars - nGutter;
        for (int32_t y = std::max(y0, 0); y < std::min(y1, nHeight); ++y) {
            uint8_t* p = pPixels + (static_cast<size_t>(y) * nWidth + nMargin) * 3;
            for (int32_t x = 0; x < nInnerW; ++x, p += 3) {
                p[0] = Ramp(kFrom[b].r, kTo[b].r, x, nInnerW);
                p[1] = Ramp(kFrom[b].g, kTo[b].g, x, nInnerW);
                p[2] = Ramp(kFrom[b].b, kTo[b].b, x, nInnerW);
            }
        }
    }

    // Takes whatever height is left, about 30 % plus what the two divisions above rounded away, so
    // the field ends exactly at the bottom margin.
    const int32_t nFieldTop = nRampTop + nRampH, nFieldH = nMargin + nInnerH - nFieldTop;
    for (int32_t y = 0; y < nFieldH; ++y) {
        // Top rows fade to white, bottom rows to black.
        const int32_t nLight = 255 - 510 * y / std::max(nFieldH - 1, 1);
        uint8_t* p = pPixels + (static_cast<size_t>(nFieldTop + y) * nWidth + nMargin) * 3;
        for (int32_t x = 0; x < nInnerW; ++x, p += 3) {
            const Rgb hue = Hue(x, nInnerW);
            const uint8_t c[3] = {hue.r, hue.g, hue.b};
            for (int32_t k = 0; k < 3; ++k) {
                // Positive nLight mixes towards white, negative towards black, and 0 leaves the
                // pure hue. A sample of 100 becomes 100 + 155 * 51 / 255 = 131 at 51, and 100 *
                // 204 / 255 = 80 at -51.
                const int32_t v =
                    nLight >= 0 ? c[k] + (255 - c[k]) * nLight / 255 : c[k] * (255 + nLight) / 255;
                p[k] = static_cast<uint8_t>(v);
            }
        }
    }
}

// ---- Photo-like page -------------------------------------------------------

// Value noise: random values on a coarse grid, blended with a smoothstep
// weight in 1/4096 steps between the nodes.
class ValueNoise {
public:
    // Two extra nodes each way guarantee a right and a lower neighbour for the last pixel: 4958
    // pixels in cells of 800 need 8 columns, as x = 4957 lies between nodes 6 and 7.
    ValueNoise(Prng& rng, int32_t nCell, int32_t nWidth, int32_t nHeight)
        : m_nCell(nCell), m_nCols(nWidth / nCell + 2), m_nRows(nHeight / nCell + 2) {
        m_nodes.resize(static_cast<size_t>(m_nCols) * m_nRows);
        for (uint8_t& v : m_nodes) v = static_cast<uint8_t>(rng.Range(0, 255));
        m_weights.resize(static_cast<size_t>(nCell));
        for (int32_t t = 0; t < nCell; ++t) {
            // s is the position in the cell in 1/4096, and the weight is 3s² - 2s³ in the same
            // scale: a quarter (1024) gives 640, the middle (2048) gives 2048. The cubes need 64
            // bits.
            const int64_t s = static_cast<int64_t>(t) * 4096 / nCell;
            m_weights[static_cast<size_t>(t)] =
                static_cast<int32_t>((3 * s * s * 4096 - 2 * s * s * s) / (4096 * 4096));
        }
        m_column.resize(static_cast<size_t>(m_nCols));
    }

    // Blends the grid rows around line y; Sample() then reads along it.
    void SetLine(int32_t y) {
        // Must be called before Sample, with y inside the page. The vertical blend is done once
        // per line here, which leaves a single horizontal blend per pixel.
        const int32_t gy = y / m_nCell;
        const int32_t w = m_weights[static_cast<size_t>(y % m_nCell)];
        const uint8_t* pTop = &m_nodes[static_cast<size_t>(gy) * m_nCols];
        const uint8_t* pBelow = pTop + m_nCols;
        for (int32_t gx = 0; gx < m_nCols; ++gx)
            m_column[static_cast<size_t>(gx)] = pTop[gx] * (4096 - w) + pBelow[gx] * w;
    }

    // Value at column x of the current line, scaled by 4096.
    int32_t Sample(int32_t x) const {
        const int32_t gx = x / m_nCell;
        const int64_t w = m_weights[static_cast<size_t>(x % m_nCell)];
        // 64 bits are needed: a column value reaches 255 * 4096 = 1044480, and times 4096 that no
        // longer fits in 32.
        const int64_t left = m_column[static_cast<size_t>(gx)],
                      right = m_column[static_cast<size_t>(gx) + 1];
        return static_cast<int32_t>((left * (4096 - w) + right * w) >> 12);
    }

private:
    int32_t m_nCell, m_nCols, m_nRows;
    std::vector<uint8_t> m_nodes;
    // Blend weight of the farther node for each offset within a cell, used in both directions.
    std::vector<int32_t> m_weights;
    // The grid row blended for the current line, scaled by 4096; overwritten by SetLine.
    std::vector<int32_t> m_column;
};

// Smooth brightness in two octaves shared by the three channels, a slowly
// drifting colour cast per channel, and a little sensor-like noise (-4 to +4
// per sample), so that neighbouring pixels almost never match.
void RenderPhoto(Prng& rng, int32_t nWidth, int32_t nHeight, uint8_t* pPixels) {
    // The noise fields fill their grids from the shared generator as they are constructed, so the
    // order of these declarations is part of the picture.
    ValueNoise coarse(rng, 800, nWidth, nHeight), fine(rng, 200, nWidth, nHeight);
    std::vector<ValueNoise> cast;
    for (int32_t k = 0; k < 3; ++k) cast.emplace_back(rng, 1200, nWidth, nHeight);
    for (int32_t y = 0; y < nHeight; ++y) {
        coarse.SetLine(y);
        fine.SetLine(y);
        for (ValueNoise& c : cast) c.SetLine(y);
        uint8_t* p = pPixels + static_cast<size_t>(y) * nWidth * 3;
        for (int32_t x = 0; x < nWidth; ++x, p += 3) {
            // Brightness 0..255 and casts of -64..+63, all scaled by 4096 before the shifts.
            const int32_t nLight = (5 * coarse.Sample(x) + 3 * fine.Sample(x)) >> 15;
            // One draw serves the three channels, 16 bits each. Times 9 and shifted by 16, those
            // bits give 0 to 8, and subtracting 4 centres the noise.
            uint64_t nNoise = rng.Next();
            for (size_t k = 0; k < 3; ++k, nNoise >>= 16) {
                const int32_t nCast = (cast[k].Sample(x) >> 13) - 64;
                const int32_t v =
                    nLight + nCast + static_cast<int32_t>(((nNoise & 0xFFFF) * 9) >> 16) - 4;
                // The sum can leave the range of a byte, at most 255 + 63 + 4 = 322, and would
                // wrap without the clamp.
                p[k] = static_cast<uint8_t>(std::min(std::max(v, 0), 255));
            }
        }
    }
}

}  // namespace

// Repeats a pattern of five, so 20 pages hold 12 of text, 4 charts and 4 photos. nPage must not be
// negative, as it indexes the table.
PageKind DocPageKind(int32_t nPage) {
    static const PageKind kPattern[] = {PageKind::kText, PageKind::kChart, PageKind::kText,
                                        PageKind::kPhoto, PageKind::kText};
    return kPattern[nPage % 5];
}

const char* PageKindName(PageKind kind) {
    switch (kind) {
    case PageKind::kText:
        return "text";
    case PageKind::kChart:
        return "chart";
    case PageKind::kPhoto:
        return "photo";
    }
    return "?";
}

// Compares against PageKindName so that the names are spelled in one place. *pKind is left alone
// when nothing matches.
bool ParsePageKind(const std::string& name, PageKind* pKind) {
    for (PageKind kind : {PageKind::kText, PageKind::kChart, PageKind::kPhoto}) {
        if (name == PageKindName(kind)) {
            *pKind = kind;
            return true;
        }
    }
    return false;
}

size_t PageBytes(int32_t nWidth, int32_t nHeight) {
    if (nWidth <= 0 || nHeight <= 0) return 0;
    const size_t nLine = static_cast<size_t>(nWidth) * 3;
    // Both tests catch a product that would wrap in size_t, the second one before multiplying. An
    // A4 page gives 14874 * 7017 = 104370858.
    if (nLine / 3 != static_cast<size_t>(nWidth) || nLine > SIZE_MAX / static_cast<size_t>(nHeight))
        return 0;
    return nLine * static_cast<size_t>(nHeight);
}

void RenderPage(PageKind kind, uint64_t nSeed, int32_t nWidth, int32_t nHeight, uint8_t* pPixels) {
    // Adding the kind gives each kind its own sequence for the same seed. The numeric values of
    // PageKind thus take part in the picture, and reordering the enum would change the pages.
    Prng rng(nSeed * 0x100000001B3ull + static_cast<uint64_t>(kind));
    const size_t nBytes = PageBytes(nWidth, nHeight);
    switch (kind) {
    case PageKind::kText:
        std::memset(pPixels, 0xFF, nBytes);
        RenderText(rng, nWidth, nHeight, pPixels);
        break;
    case PageKind::kChart:
        std::memset(pPixels, 0xFF, nBytes);
        RenderChart(rng, nWidth, nHeight, pPixels);
        break;
    case PageKind::kPhoto:
        RenderPhoto(rng, nWidth, nHeight, pPixels);
        break;
    }
}

std::string PpmHeader(int32_t nWidth, int32_t nHeight) {
    char szHeader[64];
    // The text ends with the single white-space byte the format wants before the pixels, so the
    // raster can follow directly.
    std::snprintf(szHeader, sizeof szHeader, "P6\n%d %d\n255\n", static_cast<int>(nWidth),
                  static_cast<int>(nHeight));
    return szHeader;
}

}  // namespace qdbench
