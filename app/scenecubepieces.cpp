// The sliced cube: a cube with rounded edges, rebuilt from a sharp cube every frame, tumbles
// in front of the camera, cut by four parallel planes into five coloured slices. From 3000 ms
// the planes turn inside the cube; from 10000 ms only the two end slices are drawn; from
// 15000 ms they drop away; after 16000 ms the star prisms take over within the same frame.
#include "render/gl.h"
#include <cmath>

#include "app/democlock.h"
#include "app/entry.h"
#include "app/scene.h"
#include "app/scenes.h"
#include "geometry/mesh.h"
#include "geometry/simplifymesh.h"
#include "geometry/smoothmesh.h"
#include "geometry/splitmesh.h"
#include "osal/memory.h"
#include "render/camera.h"
#include "render/meshdraw.h"

static const u32 PIECES_HANDOVER_AFTER_MS = 16000;  // the frame at 16000 still draws
static const u32 TURN_FROM_MS = 3000;               // the cutting planes start to turn
static const u32 INNER_SLICES_UNTIL_MS = 10000;     // the inner slices are drawn before this
static const u32 FALL_FROM_MS = 15000;

// The cutting planes in mesh coordinates, in cutting order.
static const SPLITPLANE CUT_PLANES[4] = {
    {{0, 0.15f, 0}, {0, 1, 0}, {0, 0, 0}},
    {{0, 0.1f, 0}, {0, 1, 0}, {0, 0, 0}},
    {{0, -0.1f, 0}, {0, 1, 0}, {0, 0, 0}},
    {{0, -0.15f, 0}, {0, 1, 0}, {0, 0, 0}},
};
// Slice k, from the front side of the first plane downwards: cyan ends, white rings next to
// them, a black band in the middle.
static const f32 SLICE_COLOURS[5][4] = {
    {0, 1, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 1}, {1, 1, 1, 1}, {0, 1, 1, 1}};
// The end slices first, so that from 10000 ms drawing only the first two leaves the ends.
static const u8 DRAW_ORDER[5] = {0, 4, 1, 3, 2};

static KEPTCUBE s_Pieces;  // the sharp cube, kept until release

// The cube: a square with corners at (+-1, +-1, 0) and smooth caps, extruded 2 along -z with
// flat sides and centred on the origin.
static const f32 CUBE_RADIUS = 1.414f, CUBE_DEPTH = 2.0f;

// The five slices of the rounded cube cut by the planes turned for scene time e (0 when out
// of memory, with nothing left allocated). The two end slices are closed by covers.
static u32 CutSlices(u32 e, COMPLEXMESH* pSlices[5]) {
    COMPLEXMESH *pM1, *pM2;
    if (SmoothMesh(&pM1, s_Pieces.pCube, 0.2f, 1, 1) != 0) return 1;
    u32 nResult = SmoothMesh(&pM2, pM1, 0.0666667f, 1, 1);
    MemFree(pM1);
    if (nResult != 0) return 1;

    // The planes turn 50 degrees per second about (0.5, 0.7, 0.2); the matrix is worked out
    // on the modelview stack through a node used only for its matrix.
    SIMPLEMESH holder = {};
    holder.nFlags = SIMPLEMESH_MATRIX;
    for (int i = 0; i < 16; i++) holder.fMatrix[i] = g_IdentityMatrix[i];
    const f32 r = e > TURN_FROM_MS ? (f32)(e - TURN_FROM_MS) : 0;
    RotateMeshNode(&holder, 0.05f * r, 0.5f, 0.7f, 0.2f);
    glLoadIdentity();
    SPLITPLANE planes[4];
    for (int i = 0; i < 4; i++) {
        planes[i] = CUT_PLANES[i];
        TransformPoint(holder.fMatrix, planes[i].fPoint);
        TransformPoint(holder.fMatrix, planes[i].fNormal);  // no translation: turned as a point
    }

    // Each cut takes the next slice off the front of what is left.
    COMPLEXMESH* pRest = pM2;
    for (int i = 0; i < 4 && nResult == 0; i++) {
        COMPLEXMESH* pBack = nullptr;
        nResult = SplitMesh(&pSlices[i], &pBack, pRest, planes[i], i == 0, i == 3);
        MemFree(pRest);
        pRest = pBack;
        if (nResult != 0) {
            for (int j = 0; j < i; j++) MemFree(pSlices[j]);
        }
    }
    if (nResult == 0) pSlices[4] = pRest;
    return nResult;
}

// Draws slice k as the i-th of the drawing order (its node placed, turned and dropped for
// scene time e) and frees it. Skipped when out of memory.
static void DrawSlice(COMPLEXMESH* pSlice, u32 k, u32 i, u32 e) {
    SIMPLEMESH* pSimple;
    if (SimplifyMesh(&pSimple, pSlice) != 0) pSimple = nullptr;
    MemFree(pSlice);
    if (!pSimple) return;
    PlaceUnderRoot(pSimple, -7);
    if (e > FALL_FROM_MS) {
        const f32 x = (f32)(e - FALL_FROM_MS) / 300;
        TranslateMeshNode(pSimple, 0, (f32)-std::pow(x, 2.0), (f32)-std::pow(x, 0.5));
    }
    // Turned about z first, then y, then x, then dropped.
    RotateMeshNode(pSimple, (f32)e / 43, 1, 0, 0);
    RotateMeshNode(pSimple, (f32)e / 58 - 50, 0, 1, 0);
    RotateMeshNode(pSimple, (f32)e / 24, 0, 0, 1);
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, SLICE_COLOURS[k]);
    if (e < INNER_SLICES_UNTIL_MS || i < 2) {
        DrawRootNode();
    } else {
        glLoadIdentity();  // the node's matrix is still loaded; the next pass places its lights
    }
    MemFree(pSimple);
}

u32 SceneCubePieces(bool bRelease) {
    if (bRelease) {
        KeptCubeRelease(&s_Pieces);
        return 0;
    }
    const u32 e = KeptCubeFrame(&s_Pieces, CUBE_RADIUS, CUBE_DEPTH, true);

    ClearScene(0.3f, 0.1f, 0.2f);
    COMPLEXMESH* pSlices[5];
    if (s_Pieces.pCube && CutSlices(e, pSlices) == 0) {
        for (u32 i = 0; i < 5; i++) DrawSlice(pSlices[DRAW_ORDER[i]], DRAW_ORDER[i], i, e);
    }

    if (e > PIECES_HANDOVER_AFTER_MS) {
        SceneCubePieces(true);
        g_pfnScene = SceneShapes;
        SceneShapes(false);
    }
    return 0;
}
