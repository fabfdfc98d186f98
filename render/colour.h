// Colour tables: byte arithmetic through three lookup tables built once at start-up, and the
// conversions between RGB bytes and packed hue-saturation-value words that use them.
//
// Hues run from 0 to 1535 in six sectors of 256 steps: 0 red, 256 yellow, 512 green, 768 cyan,
// 1024 blue, 1280 magenta. Packed words (u32):
//   RGB: bits 0-7 red, 8-15 green, 16-23 blue; bits 24-31 ignored.
//   HSV: bits 0-15 hue (0..1535), bits 16-23 saturation, bits 24-31 value.
#pragma once

#include "osal/types.h"

// The hue ramps (2560 bytes, "color/CreateHueTable"): for hue h the channel shapes are
// R = table[h + 1024], G = table[h + 512], B = table[h].
extern u8* g_pHueTable;
// MUL[a][b] = byte a * 256 + b = floor(a * b / 255) (65536 bytes, "GFXLUT Table").
extern u8* g_pMulTable;
// DIV[a][b] = byte a * 256 + b = min(255, floor(255 a / b)); DIV[a][0] = 255 for a >= 1;
// DIV[0][0] = 0 (65536 bytes, "GFXLUT Table").
extern u8* g_pDivTable;

// Once per process: builds the three tables and registers GfxTablesFree to run at exit.
// 0 on success (and at once when already built); 1 when a table cannot be had, with
// nothing left built, so that a later call tries again.
u32 GfxTablesInit(void);
// Releases the three tables; GfxTablesInit may build them again.
void GfxTablesFree(void);
// Allocates and fills g_pHueTable. 0, or 1 when the block cannot be had.
u32 CreateHueTable(void);
// The reference-counted multiplication / division table: the table, or null (count
// unchanged) when it cannot be had or already has 255 users.
u8* GfxLutMulAcquire(void);
u8* GfxLutDivAcquire(void);
// Drops one reference and frees the table with the last one. 1 when the count was already
// 0, else 0.
u32 GfxLutMulRelease(void);
u32 GfxLutDivRelease(void);

// Writes the R, G, B bytes of a packed HSV word to pRgb[0..2]. The hue is taken modulo 1536.
// Needs the tables. Returns 0.
u32 HsvToRgb(u8* pRgb, u32 nHsv);
// Converts a packed RGB word into *pHsv: saturation and value always; the hue only for a
// colour that is not grey (for grey, bits 0-15 of *pHsv keep what they held). Returns 0.
u32 RgbToHsv(u32* pHsv, u32 nRgb);
