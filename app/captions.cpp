#include "app/captions.h"

#include <array>
#include <string_view>

// The font: lower-case letters on a grid of 9 rows, '#' ink. Rows 0-1 hold the ascenders,
// rows 2-6 the x-height (the baseline is under row 6), rows 7-8 the descenders. A glyph is as
// wide as its rows; letters stand one empty column apart.
namespace {

constexpr int FONT_ROWS = 9;

struct GLYPH {
    char c;
    std::string_view rows[FONT_ROWS];
};

// clang-format off
constexpr GLYPH FONT[] = {
    {' ', {"..", "..", "..", "..", "..", "..", "..", "..", ".."}},
    {'a', {"....", "....", ".##.", "...#", ".###", "#..#", ".###", "....", "...."}},
    {'b', {"#...", "#...", "###.", "#..#", "#..#", "#..#", "###.", "....", "...."}},
    {'c', {"....", "....", ".###", "#...", "#...", "#...", ".###", "....", "...."}},
    {'d', {"...#", "...#", ".###", "#..#", "#..#", "#..#", ".###", "....", "...."}},
    {'e', {"....", "....", ".##.", "#..#", "####", "#...", ".###", "....", "...."}},
    {'f', {".##", "#..", "###", "#..", "#..", "#..", "#..", "...", "..."}},
    {'g', {"....", "....", ".###", "#..#", "#..#", "#..#", ".###", "...#", "###."}},
    {'h', {"#...", "#...", "###.", "#..#", "#..#", "#..#", "#..#", "....", "...."}},
    {'i', {"#", ".", "#", "#", "#", "#", "#", ".", "."}},
    {'j', {".#", "..", ".#", ".#", ".#", ".#", ".#", ".#", "#."}},
    {'k', {"#...", "#...", "#..#", "#.#.", "##..", "#.#.", "#..#", "....", "...."}},
    {'l', {"#", "#", "#", "#", "#", "#", "#", ".", "."}},
    {'m', {".....", ".....", "####.", "#.#.#", "#.#.#", "#.#.#", "#.#.#", ".....", "....."}},
    {'n', {"....", "....", "###.", "#..#", "#..#", "#..#", "#..#", "....", "...."}},
    {'o', {"....", "....", ".##.", "#..#", "#..#", "#..#", ".##.", "....", "...."}},
    {'p', {"....", "....", "###.", "#..#", "#..#", "#..#", "###.", "#...", "#..."}},
    {'q', {"....", "....", ".###", "#..#", "#..#", "#..#", ".###", "...#", "...#"}},
    {'r', {"....", "....", "#.##", "##..", "#...", "#...", "#...", "....", "...."}},
    {'s', {"....", "....", ".###", "#...", ".##.", "...#", "###.", "....", "...."}},
    {'t', {"...", "#..", "###", "#..", "#..", "#..", ".##", "...", "..."}},
    {'u', {"....", "....", "#..#", "#..#", "#..#", "#..#", ".###", "....", "...."}},
    {'v', {".....", ".....", "#...#", "#...#", ".#.#.", ".#.#.", "..#..", ".....", "....."}},
    {'w', {".....", ".....", "#...#", "#...#", "#.#.#", "#.#.#", ".#.#.", ".....", "....."}},
    {'x', {"....", "....", "#..#", "#..#", ".##.", "#..#", "#..#", "....", "...."}},
    {'y', {"....", "....", "#..#", "#..#", "#..#", "#..#", ".###", "...#", "###."}},
    {'z', {"....", "....", "####", "...#", ".##.", "#...", "####", "....", "...."}},
};
// clang-format on

// Not a constant expression: a caption that uses a missing letter or does not fit its image
// fails to compile.
void CaptionDoesNotFit() {}

constexpr const GLYPH& FindGlyph(char c) {
    for (const GLYPH& g : FONT)
        if (g.c == c) return g;
    CaptionDoesNotFit();
    return FONT[0];
}

constexpr int GlyphWidth(char c) { return (int)FindGlyph(c).rows[0].size(); }

constexpr int TextWidth(std::string_view text) {
    int w = 0;
    for (char c : text) w += GlyphWidth(c) + 1;
    return text.empty() ? 0 : w - 1;
}

constexpr bool RowHasInk(std::string_view text, int r) {
    for (char c : text)
        if (FindGlyph(c).rows[r].find('#') != std::string_view::npos) return true;
    return false;
}

// Level of an ink cell by how many of its four corners stand out: a corner stands out when
// both cells beside it and the one across it are empty. Full ink is 255; each outstanding
// corner takes a share off, so stroke ends and lone dots are drawn as smaller blocks.
constexpr int LEVEL_PER_CORNER = 47;

// The text laid out in a W x H image, centred vertically by its inked rows and horizontally
// (or against the right edge when bRight), with soft levels on the outer corners of the strokes.
template <int W, int H>
constexpr std::array<u8, W * H> Caption(std::string_view text, bool bRight = false) {
    int nTop = 0, nBottom = FONT_ROWS - 1;
    while (nTop < FONT_ROWS && !RowHasInk(text, nTop)) nTop++;
    while (nBottom > nTop && !RowHasInk(text, nBottom)) nBottom--;
    const int nWidth = TextWidth(text), nHeight = nBottom - nTop + 1;
    if (nWidth > W || nHeight > H) CaptionDoesNotFit();
    const int x0 = bRight ? W - nWidth : (W - nWidth) / 2, y0 = (H - nHeight) / 2;

    std::array<bool, W * H> ink{};
    int x = x0;
    for (char c : text) {
        const GLYPH& g = FindGlyph(c);
        for (int r = nTop; r <= nBottom; r++)
            for (int i = 0; i < (int)g.rows[r].size(); i++)
                if (g.rows[r][i] == '#') ink[(y0 + r - nTop) * W + x + i] = true;
        x += GlyphWidth(c) + 1;
    }

    auto At = [&ink](int cx, int cy) { return cx >= 0 && cy >= 0 && cx < W && cy < H && ink[cy * W + cx]; };
    std::array<u8, W * H> cells{};
    for (int cy = 0; cy < H; cy++) {
        for (int cx = 0; cx < W; cx++) {
            if (!At(cx, cy)) continue;
            int nCorners = 0;
            for (int dy : {-1, 1})
                for (int dx : {-1, 1})
                    if (!At(cx + dx, cy) && !At(cx, cy + dy) && !At(cx + dx, cy + dy)) nCorners++;
            cells[cy * W + cx] = (u8)(255 - LEVEL_PER_CORNER * nCorners);
        }
    }
    return cells;
}

// The first opening caption stands at the lower left, its image reaching the left edge of the
// view: its text keeps to the right of the image.
constexpr auto INTRO_WORD_1 = Caption<80, 8>("welcome to zorbla", true);
constexpr auto INTRO_WORD_2 = Caption<64, 6>("now on screen");
constexpr auto CLOSING_WORDS = Caption<43, 7>("the end");
constexpr auto SHAPES_WORD_1 = Caption<68, 9>("wobbly octagon");
constexpr auto SHAPES_WORD_2 = Caption<80, 9>("a star is born");

}  // namespace

const GFXIMAGE g_IntroWord1 = {{3, 1}, 0, 80, 8, 80, INTRO_WORD_1.data()};
const GFXIMAGE g_IntroWord2 = {{3, 1}, 0, 64, 6, 64, INTRO_WORD_2.data()};
const GFXIMAGE g_ClosingWords = {{3, 1}, 0, 43, 7, 43, CLOSING_WORDS.data()};
const GFXIMAGE g_ShapesWord1 = {{3, 1}, 0, 68, 9, 68, SHAPES_WORD_1.data()};
const GFXIMAGE g_ShapesWord2 = {{3, 1}, 0, 80, 9, 80, SHAPES_WORD_2.data()};

u8 ImageCell(const GFXIMAGE* pImage, i32 x, i32 y) {
    if (x < 0 || y < 0 || x >= pImage->nWidth || y >= pImage->nHeight) return 0;
    return pImage->pPixels[y * pImage->nStride + x];
}
