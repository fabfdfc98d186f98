// SimplifyMesh: polygon mesh to triangle mesh with per-vertex normals, and the recursive
// ear-clipping triangulation it cuts each polygon with.
#include "geometry/simplifymesh.h"

#include <cstring>

#include "geometry/darray.h"
#include "osal/memory.h"

// ---- Triangulation ----

static bool HasBit(u32 nMask, u32 nCorner) { return (nMask >> nCorner) & 1u; }

bool IsConvexCorner(const MESHPOLY* pPoly, const VEC3* pVertices, u32 a, u32 b, u32 c) {
    f32 n[3];
    if (TriangleNormal(n, pVertices[pPoly->nIndex[a]], pVertices[pPoly->nIndex[b]],
                       pVertices[pPoly->nIndex[c]]))
        return true;  // straight or degenerate: counted as convex
    const f32* N = pPoly->fNormal;
    return n[0] * N[0] + n[1] * N[1] + n[2] * N[2] > 0;
}

// The convex mask of the remaining corners is a function of the removed mask alone (clipping
// re-evaluates exactly the two neighbours it changes), so a set of removed masks known to fail
// prunes the search without changing which triangulation is found. When the set is full the
// search gives up, so no polygon can make it run for long.
static constexpr u32 FAILED_SLOTS = 4096;  // power of two
static constexpr u32 EMPTY_SLOT = 0xFFFFFFFFu;  // no reachable state removes every corner

struct EARSEARCH {
    const MESHPOLY* pPoly;
    const VEC3* pVertices;
    TRIANGLE* pOut;         // cursor: the next triangle to write
    u32 nFailed;            // masks in the set
    bool bGaveUp;
    u32 nFailedMask[FAILED_SLOTS];
};

static u32* FailedSlot(EARSEARCH* pSearch, u32 nRemoved) {
    u32 h = (nRemoved * 0x9E3779B1u) >> 20;  // top 12 bits
    while (pSearch->nFailedMask[h] != EMPTY_SLOT && pSearch->nFailedMask[h] != nRemoved)
        h = (h + 1) & (FAILED_SLOTS - 1);
    return &pSearch->nFailedMask[h];
}

// Records a failed state and fails.
static u32 FailState(EARSEARCH* pSearch, u32 nRemoved) {
    if (pSearch->nFailed == 0)  // cleared on first use: most polygons never fail a branch
        memset(pSearch->nFailedMask, 0xFF, sizeof pSearch->nFailedMask);
    if (pSearch->nFailed + 1 >= FAILED_SLOTS) {
        pSearch->bGaveUp = true;
        return 1;
    }
    *FailedSlot(pSearch, nRemoved) = nRemoved;
    pSearch->nFailed++;
    return 1;
}

static void WriteTriangle(EARSEARCH* pSearch, u32 a, u32 b, u32 c) {
    const u32* idx = pSearch->pPoly->nIndex;
    TRIANGLE& t = *pSearch->pOut++;
    t[0] = idx[a];
    t[1] = idx[b];
    t[2] = idx[c];
}

// One step on the corners not in nRemoved: clip a convex ear whose clipping keeps its convex
// neighbours convex, recurse, and write the ear's triangle on the way back from a success, so
// a failed branch writes nothing.
static u32 ClipEars(EARSEARCH* pSearch, u32 nRemoved, u32 nConvex) {
    if (pSearch->bGaveUp) return 1;
    if (pSearch->nFailed && *FailedSlot(pSearch, nRemoved) == nRemoved) return 1;
    const u32 n = pSearch->pPoly->nIndices;

    // 1. The remaining corners in order, and how many are convex.
    u32 r[MESHPOLY_MAX_CORNERS];
    u32 m = 0, cc = 0;
    for (u32 k = 0; k < n; k++) {
        if (HasBit(nRemoved, k)) continue;
        r[m++] = k;
        cc += HasBit(nConvex, k);
    }

    // 2. The last triangle, or too few convex corners to go on.
    if (m < 3) return FailState(pSearch, nRemoved);
    if (m == 3) {
        if (cc != 3) return FailState(pSearch, nRemoved);
        WriteTriangle(pSearch, r[0], r[1], r[2]);
        return 0;
    }
    if (cc < 2) return FailState(pSearch, nRemoved);

    // 3. Each convex corner in turn as the ear.
    const MESHPOLY* pPoly = pSearch->pPoly;
    const VEC3* pV = pSearch->pVertices;
    for (u32 j = 0; j < m; j++) {
        u32 cur = r[j];
        u32 p = r[(j + m - 1) % m], x = r[(j + 1) % m];
        u32 pp = r[(j + m - 2) % m], xx = r[(j + 2) % m];
        if (!HasBit(nConvex, cur)) continue;
        u32 nMask = nConvex;
        if (IsConvexCorner(pPoly, pV, pp, p, x))
            nMask |= 1u << p;
        else if (HasBit(nConvex, p))
            continue;  // clipping would make a convex neighbour reflex
        if (IsConvexCorner(pPoly, pV, p, x, xx))
            nMask |= 1u << x;
        else if (HasBit(nConvex, x))
            continue;
        if (ClipEars(pSearch, nRemoved | (1u << cur), nMask) == 0) {
            WriteTriangle(pSearch, p, cur, x);
            return 0;
        }
    }
    return FailState(pSearch, nRemoved);
}

u32 TriangulatePoly(const MESHPOLY* pPoly, const VEC3* pVertices, TRIANGLE* pTriangles) {
    const u32 n = pPoly->nIndices;
    if (n < 3 || n > MESHPOLY_MAX_CORNERS) return 1;
    u32 nConvex = 0;
    for (u32 k = 0; k < n; k++)
        if (IsConvexCorner(pPoly, pVertices, (k + n - 1) % n, k, (k + 1) % n)) nConvex |= 1u << k;

    EARSEARCH search;
    search.pPoly = pPoly;
    search.pVertices = pVertices;
    search.pOut = pTriangles;
    search.nFailed = 0;
    search.bGaveUp = false;
    return ClipEars(&search, 0, nConvex);
}

// ---- SimplifyMesh ----

// The working arrays, all with DARRAY_BLOCK_SIZE blocks.
struct SIMPLIFYARRAYS {
    DArray positions;  // VEC3: input vertices, then copies for hard edges
    DArray normals;    // VEC3: one per position
    DArray triangles;  // TRIANGLE
    DArray counters;   // u32 per input vertex: smooth normals averaged into it so far
    DArray claimed;    // u8 per input vertex: 1 once a flat polygon owns it
};

static void FreeArrays(SIMPLIFYARRAYS* pA) {
    DArrayFree(&pA->positions);
    DArrayFree(&pA->normals);
    DArrayFree(&pA->triangles);
    DArrayFree(&pA->counters);
    DArrayFree(&pA->claimed);
}

static u32 Append(DArray* pArray, void** ppElement) {
    return DArrayGet(pArray, pArray->nCount, nullptr, ppElement);
}

// Address of an existing element.
static void* At(DArray* pArray, u32 nIndex) {
    void* p;
    DArrayGet(pArray, nIndex, nullptr, &p);
    return p;
}

static void Copy3(f32* pDest, const f32* pSrc) {
    pDest[0] = pSrc[0];
    pDest[1] = pSrc[1];
    pDest[2] = pSrc[2];
}

// A vertex copy made for one polygon: every v in its triangles becomes w. Only the first
// copy of a vertex matters: once v is replaced, later replacements of v find nothing.
struct REPLACEMENT {
    u32 v, w;
};

// Step 3.2 for a flat polygon: claim its vertices, or copy those an earlier flat polygon
// claimed. Fills pRepl (n entries at most) and *pnRepl.
static u32 ClaimFlat(SIMPLIFYARRAYS* pA, const MESHPOLY* pPoly, REPLACEMENT* pRepl, u32* pnRepl) {
    for (u32 k = 0; k < pPoly->nIndices; k++) {
        u32 v = pPoly->nIndex[k];
        u8* pClaimed = (u8*)At(&pA->claimed, v);
        if (!*pClaimed) {
            *pClaimed = 1;
            Copy3((f32*)At(&pA->normals, v), pPoly->fNormal);
            continue;
        }
        u32 w = pA->positions.nCount;
        void *pPos, *pNormal;
        if (Append(&pA->positions, &pPos)) return 1;
        if (Append(&pA->normals, &pNormal)) return 1;
        Copy3((f32*)pPos, (const f32*)At(&pA->positions, v));
        Copy3((f32*)pNormal, pPoly->fNormal);
        pRepl[(*pnRepl)++] = {v, w};
    }
    return 0;
}

// Step 3.3 for a smooth polygon: average its normal into each vertex no flat polygon claimed.
// The mean is incremental and rescaled to unit length after every step.
static void AverageSmooth(SIMPLIFYARRAYS* pA, const MESHPOLY* pPoly) {
    const f32* N = pPoly->fNormal;
    for (u32 k = 0; k < pPoly->nIndices; k++) {
        u32 v = pPoly->nIndex[k];
        if (*(u8*)At(&pA->claimed, v)) continue;
        u32* pCounter = (u32*)At(&pA->counters, v);
        f32* pNormal = (f32*)At(&pA->normals, v);
        u32 c = *pCounter;
        if (c == 0) {
            Copy3(pNormal, N);
        } else {
            for (u32 i = 0; i < 3; i++) pNormal[i] = (pNormal[i] * (f32)c + N[i]) / (f32)(c + 1);
            // Opposite normals can cancel; a vector too short to rescale is kept as it is.
            NormalizeVector(pNormal, 1.0f);
        }
        *pCounter = c + 1;
    }
}

static u32 Replaced(u32 v, const REPLACEMENT* pRepl, u32 nRepl) {
    for (u32 i = 0; i < nRepl; i++)
        if (pRepl[i].v == v) return pRepl[i].w;
    return v;
}

// Step 3.4: appends triangle t of the polygon (from the ear table, or the fan from corner 0)
// with its vertices replaced by their copies.
static u32 AppendTriangle(SIMPLIFYARRAYS* pA, const u32* pTri, const REPLACEMENT* pRepl,
                          u32 nRepl) {
    void* p;
    if (Append(&pA->triangles, &p)) return 1;
    u32* pOut = (u32*)p;
    for (u32 i = 0; i < 3; i++) pOut[i] = Replaced(pTri[i], pRepl, nRepl);
    return 0;
}

static u32 SimplifyPoly(SIMPLIFYARRAYS* pA, const MESHPOLY* pPoly, const VEC3* pInput,
                        u32 nInputVertices) {
    const u32 n = pPoly->nIndices;
    for (u32 k = 0; k < n; k++)
        if (pPoly->nIndex[k] >= nInputVertices) return 0;  // not a valid polygon: skipped

    // 1. Ear clipping, or the fan when it fails (always for more corners than it handles).
    TRIANGLE ears[MESHPOLY_MAX_CORNERS - 2];
    bool bEars = TriangulatePoly(pPoly, pInput, ears) == 0;

    // 2., 3. Vertex ownership and normals.
    REPLACEMENT repl[MESHPOLY_MAX_CORNERS];
    REPLACEMENT* pRepl = repl;
    u32 nRepl = 0;
    u32 nResult = 0;
    if (!(pPoly->nFlags & POLY_SMOOTH)) {
        // A flat polygon makes at most one copy per corner.
        if (n > MESHPOLY_MAX_CORNERS) {
            pRepl = (REPLACEMENT*)MemAlloc(n * (u32)sizeof(REPLACEMENT), "SimplifyMesh copies");
            if (!pRepl) return 1;
        }
        nResult = ClaimFlat(pA, pPoly, pRepl, &nRepl);
    } else {
        AverageSmooth(pA, pPoly);
    }

    // 4. The polygon's n - 2 triangles, in table order.
    for (u32 t = 0; nResult == 0 && t + 2 < n; t++) {
        u32 fan[3] = {pPoly->nIndex[0], pPoly->nIndex[t + 1], pPoly->nIndex[t + 2]};
        nResult = AppendTriangle(pA, bEars ? ears[t] : fan, pRepl, nRepl);
    }
    if (pRepl != repl) MemFree(pRepl);
    return nResult;
}

u32 SimplifyMesh(SIMPLEMESH** ppMesh, const COMPLEXMESH* pInput) {
    // 1. The five working arrays.
    SIMPLIFYARRAYS a;
    DArrayInit(&a.positions, sizeof(VEC3));
    DArrayInit(&a.normals, sizeof(VEC3));
    DArrayInit(&a.triangles, sizeof(TRIANGLE));
    DArrayInit(&a.counters, sizeof(u32));
    DArrayInit(&a.claimed, sizeof(u8));

    // 2. The input vertices, unclaimed, with no smooth normal yet (unused ones keep (0, 0, 0)).
    for (u32 i = 0; i < pInput->nVertices; i++) {
        void *pPos, *pNormal, *pCounter, *pClaimed;
        if (Append(&a.positions, &pPos) || Append(&a.normals, &pNormal) ||
            Append(&a.counters, &pCounter) || Append(&a.claimed, &pClaimed)) {
            FreeArrays(&a);
            return 1;
        }
        Copy3((f32*)pPos, pInput->pVertices[i]);
        memset(pNormal, 0, sizeof(VEC3));
        *(u32*)pCounter = 0;
        *(u8*)pClaimed = 0;
    }

    // 3. Each polygon in order.
    const MESHPOLY* pPoly = pInput->pPolys;
    for (u32 p = 0; p < pInput->nPolys; p++, pPoly = NextMeshPoly(pPoly)) {
        if (SimplifyPoly(&a, pPoly, pInput->pVertices, pInput->nVertices)) {
            FreeArrays(&a);
            return 1;
        }
    }

    // 4. One block: the record, positions, normals, triangles.
    const u32 nVertices = a.positions.nCount, nTriangles = a.triangles.nCount;
    u64 nBytes = sizeof(SIMPLEMESH) + 2ull * nVertices * sizeof(VEC3) +
                 (u64)nTriangles * sizeof(TRIANGLE);
    SIMPLEMESH* pMesh = nullptr;
    if (nBytes <= 0xFFFFFFFFu) pMesh = (SIMPLEMESH*)MemAlloc((u32)nBytes, "SIMPLEMESH by SimplifyMesh");
    if (!pMesh) {
        FreeArrays(&a);
        return 1;
    }
    memset(pMesh, 0, sizeof *pMesh);
    pMesh->pVertices = (VEC3*)(pMesh + 1);
    pMesh->pNormals = pMesh->pVertices + nVertices;
    pMesh->nVertices = nVertices;
    pMesh->pTriangles = (TRIANGLE*)(pMesh->pNormals + nVertices);
    pMesh->nTriangles = nTriangles;
    DArrayCopyOut(&a.positions, pMesh->pVertices);
    DArrayCopyOut(&a.normals, pMesh->pNormals);
    DArrayCopyOut(&a.triangles, pMesh->pTriangles);

    // 5. Done with the working arrays.
    FreeArrays(&a);
    *ppMesh = pMesh;
    return 0;
}
