// The star prisms: two star-shaped prisms one after the other (a wobbling octagon, then a
// five-pointed star), each wiped in from the top by a sweeping cutting plane, bevelled in
// four pulses, and wiped out again, spinning about the vertical axis while their outlines
// breathe. Two captions come and go; after 25000 ms the closing scene takes over in the next
// pass.
#include "render/gl.h"
#include <cmath>

#include "app/blockword.h"
#include "app/democlock.h"
#include "app/entry.h"
#include "app/scene.h"
#include "app/scenes.h"
#include "geometry/extrude.h"
#include "geometry/mesh.h"
#include "geometry/simplifymesh.h"
#include "geometry/smoothmesh.h"
#include "geometry/splitmesh.h"
#include "osal/memory.h"
#include "render/camera.h"
#include "render/meshdraw.h"

static const u32 SHAPES_HANDOVER_AFTER_MS = 25000;  // the frame at 25000 still draws
static const u32 SECOND_WORD_FROM_MS = 12500;
static const u32 CAPTION_LIFE_MS = 4000;
static const u32 MAX_CORNERS = 10;

enum ACT_TREATMENT { ACT_WIPE_IN, ACT_BEVEL, ACT_WIPE_OUT };

// The six acts: [nFrom, nTo) in scene time, the star and what is done to it.
static const struct {
    u32 nFrom, nTo;
    u32 nCorners;  // 8: star A, 10: star B
    ACT_TREATMENT treatment;
} ACTS[6] = {
    {500, 3500, 8, ACT_WIPE_IN},    {3500, 9500, 8, ACT_BEVEL},    {9500, 12500, 8, ACT_WIPE_OUT},
    {12500, 15500, 10, ACT_WIPE_IN}, {15500, 21500, 10, ACT_BEVEL}, {21500, 24500, 10, ACT_WIPE_OUT},
};

// One outline record per act, each rebuilt in every frame of its act.
struct STAR_OUTLINE {
    alignas(4) u8 poly[sizeof(MESHPOLY) + MAX_CORNERS * sizeof(u32)];
    VEC3 points[MAX_CORNERS];
};

static struct {
    u8 bStarted;
    u32 nStart;           // demo time of the first frame (ms)
    Blockword* pWord1;    // from the first frame
    Blockword* pWord2;    // from the first frame at or after 12500 ms that could make it
    STAR_OUTLINE outlines[6];
} s_Shapes;

static const f32 SHAPES_AMBIENT[4] = {1, 0.9f, 0.8f, 1};

// The act running at scene time e, or -1 between acts.
static int ActAt(u32 e) {
    for (int i = 0; i < 6; i++)
        if (e >= ACTS[i].nFrom && e < ACTS[i].nTo) return i;
    return -1;
}

// The star of an act at scene time e, corner 0 at the top, corners clockwise as the viewer
// sees them, flat: even corners breathe about radius 2, odd ones about 2 (star A) or 1.2
// (star B).
static MESHPOLY* StarOutline(int nAct, u32 e) {
    STAR_OUTLINE* pOutline = &s_Shapes.outlines[nAct];
    MESHPOLY* pPoly = (MESHPOLY*)pOutline->poly;
    const f32 U[3] = {0, 1, 0}, V[3] = {1, 0, 0};
    const f32 fEven = 2 * (1 + std::sin((f32)e * 0.0016666667f) / 3);
    const f32 fOdd = ACTS[nAct].nCorners == 8 ? 2 * (1 + std::sin((f32)e * 0.0025f) / 3)
                                              : 2 * (0.6f + 0.2f * std::sin((f32)e * 0.0025f));
    CreateStarPolygon(pPoly, ACTS[nAct].nCorners, pOutline->points, fEven, fOdd, U, V);
    pPoly->nFlags &= ~POLY_SMOOTH;
    return pPoly;
}

// The bevel inset of the bevel acts: pulses from 0.001 up to 0.2 and back every 1500 ms.
static f32 BevelSize(u32 e) {
    const f32 s = (f32)(0.1 * (std::sin(((f64)e - 3500) * 2 * M_PI / 1500 - M_PI / 2) + 1));
    return s < 0.001f ? 0.001f : s;
}

// The prism of act nAct at scene time e, wiped or bevelled, as a triangle mesh; null when
// out of memory.
static SIMPLEMESH* ActPrism(int nAct, u32 e) {
    MESHPOLY* pOutline = StarOutline(nAct, e);
    COMPLEXMESH* pPrism;
    if (CreateExtrudedPolygon(&pPrism, pOutline, s_Shapes.outlines[nAct].points, 0, 0, -2, 0) != 0)
        return nullptr;
    TranslateVertices(pPrism->nVertices, pPrism->pVertices, 0, 0, 1);

    COMPLEXMESH* pPiece = nullptr;
    u32 nResult;
    if (ACTS[nAct].treatment == ACT_BEVEL) {
        const f32 s = BevelSize(e);
        COMPLEXMESH* pM1;
        nResult = SmoothMesh(&pM1, pPrism, s, 1, 1);
        MemFree(pPrism);
        if (nResult == 0) {
            nResult = SmoothMesh(&pPiece, pM1, s / 3, 1, 1);
            MemFree(pM1);
        }
    } else {
        // A horizontal plane sweeps down from y = 4 to -4; the part above it is kept while
        // wiping in, the part below it while wiping out.
        const f32 d = (f32)(e - ACTS[nAct].nFrom);
        const f32 fNormalY = ACTS[nAct].treatment == ACT_WIPE_IN ? 1.0f : -1.0f;
        const SPLITPLANE plane = {{0, (1500 - d) / 375, 0}, {0, fNormalY, 0}, {0, 0, 0}};
        nResult = SplitMesh(&pPiece, nullptr, pPrism, plane, 1, 1);
        MemFree(pPrism);
    }
    if (nResult != 0) return nullptr;
    SIMPLEMESH* pSimple;
    nResult = SimplifyMesh(&pSimple, pPiece);
    MemFree(pPiece);
    return nResult == 0 ? pSimple : nullptr;
}

static const VEC3 WORD1_POSITION = {0.66f, -1.0f, -3.0f};
static const VEC3 WORD1_FLY_OUT = {-0.5f, 0.4f, 2.0f};
static const VEC3 WORD1_FLY_VIA = {-0.3f, 0.4f, 1.0f};
static const VEC3 WORD2_POSITION = {-0.66f, 1.0f, -3.0f};
static const VEC3 WORD2_FLY_OUT = {0.5f, -0.4f, 2.0f};
static const VEC3 WORD2_FLY_VIA = {0.3f, -0.4f, 1.0f};
static const f32 CAPTION_WIDTH = 2.0f;

u32 SceneShapes(bool bRelease) {
    if (bRelease) {
        BlockwordFree(&s_Shapes.pWord1);
        BlockwordFree(&s_Shapes.pWord2);
        s_Shapes.bStarted = 0;  // a scene called again after its release starts afresh
        return 0;
    }
    if (!s_Shapes.bStarted) {
        BlockwordCreate(&g_ShapesWord1, &s_Shapes.pWord1, WORD1_POSITION, CAPTION_WIDTH, WORD1_FLY_OUT,
                        WORD1_FLY_VIA, CAPTION_LIFE_MS);
        s_Shapes.bStarted = 1;
        // Stays for the rest of this scene and is inherited by the next.
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, SHAPES_AMBIENT);
        s_Shapes.nStart = GetDemoTime();
    }
    const u32 e = SceneTime(&s_Shapes.nStart);

    ClearScene(0.1f, 0.5f, 0.3f);
    if (e >= SECOND_WORD_FROM_MS && !s_Shapes.pWord2)  // retried every frame until it exists
        BlockwordCreate(&g_ShapesWord2, &s_Shapes.pWord2, WORD2_POSITION, CAPTION_WIDTH, WORD2_FLY_OUT,
                        WORD2_FLY_VIA, CAPTION_LIFE_MS);

    const int nAct = ActAt(e);
    SIMPLEMESH* pSimple = nAct >= 0 ? ActPrism(nAct, e) : nullptr;
    if (pSimple) {
        PlaceUnderRoot(pSimple, -7);
        RotateMeshNode(pSimple, 0.1f * (f32)e, 0, 1, 0);  // 100 degrees per second
        DrawRootNode();
        MemFree(pSimple);
    }
    if (s_Shapes.pWord1) BlockwordDraw(s_Shapes.pWord1);
    if (s_Shapes.pWord2) BlockwordDraw(s_Shapes.pWord2);

    if (e > SHAPES_HANDOVER_AFTER_MS) {
        SceneShapes(true);
        g_pfnScene = SceneEnd;
    }
    return 0;
}
