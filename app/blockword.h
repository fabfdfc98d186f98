// Blockword: a caption drawn as a grid of little spinning blocks, one per cell of its word
// image, each scaled by its cell's level. Cell (x, y) is born 20 * (x + y) ms after the word's
// creation and lives nDuration ms: it flies in from vFlyOut along a curve through vFlyVia
// during its first second, stays at home, and flies back out during its last second. The word
// thus assembles from its top-left corner towards the bottom-right and leaves the same way.
#pragma once

#include "app/captions.h"
#include "geometry/mesh.h"
#include "osal/types.h"

// A named block "Blockword", owned by the scene that made it (freed with BlockwordFree).
struct Blockword {
    const GFXIMAGE* pWordImage;  // the word; not owned
    SIMPLEMESH* pBlock;          // one block, drawn once per living cell; owned
    VEC3 vPosition;              // centre of the word
    f32 fWidth;                  // from the first to the last column of block centres
    u32 nStartTime;              // demo time at creation (ms); lowered to now if ever later
    VEC3 vFlyOut;                // offset of a block from home at its birth and its death
    VEC3 vFlyVia;                // middle control point of the fly curve
    u8 bFinished;                // no cell was inside its life at the last draw
    u32 nDuration;               // life of one block in ms
};

// Makes a word for pImage (at least 2 cells wide and 2 high) centred at vPosition, fWidth
// wide, whose blocks fly in from vFlyOut via vFlyVia and live nDuration ms, starting now.
// The block is a box of 1.414 s x 1.414 s x 2 s, s = fWidth / (width - 1) the distance
// between neighbouring block centres. 0 with *ppOut set; 1 when out of memory, with nothing
// left allocated and *ppOut unchanged.
u32 BlockwordCreate(const GFXIMAGE* pImage, Blockword** ppOut, const VEC3 vPosition, f32 fWidth,
                    const VEC3 vFlyOut, const VEC3 vFlyVia, u32 nDuration);
// Draws every cell of pWord that is inside its life at the current demo time, lit, through
// g_RootNode, then all their shadows in one draw; sets bFinished when no cell is. An empty
// cell (level 0) lives too but would cover no pixel, so it is not drawn. Leaves lighting
// disabled and, when some inked cell lives, the shadow colour current. Returns 0.
u32 BlockwordDraw(Blockword* pWord);
// Frees *ppWord and its block and sets *ppWord to null; a null *ppWord is left alone.
void BlockwordFree(Blockword** ppWord);
