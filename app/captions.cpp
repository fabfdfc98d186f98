#include "app/captions.h"

// Placeholder images of the right sizes; the lettering follows.
static const u8 s_Blank[80 * 9] = {};

const GFXIMAGE g_IntroWord1 = {{3, 1}, 0, 80, 8, 80, s_Blank};
const GFXIMAGE g_IntroWord2 = {{3, 1}, 0, 64, 6, 64, s_Blank};
const GFXIMAGE g_ClosingWords = {{3, 1}, 0, 43, 7, 43, s_Blank};
const GFXIMAGE g_ShapesWord1 = {{3, 1}, 0, 68, 9, 68, s_Blank};
const GFXIMAGE g_ShapesWord2 = {{3, 1}, 0, 80, 9, 80, s_Blank};

u8 ImageCell(const GFXIMAGE* pImage, i32 x, i32 y) {
    if (x < 0 || y < 0 || x >= pImage->nWidth || y >= pImage->nHeight) return 0;
    return pImage->pPixels[y * pImage->nStride + x];
}
