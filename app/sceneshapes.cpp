// The star prisms: two star-shaped prisms one after the other (a wobbling octagon, then a
// five-pointed star), each wiped in from the top by a sweeping cutting plane, bevelled in
// four pulses, and wiped out again, spinning about the vertical axis while their outlines
// breathe. Two captions come and go; after 25000 ms the closing scene takes over in the next
// pass.
#include <GL/gl.h>

#include "app/blockword.h"
#include "app/democlock.h"
#include "app/entry.h"
#include "app/scene.h"
#include "app/scenegeometry.h"
#include "app/scenes.h"
#include "geometry/mesh.h"
#include "geometry/simplifymesh.h"
#include "geometry/smoothmesh.h"
#include "geometry/splitmesh.h"
#include "osal/memory.h"
#include "render/camera.h"
#include "render/meshdraw.h"

static const u32 SECOND_WORD_FROM_MS = 12500;
static const u32 CAPTION_LIFE_MS = 4000;

static struct {
    u8 bStarted;
    u32 nStart;           // demo time of the first frame (ms)
    Blockword* pWord1;    // from the first frame
    Blockword* pWord2;    // from the first frame at or after 12500 ms that could make it
    STAR_OUTLINE outlines[STAR_ACT_COUNT];
} s_Shapes;

static const f32 SHAPES_AMBIENT[4] = {1, 0.9f, 0.8f, 1};

// The prism of act nAct at scene time e, wiped or bevelled, as a triangle mesh; null when
// out of memory.
static SIMPLEMESH* ActPrism(int nAct, u32 e) {
    COMPLEXMESH* pPrism;
    if (CreateStarPrism(&pPrism, &s_Shapes.outlines[nAct], nAct, e) != 0) return nullptr;

    COMPLEXMESH* pPiece = nullptr;
    u32 nResult;
    if (STAR_ACTS[nAct].treatment == STAR_BEVEL) {
        const f32 s = StarBevelInset(e);
        COMPLEXMESH* pM1;
        nResult = SmoothMesh(&pM1, pPrism, s, 1, 1);
        MemFree(pPrism);
        if (nResult == 0) {
            nResult = SmoothMesh(&pPiece, pM1, s / 3, 1, 1);
            MemFree(pM1);
        }
    } else {
        // The part in front of the sweeping plane is kept.
        const SPLITPLANE plane = StarWipePlane(nAct, e);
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

    const int nAct = StarActAt(e);
    SIMPLEMESH* pSimple = nAct >= 0 ? ActPrism(nAct, e) : nullptr;
    if (pSimple) {
        PlaceUnderRoot(pSimple, -7);
        RotateMeshNode(pSimple, 0.1f * (f32)e, 0, 1, 0);  // 100 degrees per second
        DrawRootNode();
        MemFree(pSimple);
    }
    if (s_Shapes.pWord1) BlockwordDraw(s_Shapes.pWord1);
    if (s_Shapes.pWord2) BlockwordDraw(s_Shapes.pWord2);

    if (e > STAR_SCENE_LAST_MS) {
        SceneShapes(true);
        g_pfnScene = SceneEnd;
    }
    return 0;
}
