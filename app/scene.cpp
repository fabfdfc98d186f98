/*
 * Builds the centred square prism used as a block or cube, and keeps the one global root node
 * through which meshes are drawn. SetRootNode hangs a single child under it with a z offset, and
 * DrawRootNode or a batched draw walks from there. Scene timing lowers a stored start time rather
 * than letting the elapsed time wrap.
 */
#include "app/scene.h"

#include "render/gl.h"
#include <cstring>

#include "app/democlock.h"
#include "geometry/extrude.h"
#include "osal/memory.h"
#include "render/camera.h"
#include "render/meshdraw.h"

SIMPLEMESH g_RootNode;

// U and V are the square's diagonals, so fRadius is its half-diagonal. Extruding by -fDepth and
// shifting by fDepth / 2 centres the prism on z = 0. An extrusion failure returns 1 with *ppMesh
// untouched.
u32 CreateCentredSquarePrism(COMPLEXMESH** ppMesh, f32 fRadius, f32 fDepth, bool bSmoothCaps) {
    static const f32 U[3] = {0.707f, 0.707f, 0.0f};
    static const f32 V[3] = {0.707f, -0.707f, 0.0f};
    u32 square[9];  // a MESHPOLY of 4 corners: MeshPolyBytes(4) bytes, 4-byte aligned
    static_assert(sizeof(square) == sizeof(MESHPOLY) + 4 * sizeof(u32));
    MESHPOLY* pSquare = (MESHPOLY*)square;
    VEC3 points[4];
    CreateStarPolygon(pSquare, 4, points, fRadius, fRadius, U, V);
    if (bSmoothCaps) pSquare->nFlags |= POLY_SMOOTH;
    else pSquare->nFlags &= ~POLY_SMOOTH;
    COMPLEXMESH* pMesh;
    if (CreateExtrudedPolygon(&pMesh, pSquare, points, 0.0f, 0.0f, -fDepth, 0) != 0) return 1;
    TranslateVertices(pMesh->nVertices, pMesh->pVertices, 0.0f, 0.0f, fDepth / 2);
    *ppMesh = pMesh;
    return 0;
}

void ResetMeshNode(SIMPLEMESH* pNode) {
    pNode->pFirstChild = nullptr;
    pNode->pNextSibling = nullptr;
    pNode->nFlags |= SIMPLEMESH_MATRIX;
    std::memcpy(pNode->fMatrix, g_IdentityMatrix, sizeof(pNode->fMatrix));
}

void SetRootNode(SIMPLEMESH* pChild, f32 fZ) {
    g_RootNode = SIMPLEMESH{};
    g_RootNode.pFirstChild = pChild;
    g_RootNode.nFlags = SIMPLEMESH_MATRIX;
    std::memcpy(g_RootNode.fMatrix, g_IdentityMatrix, sizeof(g_RootNode.fMatrix));
    g_RootNode.fMatrix[14] = fZ;  // column-major: the z translation
    SetMeshTreeDepths(&g_RootNode);
}

void PlaceUnderRoot(SIMPLEMESH* pMesh, f32 fZ) {
    ResetMeshNode(pMesh);
    SetRootNode(pMesh, fZ);
}

// For example, a start of 5000 read at 4200 becomes 4200 and yields 0, and a later 4300 yields
// 100.
u32 ElapsedSince(u32* pnStart, u32 nNow) {
    if (*pnStart > nNow) *pnStart = nNow;
    return nNow - *pnStart;
}

u32 SceneTime(u32* pnStart) { return ElapsedSince(pnStart, GetDemoTime()); }

// A failed first build is retried on every later call, but the start time set on the first call is
// kept.
u32 KeptCubeFrame(KEPTCUBE* pKept, f32 fRadius, f32 fDepth, bool bSmoothCaps) {
    if (!pKept->bStarted) {
        pKept->bStarted = 1;
        CreateCentredSquarePrism(&pKept->pCube, fRadius, fDepth, bSmoothCaps);
        pKept->nStart = GetDemoTime();
    } else if (!pKept->pCube) {
        CreateCentredSquarePrism(&pKept->pCube, fRadius, fDepth, bSmoothCaps);
    }
    return SceneTime(&pKept->nStart);
}

// Clearing bStarted makes the next KeptCubeFrame rebuild the cube and take a new start time.
void KeptCubeRelease(KEPTCUBE* pKept) {
    MemFree(pKept->pCube);
    pKept->pCube = nullptr;
    pKept->bStarted = 0;
}

void ClearScene(f32 r, f32 g, f32 b) {
    SetClearColor(r, g, b, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void DrawRootNode(void) {
    glEnable(GL_LIGHTING);
    DrawMeshTree(&g_RootNode);
    glDisable(GL_LIGHTING);
}
