// The caption images: short lines of lower-case text in a small block font, as grey-level
// cell images that a Blockword draws one block per cell. Letter edges carry intermediate
// levels (rounded outer corners, filled inner corners), so blocks there are drawn smaller.
// The images are constant data, made when the program is compiled.
#pragma once

#include "osal/types.h"

// A word image: nHeight rows of nWidth cells, top row first, row r at pPixels + r * nStride.
// Each cell is a level from 0 (empty) to 255 (full).
struct GFXIMAGE {
    u8 nFormat[2];    // 3, 1 in every image; not read
    u32 nReserved;    // 0; not read
    i16 nWidth;       // cells per row
    i16 nHeight;      // rows
    i32 nStride;      // bytes from one row to the next (nWidth in every image)
    const u8* pPixels;
};

extern const GFXIMAGE g_IntroWord1;    // 80 x 8, the opening caption
extern const GFXIMAGE g_IntroWord2;    // 64 x 6, the second opening caption
extern const GFXIMAGE g_ClosingWords;  // 43 x 7, says the end
extern const GFXIMAGE g_ShapesWord1;   // 68 x 9, with the first star
extern const GFXIMAGE g_ShapesWord2;   // 80 x 9, with the second star

// The level of cell (x, y) of pImage; 0 outside the image.
u8 ImageCell(const GFXIMAGE* pImage, i32 x, i32 y);
