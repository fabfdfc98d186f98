#include "app/blockword.h"

#include "render/gl.h"
#include <algorithm>

#include "app/democlock.h"
#include "app/scene.h"
#include "geometry/simplifymesh.h"
#include "osal/memory.h"
#include "render/camera.h"
#include "render/meshdraw.h"

// A cell is born this many ms after its left or upper neighbour.
static const u32 CELL_DELAY_MS = 20;
// Blocks fly in over the first and out over the last of their life, in ms.
static const f64 FLY_MS = 1000.0;
// Spin of a block about the x-y diagonal, in degrees per ms of its life.
static const f32 SPIN_DEGREES_PER_MS = 0.1f;

static void CopyVec(VEC3 out, const VEC3 in) {
    out[0] = in[0];
    out[1] = in[1];
    out[2] = in[2];
}

// The block: a square of half-diagonal s (corners at (+-0.707 s, +-0.707 s)) swept 2 s
// along -z and centred on the origin, as one triangle mesh.
static u32 BuildBlock(SIMPLEMESH** ppBlock, f32 s) {
    COMPLEXMESH* pBox = nullptr;
    if (CreateCentredSquarePrism(&pBox, s, 2.0f * s, false) != 0) return 1;
    SIMPLEMESH* pBlock = nullptr;
    u32 nResult = SimplifyMesh(&pBlock, pBox);
    MemFree(pBox);
    if (nResult != 0) return 1;
    ResetMeshNode(pBlock);
    *ppBlock = pBlock;
    return 0;
}

u32 BlockwordCreate(const GFXIMAGE* pImage, Blockword** ppOut, const VEC3 vPosition, f32 fWidth,
                    const VEC3 vFlyOut, const VEC3 vFlyVia, u32 nDuration) {
    // The cell spacing divides by width - 1 and height - 1.
    if (pImage->nWidth < 2 || pImage->nHeight < 2) return 1;
    Blockword* pWord = (Blockword*)MemAlloc(sizeof(Blockword), "Blockword");
    if (!pWord) return 1;
    pWord->pWordImage = pImage;
    pWord->pBlock = nullptr;
    CopyVec(pWord->vPosition, vPosition);
    pWord->fWidth = fWidth;
    pWord->nStartTime = GetDemoTime();
    CopyVec(pWord->vFlyOut, vFlyOut);
    CopyVec(pWord->vFlyVia, vFlyVia);
    pWord->bFinished = 0;
    pWord->nDuration = nDuration;

    const f32 s = fWidth / (f32)(pImage->nWidth - 1);
    if (BuildBlock(&pWord->pBlock, s) != 0) {
        MemFree(pWord);
        return 1;
    }
    *ppOut = pWord;
    return 0;
}

void BlockwordFree(Blockword** ppWord) {
    if (!*ppWord) return;
    MemFree((*ppWord)->pBlock);
    MemFree(*ppWord);
    *ppWord = nullptr;
}

// The block's offset from home at lt ms into a life of nDuration ms: vFlyOut at both ends,
// 0 while fully present (lt from 1000 to nDuration - 1000).
static void FlyOffset(const Blockword* pWord, u32 lt, VEC3 out) {
    f64 v = std::min(lt, pWord->nDuration - lt) / FLY_MS;
    v = std::clamp(v, 0.0, 1.0);
    f64 k;
    EaseCurve(&k, v, 2.0);
    const VEC3 curve[3] = {{0.0f, 0.0f, 0.0f},
                           {pWord->vFlyVia[0], pWord->vFlyVia[1], pWord->vFlyVia[2]},
                           {pWord->vFlyOut[0], pWord->vFlyOut[1], pWord->vFlyOut[2]}};
    EvalBezier(out, curve, 3, (f32)(1.0 - k));  // cannot fail for t in [0, 1]
}

u32 BlockwordDraw(Blockword* pWord) {
    const GFXIMAGE* pImage = pWord->pWordImage;
    const i32 w = pImage->nWidth, h = pImage->nHeight;
    const f32 hw = pWord->fWidth;
    const f32 hh = (f32)h * pWord->fWidth / (f32)w;  // the word's height: h of w parts of its width
    const u32 e = SceneTime(&pWord->nStartTime);
    pWord->bFinished = 1;

    SIMPLEMESH* pBlock = pWord->pBlock;
    SetRootNode(pBlock, 0.0f);
    glColor3f(0.7f, 0.7f, 1.0f);
    glEnable(GL_LIGHTING);
    // The blocks' shadows are drawn together after the last block: they all lie on the shadow
    // plane far behind the blocks, in one colour, so the picture is the one that drawing each
    // shadow after its block gives, and lighting is switched once a word instead of twice a cell.
    SHADOWBATCH shadows = {};
    for (i32 y = 0; y < h; y++) {
        for (i32 x = 0; x < w; x++) {
            const u32 nDelay = CELL_DELAY_MS * (u32)(x + y);
            if (e < nDelay || e - nDelay >= pWord->nDuration) continue;  // not yet born, or over
            pWord->bFinished = 0;
            const u8 nLevel = pImage->pPixels[y * pImage->nStride + x];
            // An empty cell lives on unseen: at scale 0 every corner of its block and of its
            // shadow would land on one point, which covers no pixel, so it is not drawn at all.
            if (nLevel == 0) continue;
            const u32 lt = e - nDelay;
            const f32 fLevel = nLevel / 255.0f;
            const f32 X = pWord->vPosition[0] + (f32)x * hw / (f32)(w - 1) - hw / 2;
            const f32 Y = pWord->vPosition[1] - (f32)y * hh / (f32)(h - 1) + hh / 2;
            const f32 Z = pWord->vPosition[2];
            VEC3 B;
            FlyOffset(pWord, lt, B);

            glLoadIdentity();
            glTranslatef(X + B[0], Y + B[1], Z + B[2]);
            glScalef(fLevel, fLevel, fLevel);
            glRotatef((f32)lt * SPIN_DEGREES_PER_MS, 0.707f, 0.707f, 0.0f);
            glGetFloatv(GL_MODELVIEW_MATRIX, pBlock->fMatrix);
            DrawMeshTreeBatched(&g_RootNode, &shadows);  // a shadow left out for want of memory is not drawn
        }
    }
    DrawShadowBatch(&shadows);
    glDisable(GL_LIGHTING);
    return 0;
}
