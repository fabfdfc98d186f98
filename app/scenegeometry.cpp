/*
 * Builds the meshes that the three mesh scenes draw, and the parameters for them at a scene time
 * e, without OpenGL. Square and star outlines come from CreateStarPolygon; each is extruded along
 * -z and then shifted back so that it is centred on z = 0. The sliced cube gets two SmoothMesh
 * passes and is then cut by four planes, which SlicePlanesAt turns with the column-major matrix
 * from TurnMatrix. Every inset, turn and plane depends on e alone, so any frame can be rebuilt in
 * any order.
 */
#include "app/scenegeometry.h"

#include <cmath>

#include "geometry/extrude.h"
#include "geometry/smoothmesh.h"
#include "osal/memory.h"

u32 CreateCentredSquarePrism(COMPLEXMESH** ppMesh, f32 fRadius, f32 fDepth, bool bSmoothCaps) {
    static const f32 U[3] = {0.707f, 0.707f, 0.0f};
    static const f32 V[3] = {0.707f, -0.707f, 0.0f};
    // Holds the MESHPOLY header plus four u32 corner entries, and the static_assert checks that it
    // adds up.
    u32 square[9];  // a MESHPOLY of 4 corners: MeshPolyBytes(4) bytes, 4-byte aligned
    static_assert(sizeof(square) == sizeof(MESHPOLY) + 4 * sizeof(u32));
    MESHPOLY* pSquare = (MESHPOLY*)square;
    VEC3 points[4];
    CreateStarPolygon(pSquare, 4, points, fRadius, fRadius, U, V);
    if (bSmoothCaps) pSquare->nFlags |= POLY_SMOOTH;
    else pSquare->nFlags &= ~POLY_SMOOTH;
    COMPLEXMESH* pMesh;
    // On failure this returns before *ppMesh is written.
    if (CreateExtrudedPolygon(&pMesh, pSquare, points, 0.0f, 0.0f, -fDepth, 0) != 0) return 1;
    // The extrusion spans z from 0 down to -fDepth, so this shift centres it; with depth 3 it
    // spans 1.5 to -1.5.
    TranslateVertices(pMesh->nVertices, pMesh->pVertices, 0.0f, 0.0f, fDepth / 2);
    *ppMesh = pMesh;
    return 0;
}

u32 CreateSceneCube(COMPLEXMESH** ppMesh, const SCENE_CUBE& cube) {
    return CreateCentredSquarePrism(ppMesh, cube.fRadius, cube.fDepth, cube.bSmoothCaps);
}

void TurnMatrix(f32 m[16], const SCENE_TURN& turn) {
    const f32 fLength = std::sqrt(turn.x * turn.x + turn.y * turn.y + turn.z * turn.z);
    const f32 x = turn.x / fLength, y = turn.y / fLength, z = turn.z / fLength;
    const f32 a = turn.fDegrees * (f32)(M_PI / 180.0);
    const f32 c = std::cos(a), s = std::sin(a), t = 1 - c;
    // Example: a turn of 90 degrees about z gives c = 0 and s = 1, so r[1] = 1 and r[4] = -1,
    // which maps +x onto +y.
    const f32 r[16] = {x * x * t + c,     y * x * t + z * s, x * z * t - y * s, 0,
                       x * y * t - z * s, y * y * t + c,     y * z * t + x * s, 0,
                       x * z * t + y * s, y * z * t - x * s, z * z * t + c,     0,
                       0,                 0,                 0,                 1};
    for (int i = 0; i < 16; i++) m[i] = r[i];
}

// ---- The bevelled cube ----

static f32 Clamp01(f32 x) { return x < 0 ? 0 : x > 1 ? 1 : x; }

CUBE_BEVELS BevelledCubeInsets(u32 e) {
    // Example: at e = 4250 the first inset is 0.15 * 750 / 1500 = 0.075 and the second is still 0;
    // from 8500 ms on they are 0.15 and 0.05.
    return {0.15f * Clamp01(((f32)e - 3500) / 1500), 0.05f * Clamp01(((f32)e - 7000) / 1500)};
}

// ---- The sliced cube ----

static const u32 TURN_FROM_MS = 3000;  // the cutting planes start to turn

// The cutting planes before the turn, in cutting order.
static const SPLITPLANE CUT_PLANES[4] = {
    {{0, 0.15f, 0}, {0, 1, 0}, {0, 0, 0}},
    {{0, 0.1f, 0}, {0, 1, 0}, {0, 0, 0}},
    {{0, -0.1f, 0}, {0, 1, 0}, {0, 0, 0}},
    {{0, -0.15f, 0}, {0, 1, 0}, {0, 0, 0}},
};

u32 RoundSlicedCube(COMPLEXMESH** ppRounded, const COMPLEXMESH* pSharp) {
    COMPLEXMESH* pM1;
    if (SmoothMesh(&pM1, pSharp, 0.2f, 1, 1) != 0) return 1;
    const u32 nResult = SmoothMesh(ppRounded, pM1, 0.0666667f, 1, 1);
    // The intermediate mesh is freed whether the second pass succeeds or not.
    MemFree(pM1);
    return nResult != 0 ? 1 : 0;
}

u32 CreateRoundedSlicedCube(COMPLEXMESH** ppRounded) {
    COMPLEXMESH* pSharp;
    if (CreateSceneCube(&pSharp, SLICED_CUBE) != 0) return 1;
    const u32 nResult = RoundSlicedCube(ppRounded, pSharp);
    MemFree(pSharp);
    return nResult;
}

SCENE_TURN SlicePlaneTurn(u32 e) {
    // The comparison keeps the u32 subtraction from wrapping before 3000 ms. Example: e = 5000
    // gives r = 2000 and a turn of 100 degrees.
    const f32 r = e > TURN_FROM_MS ? (f32)(e - TURN_FROM_MS) : 0;
    return {0.05f * r, 0.5f, 0.7f, 0.2f};
}

void SlicePlanes(const f32 m[16], SPLITPLANE planes[4]) {
    for (int i = 0; i < 4; i++) {
        planes[i] = CUT_PLANES[i];
        TransformPoint(m, planes[i].fPoint);
        TransformPoint(m, planes[i].fNormal);  // no translation: turned as a point
    }
}

void SlicePlanesAt(u32 e, SPLITPLANE planes[4]) {
    f32 m[16];
    TurnMatrix(m, SlicePlaneTurn(e));
    SlicePlanes(m, planes);
}

u32 CutIntoSlices(const COMPLEXMESH* pWhole, const SPLITPLANE planes[4], COMPLEXMESH* pSlices[5]) {
    const COMPLEXMESH* pRest = pWhole;
    for (int i = 0; i < 4; i++) {
        COMPLEXMESH* pBack = nullptr;
        const u32 nResult = SplitMesh(&pSlices[i], &pBack, pRest, planes[i], i == 0, i == 3);
        // pWhole itself is never freed; only the rests left by earlier cuts are.
        if (pRest != pWhole) MemFree((COMPLEXMESH*)pRest);
        if (nResult != 0) {
            for (int j = 0; j < i; j++) MemFree(pSlices[j]);
            return 1;
        }
        pRest = pBack;
    }
    // What lies behind the fourth plane becomes slice 4.
    pSlices[4] = (COMPLEXMESH*)pRest;
    return 0;
}

// ---- The star prisms ----

const STAR_ACT STAR_ACTS[STAR_ACT_COUNT] = {
    {500, 3500, 8, STAR_WIPE_IN},    {3500, 9500, 8, STAR_BEVEL},    {9500, 12500, 8, STAR_WIPE_OUT},
    {12500, 15500, 10, STAR_WIPE_IN}, {15500, 21500, 10, STAR_BEVEL}, {21500, 24500, 10, STAR_WIPE_OUT},
};

int StarActAt(u32 e) {
    for (int i = 0; i < (int)STAR_ACT_COUNT; i++)
        if (e >= STAR_ACTS[i].nFrom && e < STAR_ACTS[i].nTo) return i;
    return -1;
}

u32 CreateStarPrism(COMPLEXMESH** ppPrism, STAR_OUTLINE* pOutline, int nAct, u32 e) {
    MESHPOLY* pPoly = (MESHPOLY*)pOutline->poly;
    const f32 U[3] = {0, 1, 0}, V[3] = {1, 0, 0};
    // fEven swings between 4/3 and 8/3; on star B, fOdd swings between 0.8 and 1.6.
    const f32 fEven = 2 * (1 + std::sin((f32)e * 0.0016666667f) / 3);
    const f32 fOdd = STAR_ACTS[nAct].nCorners == 8 ? 2 * (1 + std::sin((f32)e * 0.0025f) / 3)
                                                   : 2 * (0.6f + 0.2f * std::sin((f32)e * 0.0025f));
    CreateStarPolygon(pPoly, STAR_ACTS[nAct].nCorners, pOutline->points, fEven, fOdd, U, V);
    pPoly->nFlags &= ~POLY_SMOOTH;
    COMPLEXMESH* pPrism;
    if (CreateExtrudedPolygon(&pPrism, pPoly, pOutline->points, 0, 0, -2, 0) != 0) return 1;
    // The prism spans z from 0 to -2, so this shift makes it span 1 to -1.
    TranslateVertices(pPrism->nVertices, pPrism->pVertices, 0, 0, 1);
    *ppPrism = pPrism;
    return 0;
}

f32 StarBevelInset(u32 e) {
    // The -pi/2 phase makes e = 3500 give sin = -1, an inset of 0 that is raised to 0.001; e =
    // 4250 gives the peak of 0.2.
    const f32 s = (f32)(0.1 * (std::sin(((f64)e - 3500) * 2 * M_PI / 1500 - M_PI / 2) + 1));
    return s < 0.001f ? 0.001f : s;
}

SPLITPLANE StarWipePlane(int nAct, u32 e) {
    // e must not be earlier than the act's nFrom, or the u32 difference wraps. Example: d = 0
    // gives y = 4, 1500 gives 0 and 3000 gives -4.
    const f32 d = (f32)(e - STAR_ACTS[nAct].nFrom);
    const f32 fNormalY = STAR_ACTS[nAct].treatment == STAR_WIPE_IN ? 1.0f : -1.0f;
    return {{0, (1500 - d) / 375, 0}, {0, fNormalY, 0}, {0, 0, 0}};
}
