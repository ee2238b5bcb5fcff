/*
 * Draws sample pages in software into a byte vector that the caller owns. RenderPage checks the
 * size, wraps the vector in a Canvas, which makes it a white page, and passes that to the routine
 * for the requested kind. Shapes and text alike end up in Canvas::Fill, which clips, so the layout
 * code may run over the edge on tiny pages. Positions are thousandths of the page sides and text
 * grows in whole steps with the width, so one layout serves every accepted size.
 */
#include "sample_pages.h"

#include <cstddef>
#include <string>

namespace qdsample {

namespace {

struct Rgb {
    uint8_t r, g, b;
};

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};

// A page being drawn; every primitive clips to the page.
class Canvas {
public:
    // Holds a reference to the caller's vector, which must outlive the canvas. The assign replaces
    // old contents and size, so one vector can serve page after page.
    Canvas(uint32_t width, uint32_t height, std::vector<uint8_t>* pixels)
        : m_width(width), m_height(height), m_pixels(*pixels) {
        m_pixels.assign(static_cast<size_t>(width) * height * 3, 0xFF);
    }
    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }

    // Coordinates are unsigned, so one comparison per axis is enough. Pixels lie row by row: on a
    // page 10 wide, x = 2, y = 1 starts at byte (1 * 10 + 2) * 3 = 36.
    void Set(uint32_t x, uint32_t y, Rgb c) {
        if (x >= m_width || y >= m_height) return;
        uint8_t* p = &m_pixels[(static_cast<size_t>(y) * m_width + x) * 3];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }

    // Fills the rectangle [x0, x1) x [y0, y1).
    void Fill(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, Rgb c) {
        // The loops stop at the page edge, so an oversized rectangle costs no more than the
        // visible part. An empty or reversed range draws nothing.
        for (uint32_t y = y0; y < y1 && y < m_height; ++y)
            for (uint32_t x = x0; x < x1 && x < m_width; ++x) Set(x, y, c);
    }

private:
    uint32_t m_width, m_height;
    std::vector<uint8_t>& m_pixels;
};

// 5 x 7 glyphs, one byte per row, bit 4 the leftmost column.
struct Glyph {
    char ch;
    uint8_t rows[7];
};

constexpr Glyph kFont[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}},
    {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}},
    {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}},
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
};

// Letters exist in upper case only; a space, a lower-case letter or any other character outside
// the table gives null.
const Glyph* FindGlyph(char ch) {
    for (const Glyph& g : kFont)
        if (g.ch == ch) return &g;
    return nullptr;  // a blank
}

// Each font dot becomes a scale x scale square; a character cell is 6 dots wide.
void DrawText(Canvas& canvas, uint32_t x, uint32_t y, uint32_t scale, const std::string& text,
              Rgb c) {
    for (char ch : text) {
        if (const Glyph* g = FindGlyph(ch)) {
            // The mask starts at bit 4 and moves right with col, so a row of 0x10 lights only the
            // leftmost dot and 0x1F all five.
            for (uint32_t row = 0; row < 7; ++row)
                for (uint32_t col = 0; col < 5; ++col)
                    if (g->rows[row] & (0x10u >> col))
                        canvas.Fill(x + col * scale, y + row * scale, x + (col + 1) * scale,
                                    y + (row + 1) * scale, c);
        }
        // Advances even when no glyph was found, which is what gives spaces their width.
        // DrawTextPage counts on this fixed step when it works out its columns.
        x += 6 * scale;
    }
}

// Fully saturated colour of hue position pos in [0, span).
Rgb Hue(uint32_t pos, uint32_t span) {
    // Needs a span above 0. With pos below span, h stays within 0 to 1535: the high part picks one
    // of six sectors and the low byte the place in it. For pos 50 of 100, h is 768, so sector 3
    // with f = 0, which is cyan.
    uint32_t h = static_cast<uint32_t>(static_cast<uint64_t>(pos) * 1536 / span);  // 6 x 256 steps
    uint8_t f = static_cast<uint8_t>(h & 0xFF);
    // In each sector one channel ramps while the other two stay at 0 or 255, and each sector
    // starts at the colour where the previous one ended.
    switch (h >> 8) {
    case 0:
        return {255, f, 0};
    case 1:
        return {static_cast<uint8_t>(255 - f), 255, 0};
    case 2:
        return {0, 255, f};
    case 3:
        return {0, static_cast<uint8_t>(255 - f), 255};
    case 4:
        return {f, 0, 255};
    default:
        return {255, 0, static_cast<uint8_t>(255 - f)};
    }
}

// Rounds down, so small pages lose their margins: 50 thousandths of 1000 is 50, but of 10 it is 0.
uint32_t Part(uint32_t total, uint32_t permille) {
    return static_cast<uint32_t>(static_cast<uint64_t>(total) * permille / 1000);
}

// Never returns 0, since DrawTextPage divides by it. A width of 1199 gives 1, 1200 gives 2 and
// 7200 gives 12.
uint32_t TextScale(uint32_t width) { return width >= 1200 ? width / 600 : 1; }

// Colour bars, ramps, a hue sweep, mixed patches and fine lines, with a
// marker in the top left corner so that a turned page is easy to spot.
void DrawColorChart(Canvas& c) {
    const uint32_t w = c.width(), h = c.height();
    // The margins take at most a tenth of the width, so span is at least 1 and safe to divide by
    // in Hue.
    const uint32_t left = Part(w, 50), right = w - left, span = right - left;
    const uint32_t s = TextScale(w);

    const uint32_t marker = Part(w, 80);
    // Each row is one pixel shorter than the one above, giving a triangle with its right angle at
    // the top left.
    for (uint32_t y = 0; y < marker; ++y)
        c.Fill(left, Part(h, 30) + y, left + marker - y, Part(h, 30) + y + 1, kBlack);
    DrawText(c, left + marker + 4 * s, Part(h, 30), 2 * s, "TOP - COLOUR TEST CHART", kBlack);

    const Rgb bars[] = {kWhite,        {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                        {255, 0, 255}, {255, 0, 0},   {0, 0, 255},   kBlack};
    // Multiplying before dividing makes neighbouring bars share an edge, so rounding leaves no
    // gaps: a span of 90 gives edges at 0, 11, 22, 33, 45 and so on up to 90.
    for (uint32_t i = 0; i < 8; ++i)
        c.Fill(left + span * i / 8, Part(h, 120), left + span * (i + 1) / 8, Part(h, 350), bars[i]);

    for (uint32_t band = 0; band < 4; ++band) {
        const uint32_t y0 = Part(h, 380 + band * 50), y1 = Part(h, 425 + band * 50);
        for (uint32_t x = left; x < right; ++x) {
            // Dividing by span - 1 lets the last column reach the full 255; the guard avoids a
            // division by zero when span is 1.
            uint8_t v = static_cast<uint8_t>(static_cast<uint64_t>(x - left) * 255 /
                                             (span > 1 ? span - 1 : 1));
            Rgb col = band == 0   ? Rgb{v, 0, 0}
                      : band == 1 ? Rgb{0, v, 0}
                      : band == 2 ? Rgb{0, 0, v}
                                  : Rgb{v, v, v};
            c.Fill(x, y0, x + 1, y1, col);
        }
    }

    for (uint32_t x = left; x < right; ++x)
        c.Fill(x, Part(h, 590), x + 1, Part(h, 670), Hue(x - left, span));

    for (uint32_t row = 0; row < 4; ++row)
        for (uint32_t col = 0; col < 6; ++col)
            c.Fill(left + span * col / 6, Part(h, 700 + row * 40), left + span * (col + 1) / 6,
                   Part(h, 740 + row * 40),
                   Rgb{static_cast<uint8_t>(col * 51), static_cast<uint8_t>(row * 85),
                       static_cast<uint8_t>(255 - col * 51)});

    const uint32_t mid = left + span / 2;
    // These lines and gaps are one pixel wide whatever the page size, unlike the rest of the
    // chart.
    for (uint32_t x = left; x < mid; x += 2) c.Fill(x, Part(h, 880), x + 1, Part(h, 950), kBlack);
    for (uint32_t y = Part(h, 880); y < Part(h, 950); y += 2) c.Fill(mid, y, right, y + 1, kBlack);
}

// A heading and word-wrapped paragraphs of black text down to the lower
// quarter of the page.
void DrawTextPage(Canvas& c) {
    const uint32_t w = c.width(), h = c.height();
    const uint32_t s = TextScale(w);
    const uint32_t left = Part(w, 80), right = w - left;
    // Whole character cells that fit between the margins: a width of 1200 gives 1008 / 12 = 84.
    const uint32_t columns = (right - left) / (6 * s);
    uint32_t y = Part(h, 60);
    DrawText(c, left, y, 2 * s, "SAMPLE TEXT PAGE", Rgb{20, 40, 140});
    y += 24 * s;

    const std::string paragraph =
        "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG. PACK MY BOX WITH FIVE DOZEN LIQUOR JUGS. "
        "0123456789 - SPHINX OF BLACK QUARTZ, JUDGE MY VOW: HOW VEXINGLY QUICK DAFT ZEBRAS JUMP.";
    // Repeats the paragraph until the limit; the inner loop tests it again so that a paragraph can
    // stop partway.
    while (y + 10 * s < Part(h, 750)) {
        std::string line;
        size_t pos = 0;
        while (pos < paragraph.size() && y + 10 * s < Part(h, 750)) {
            size_t end = paragraph.find(' ', pos);
            if (end == std::string::npos) end = paragraph.size();
            std::string word = paragraph.substr(pos, end - pos);
            // The 1 counts the joining space. A word longer than a line is still placed on an
            // empty line and clipped at the page edge, with no blank line before it.
            if (!line.empty() && line.size() + 1 + word.size() > columns) {
                DrawText(c, left, y, s, line, kBlack);
                y += 10 * s;
                line.clear();
            }
            line += (line.empty() ? "" : " ") + word;
            // Skips the space; after the last word this passes the end of the paragraph and stops
            // the loop.
            pos = end + 1;
        }
        // The loop draws a line only when the next word does not fit, so the last one is still
        // pending here.
        DrawText(c, left, y, s, line, kBlack);
        y += 20 * s;
    }
}

}  // namespace

// The size is checked before the canvas exists, so a refused call leaves *pixels untouched.
// Otherwise pixels must not be null.
int RenderPage(PageKind kind, uint32_t width, uint32_t height, std::vector<uint8_t>* pixels) {
    if (width == 0 || height == 0 || width > kMaxPageWidth || height > kMaxPageHeight) return 1;
    Canvas canvas(width, height, pixels);
    switch (kind) {
    case PageKind::kColorChart:
        DrawColorChart(canvas);
        break;
    case PageKind::kText:
        DrawTextPage(canvas);
        break;
    // Nothing to draw, as the Canvas constructor has already made the page white.
    case PageKind::kBlank:
        break;
    }
    return 0;
}

}  // namespace qdsample
