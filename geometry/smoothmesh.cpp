// SmoothMesh: inset faces, edge quads and corner polygons over per-corner vertex copies.
// Neighbours are found through per-vertex ownership lists (the polygons that use each
// vertex, in increasing order) rather than an edge map; corner links then lead round each
// vertex from one polygon's corner to the next polygon's, and closed rings of links become
// the corner polygons.
#include "geometry/smoothmesh.h"

#include <cstring>

#include "geometry/darray.h"
#include "osal/memory.h"

// ============================================================================================
// InsetPoly
// ============================================================================================

void InsetPoly(const MESHPOLY* pPoly, VEC3* pVertices, f32 fInset) {
    const u32 n = pPoly->nIndices;
    if (n == 0 || n > MESHPOLY_MAX_CORNERS) return;
    const u32* pIdx = pPoly->nIndex;
    const f32* N = pPoly->fNormal;

    // 1. Edge k runs from P_k to P_k+1; its line is shifted by fInset along e_k x N, which
    //    points into a polygon that runs clockwise round N.
    VEC3 linePoint[MESHPOLY_MAX_CORNERS];
    VEC3 lineDir[MESHPOLY_MAX_CORNERS];
    for (u32 k = 0; k < n; k++) {
        const f32* P = pVertices[pIdx[k]];
        const f32* Pn = pVertices[pIdx[(k + 1) % n]];
        f32* e = lineDir[k];
        for (u32 i = 0; i < 3; i++) e[i] = Pn[i] - P[i];
        f32 o[3] = {e[1] * N[2] - e[2] * N[1], e[2] * N[0] - e[0] * N[2], e[0] * N[1] - e[1] * N[0]};
        NormalizeVector(o, fInset);  // a degenerate edge keeps its (near-zero) offset
        for (u32 i = 0; i < 3; i++) linePoint[k][i] = P[i] + o[i];
    }

    // 2. Edge k survives when its shifted line meets the previous shifted line before the next
    //    one; its new start point is the meeting point with the previous line.
    VEC3 start[MESHPOLY_MAX_CORNERS];
    bool bSurvives[MESHPOLY_MAX_CORNERS];
    bool bAnySurvives = false;
    for (u32 k = 0; k < n; k++) {
        u32 kPrev = (k + n - 1) % n, kNext = (k + 1) % n;
        f32 sPrev, sNext;
        ClosestLineParam(&sPrev, linePoint[k], lineDir[k], linePoint[kPrev], lineDir[kPrev]);
        ClosestLineParam(&sNext, linePoint[k], lineDir[k], linePoint[kNext], lineDir[kNext]);
        bSurvives[k] = sPrev < sNext;
        if (!bSurvives[k]) continue;
        bAnySurvives = true;
        for (u32 i = 0; i < 3; i++) start[k][i] = linePoint[k][i] + sPrev * lineDir[k][i];
    }

    // 3. Placing, computed from the positions before the move (4), then written.
    VEC3 moved[MESHPOLY_MAX_CORNERS];
    if (!bAnySurvives) {
        f32 c[3] = {0, 0, 0};
        for (u32 k = 0; k < n; k++)
            for (u32 i = 0; i < 3; i++) c[i] += pVertices[pIdx[k]][i];
        for (u32 k = 0; k < n; k++)
            for (u32 i = 0; i < 3; i++) moved[k][i] = c[i] / (f32)n;
    } else {
        // A corner of a collapsed edge takes the start of the next surviving edge.
        for (u32 k = 0; k < n; k++) {
            u32 j = k;
            while (!bSurvives[j]) j = (j + 1) % n;
            memcpy(moved[k], start[j], sizeof(VEC3));
        }
    }
    for (u32 k = 0; k < n; k++) memcpy(pVertices[pIdx[k]], moved[k], sizeof(VEC3));
}

// ============================================================================================
// SmoothMesh
// ============================================================================================

// Working storage of one call.
struct SMOOTHWORK {
    const COMPLEXMESH* pInput;
    u32 nCorners;  // c: corners over all input polygons

    // "SmoothMesh::ppVertexOwnershipIndex": four tables in one block, pointers first.
    void* pIndexBlock;
    MESHPOLY** ppNewPolys;           // nP: the shrunk copies of the input polygons
    const MESHPOLY** ppInputPolys;   // nP: the input polygons (records can only be walked)
    u32** ppVertexOwnershipIndex;    // nV: each vertex's list in pVertexOwnership
    u32* pOwnerCount;                // nV: polygons (uses) per vertex

    u32* pVertexOwnership;  // c: for each vertex in order, the polygons that use it
    VEC3* pNewVertices;     // c corner positions, followed by the c corner links
    u32* pCornerLink;       // c: the corner of the next polygon round the same vertex, or c
    DArray polys;           // the output polygons in order (variable size)
};

static void FreeWork(SMOOTHWORK* pWork) {
    DArrayFree(&pWork->polys);
    MemFree(pWork->pNewVertices);
    MemFree(pWork->pVertexOwnership);
    MemFree(pWork->pIndexBlock);
}

// Appends a polygon record of nIndices corners with the given normal and flags; its indices
// are left for the caller. Null when out of memory.
static MESHPOLY* AppendPoly(DArray* pPolys, const f32 normal[3], u32 nFlags, u32 nIndices) {
    u32 nSize = MeshPolyBytes(nIndices);
    void* pElement;
    if (DArrayGet(pPolys, pPolys->nCount, &nSize, &pElement)) return nullptr;
    MESHPOLY* pPoly = (MESHPOLY*)pElement;
    memcpy(pPoly->fNormal, normal, sizeof pPoly->fNormal);
    pPoly->nFlags = nFlags;
    pPoly->nIndices = nIndices;
    return pPoly;
}

// 2. Ownership: the index block, the owner counts and lists, and the input-polygon table.
// Also validates the input (corner counts and vertex indices).
static u32 BuildOwnership(SMOOTHWORK* pWork) {
    const COMPLEXMESH* pIn = pWork->pInput;
    const u32 nV = pIn->nVertices, nP = pIn->nPolys;
    u64 nBytes = (u64)nP * 2 * sizeof(void*) + (u64)nV * (sizeof(u32*) + sizeof(u32));
    if (nBytes > 0xFFFFFFFFu) return 1;
    pWork->pIndexBlock = MemAlloc((u32)nBytes, "SmoothMesh::ppVertexOwnershipIndex");
    if (!pWork->pIndexBlock) return 1;
    pWork->ppNewPolys = (MESHPOLY**)pWork->pIndexBlock;
    pWork->ppInputPolys = (const MESHPOLY**)(pWork->ppNewPolys + nP);
    pWork->ppVertexOwnershipIndex = (u32**)(pWork->ppInputPolys + nP);
    pWork->pOwnerCount = (u32*)(pWork->ppVertexOwnershipIndex + nV);

    u32* pCount = pWork->pOwnerCount;
    memset(pCount, 0, (size_t)nV * sizeof(u32));
    u64 nCorners = 0;
    const MESHPOLY* pPoly = pIn->pPolys;
    for (u32 p = 0; p < nP; p++, pPoly = NextMeshPoly(pPoly)) {
        if (pPoly->nIndices > MESHPOLY_MAX_CORNERS) return 1;
        for (u32 k = 0; k < pPoly->nIndices; k++) {
            if (pPoly->nIndex[k] >= nV) return 1;
            pCount[pPoly->nIndex[k]]++;
        }
        nCorners += pPoly->nIndices;
        pWork->ppInputPolys[p] = pPoly;
    }
    // Positions and links of every corner must fit one block size.
    if (nCorners * (sizeof(VEC3) + sizeof(u32)) > 0xFFFFFFFFu) return 1;
    pWork->nCorners = (u32)nCorners;

    pWork->pVertexOwnership = (u32*)MemAlloc(pWork->nCorners * (u32)sizeof(u32), "SmoothMesh::pVertexOwnership");
    if (!pWork->pVertexOwnership) return 1;
    u32* pList = pWork->pVertexOwnership;
    for (u32 v = 0; v < nV; v++) {
        pWork->ppVertexOwnershipIndex[v] = pList;
        pList += pCount[v];
    }
    memset(pCount, 0, (size_t)nV * sizeof(u32));
    for (u32 p = 0; p < nP; p++) {
        const MESHPOLY* pIn1 = pWork->ppInputPolys[p];
        for (u32 k = 0; k < pIn1->nIndices; k++) {
            u32 v = pIn1->nIndex[k];
            pWork->ppVertexOwnershipIndex[v][pCount[v]++] = p;
        }
    }
    return 0;
}

// 3. Corner copies and the shrunk faces, in input order.
static u32 BuildInsetFaces(SMOOTHWORK* pWork, f32 fInset) {
    const u32 c = pWork->nCorners;
    pWork->pNewVertices = (VEC3*)MemAlloc(c * (u32)(sizeof(VEC3) + sizeof(u32)), "SmoothMesh::pNewVertices");
    if (!pWork->pNewVertices) return 1;
    pWork->pCornerLink = (u32*)(pWork->pNewVertices + c);
    for (u32 i = 0; i < c; i++) pWork->pCornerLink[i] = c;

    u32 nCorner = 0;
    for (u32 p = 0; p < pWork->pInput->nPolys; p++) {
        const MESHPOLY* pIn = pWork->ppInputPolys[p];
        MESHPOLY* pNew = AppendPoly(&pWork->polys, pIn->fNormal, pIn->nFlags, pIn->nIndices);
        if (!pNew) return 1;
        for (u32 k = 0; k < pIn->nIndices; k++, nCorner++) {
            memcpy(pWork->pNewVertices[nCorner], pWork->pInput->pVertices[pIn->nIndex[k]], sizeof(VEC3));
            pNew->nIndex[k] = nCorner;
        }
        pWork->ppNewPolys[p] = pNew;
        InsetPoly(pNew, pWork->pNewVertices, fInset);
    }
    return 0;
}

// The first polygon after p that uses both a and b, or p itself when there is none.
static u32 FindNeighbour(const SMOOTHWORK* pWork, u32 p, u32 a, u32 b) {
    const u32* pListA = pWork->ppVertexOwnershipIndex[a];
    const u32* pListB = pWork->ppVertexOwnershipIndex[b];
    const u32 nA = pWork->pOwnerCount[a], nB = pWork->pOwnerCount[b];
    for (u32 i = 0; i < nA; i++) {
        if (pListA[i] <= p) continue;
        for (u32 j = 0; j < nB; j++)
            if (pListB[j] == pListA[i]) return pListA[i];
    }
    return p;
}

// 4. Edge quads, one per edge a -> b of polygon p whose neighbour q > p walks it b -> a.
// Input polygons that share an edge share its vertex indices, so the corners are matched by
// index (the same outcome as matching their positions).
static u32 BuildEdgeQuads(SMOOTHWORK* pWork, u8 nEdgeSmooth) {
    for (u32 p = 0; p < pWork->pInput->nPolys; p++) {
        const MESHPOLY* pP = pWork->ppInputPolys[p];
        const u32 n = pP->nIndices;
        for (u32 k = 0; k < n; k++) {
            u32 k1 = (k + 1) % n;
            u32 a = pP->nIndex[k], b = pP->nIndex[k1];
            u32 q = FindNeighbour(pWork, p, a, b);
            if (q == p) continue;
            const MESHPOLY* pQ = pWork->ppInputPolys[q];
            const u32 nQ = pQ->nIndices;
            u32 m = 0;
            while (m < nQ && !(pQ->nIndex[m] == b && pQ->nIndex[(m + 1) % nQ] == a)) m++;
            if (m == nQ) continue;
            u32 m1 = (m + 1) % nQ;

            const MESHPOLY* pNewP = pWork->ppNewPolys[p];
            const MESHPOLY* pNewQ = pWork->ppNewPolys[q];
            // The average of two unit normals, deliberately not rescaled.
            f32 normal[3];
            for (u32 i = 0; i < 3; i++) normal[i] = (pP->fNormal[i] + pQ->fNormal[i]) * 0.5f;
            MESHPOLY* pQuad = AppendPoly(&pWork->polys, normal, nEdgeSmooth & POLY_SMOOTH, 4);
            if (!pQuad) return 1;
            pQuad->nIndex[0] = pNewP->nIndex[k1];
            pQuad->nIndex[1] = pNewP->nIndex[k];
            pQuad->nIndex[2] = pNewQ->nIndex[m1];
            pQuad->nIndex[3] = pNewQ->nIndex[m];

            // Round a: from q's corner to p's; round b: from p's corner to q's.
            pWork->pCornerLink[pNewQ->nIndex[m1]] = pNewP->nIndex[k];
            pWork->pCornerLink[pNewP->nIndex[k1]] = pNewQ->nIndex[m];
        }
    }
    return 0;
}

// Corners of the closed ring of links through s, or 0 when the ring is broken (a border) or
// does not come back to s within nOwners steps (an edge with more than two polygons can make
// two corners link to the same one; a closed ring never has more corners than owners).
static u32 RingLength(const SMOOTHWORK* pWork, u32 s, u32 nOwners) {
    const u32 c = pWork->nCorners;
    u32 nRing = 1;
    for (u32 cur = pWork->pCornerLink[s]; cur != s; cur = pWork->pCornerLink[cur]) {
        if (cur >= c || nRing >= nOwners) return 0;
        nRing++;
    }
    return nRing;
}

// 5. Corner polygons: the ring of corners round each vertex, in vertex order.
static u32 BuildCornerPolys(SMOOTHWORK* pWork, u8 nCornerSmooth) {
    for (u32 v = 0; v < pWork->pInput->nVertices; v++) {
        const u32 nOwners = pWork->pOwnerCount[v];
        if (nOwners == 0) continue;
        u32 p0 = pWork->ppVertexOwnershipIndex[v][0];
        const MESHPOLY* pIn = pWork->ppInputPolys[p0];
        u32 k = 0;
        while (k < pIn->nIndices && pIn->nIndex[k] != v) k++;
        if (k == pIn->nIndices) k = 0;
        const u32 s = pWork->ppNewPolys[p0]->nIndex[k];

        const u32 nRing = RingLength(pWork, s, nOwners);
        if (nRing < 3) continue;
        const VEC3* pPos = pWork->pNewVertices;
        const u32* pLink = pWork->pCornerLink;
        f32 normal[3];
        TriangleNormal(normal, pPos[s], pPos[pLink[s]], pPos[pLink[pLink[s]]]);
        MESHPOLY* pPoly = AppendPoly(&pWork->polys, normal, nCornerSmooth & POLY_SMOOTH, nRing);
        if (!pPoly) return 1;
        u32 cur = s;
        for (u32 i = 0; i < nRing; i++, cur = pLink[cur]) pPoly->nIndex[i] = cur;
    }
    return 0;
}

// 6. The output block: the record, the c corner positions, the polygons.
static u32 BuildOutput(SMOOTHWORK* pWork, COMPLEXMESH** ppMesh) {
    const u32 c = pWork->nCorners;
    u64 nPolyBytes = DArrayCopyOutBytes(&pWork->polys);
    u64 nBytes = sizeof(COMPLEXMESH) + (u64)c * sizeof(VEC3) + nPolyBytes;
    if (nBytes > 0xFFFFFFFFu) return 1;
    COMPLEXMESH* pMesh = (COMPLEXMESH*)MemAlloc((u32)nBytes, "SmoothMesh mesh");
    if (!pMesh) return 1;
    pMesh->pVertices = (VEC3*)(pMesh + 1);
    pMesh->nVertices = c;
    pMesh->pPolys = (MESHPOLY*)(pMesh->pVertices + c);
    pMesh->nPolys = pWork->polys.nCount;
    memcpy(pMesh->pVertices, pWork->pNewVertices, (size_t)c * sizeof(VEC3));
    DArrayCopyOut(&pWork->polys, pMesh->pPolys);
    *ppMesh = pMesh;
    return 0;
}

u32 SmoothMesh(COMPLEXMESH** ppMesh, const COMPLEXMESH* pInput, f32 fInset, u8 nEdgeSmooth,
               u8 nCornerSmooth) {
    // 1. Empty input: an empty mesh in a block of its own.
    if (pInput->nPolys == 0) {
        COMPLEXMESH* pEmpty = (COMPLEXMESH*)MemAlloc(sizeof(COMPLEXMESH), "Empty smoothed");
        if (!pEmpty) return 1;
        memset(pEmpty, 0, sizeof *pEmpty);
        *ppMesh = pEmpty;
        return 0;
    }

    SMOOTHWORK work = {};
    work.pInput = pInput;
    DArrayInit(&work.polys, 0);
    u32 nResult = BuildOwnership(&work) || BuildInsetFaces(&work, fInset) ||
                  BuildEdgeQuads(&work, nEdgeSmooth) || BuildCornerPolys(&work, nCornerSmooth) ||
                  BuildOutput(&work, ppMesh);
    FreeWork(&work);
    return nResult;
}
