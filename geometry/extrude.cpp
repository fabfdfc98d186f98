// Prisms: star and regular outlines, and their extrusion into closed polygon meshes.
#include "geometry/extrude.h"

#include <cmath>

#include "osal/memory.h"

u32 CreateStarPolygon(MESHPOLY* pPoly, u32 n, VEC3* pPoints, f32 rEven, f32 rOdd,
                      const f32 U[3], const f32 V[3]) {
    // Normal V x U: the points start on U and turn towards V, clockwise round it. A degenerate
    // pair leaves the unscaled cross product.
    static const f32 ORIGIN[3] = {0, 0, 0};
    TriangleNormal(pPoly->fNormal, ORIGIN, U, V);
    pPoly->nFlags = 0;
    pPoly->nIndices = n;
    for (u32 i = 0; i < n; i++) {
        f64 a = (f64)i * 2.0 * M_PI / (f64)n;
        f32 c = (f32)std::cos(a), s = (f32)std::sin(a);
        f32 r = (i & 1) ? rOdd : rEven;
        for (u32 k = 0; k < 3; k++) pPoints[i][k] = r * (U[k] * c + V[k] * s);
        pPoly->nIndex[i] = i;
    }
    return 0;
}

static void SetPoly(MESHPOLY* pPoly, const f32 fNormal[3], u32 nFlags, u32 nIndices) {
    pPoly->fNormal[0] = fNormal[0];
    pPoly->fNormal[1] = fNormal[1];
    pPoly->fNormal[2] = fNormal[2];
    pPoly->nFlags = nFlags;
    pPoly->nIndices = nIndices;
}

u32 CreateExtrudedPolygon(COMPLEXMESH** ppMesh, const MESHPOLY* pOutline, const VEC3* pPoints,
                          f32 dx, f32 dy, f32 dz, u8 nSmooth) {
    const u32 n = pOutline->nIndices;

    // 1. One block: the record, 2n vertices, n side quads, two caps of n corners.
    u64 nBytes = sizeof(COMPLEXMESH) + 2ull * n * sizeof(VEC3) + (u64)n * MeshPolyBytes(4) +
                 2ull * ((u64)sizeof(MESHPOLY) + 4ull * n);
    if (nBytes > 0xFFFFFFFFu) return 1;
    COMPLEXMESH* pMesh = (COMPLEXMESH*)MemAlloc((u32)nBytes, "Complex mesh: extruded polygon");
    if (!pMesh) return 1;
    pMesh->pVertices = (VEC3*)(pMesh + 1);
    pMesh->nVertices = 2 * n;
    pMesh->pPolys = (MESHPOLY*)(pMesh->pVertices + 2 * n);
    pMesh->nPolys = n + 2;

    // 2. Bottom vertex i from the outline, top vertex n + i moved by d.
    VEC3* pV = pMesh->pVertices;
    for (u32 i = 0; i < n; i++) {
        const f32* p = pPoints[pOutline->nIndex[i]];
        pV[i][0] = p[0];
        pV[i][1] = p[1];
        pV[i][2] = p[2];
        pV[n + i][0] = p[0] + dx;
        pV[n + i][1] = p[1] + dy;
        pV[n + i][2] = p[2] + dz;
    }

    // 3. Side quads in edge order; normal (bottom j - bottom i) x d.
    MESHPOLY* pPoly = pMesh->pPolys;
    for (u32 i = 0; i < n; i++, pPoly = NextMeshPoly(pPoly)) {
        u32 j = (i + 1) % n;
        f32 fNormal[3];
        TriangleNormal(fNormal, pV[i], pV[n + i], pV[j]);
        SetPoly(pPoly, fNormal, nSmooth & POLY_SMOOTH, 4);
        pPoly->nIndex[0] = j;
        pPoly->nIndex[1] = i;
        pPoly->nIndex[2] = n + i;
        pPoly->nIndex[3] = n + j;
    }

    // 4. Bottom cap: the outline itself over the bottom vertices.
    SetPoly(pPoly, pOutline->fNormal, pOutline->nFlags, n);
    for (u32 k = 0; k < n; k++) pPoly->nIndex[k] = k;
    pPoly = NextMeshPoly(pPoly);

    // 5. Top cap: reversed, with the negated normal, so it too runs clockwise round it.
    const f32 fFlipped[3] = {-pOutline->fNormal[0], -pOutline->fNormal[1], -pOutline->fNormal[2]};
    SetPoly(pPoly, fFlipped, pOutline->nFlags, n);
    for (u32 k = 0; k < n; k++) pPoly->nIndex[k] = 2 * n - 1 - k;

    *ppMesh = pMesh;
    return 0;
}
