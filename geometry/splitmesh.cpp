// SplitMesh: classify the vertices against the plane, pass each polygon whole to its side or
// split it at intersection vertices shared with its neighbours, assemble the split pieces from
// runs of corners, and chain the recorded cut edges into cover polygons.
//
// Per polygon being split, the extended corner list holds its corners in order with the
// intersection vertex of each crossing edge in front of the corner that ends the edge. A run
// is the stretch of that list from one intersection vertex to the next (both included); it
// lies on one side. A run that closes into a correctly wound piece by itself is "closing";
// the others are notches of a concave polygon, joined with the following runs of their side.
#include "geometry/splitmesh.h"

#include <cstring>

#include "osal/memory.h"

// Longest extended corner list: every corner, each preceded by at most one intersection.
static constexpr u32 SPLIT_MAX_LIST = 2 * MESHPOLY_MAX_CORNERS;
// Runs of one side: side changes along a polygon of at most 32 corners, halved.
static constexpr u32 SPLIT_MAX_RUNS = MESHPOLY_MAX_CORNERS / 2;

struct SPLITRUN {
    u8 nClosing;  // 1: closes into a piece by itself; 0: a notch joined to the next runs
    u32 nStart;   // list position of the intersection vertex that opens the run
    u32 nEnd;     // list position of the intersection vertex that ends it (may wrap)
};

// The extended corner list of the polygon being split, with each entry's position.
struct SPLITLIST {
    const MESHPOLY* pPoly;
    u32 nEntries;
    u32 nIndex[SPLIT_MAX_LIST];
    VEC3 pos[SPLIT_MAX_LIST];
};

// Working state of one SplitMesh call.
struct SPLITWORK {
    const COMPLEXMESH* pInput;
    SPLITPLANE plane;
    u8* pFront;           // "CreateFrontArray": 1 per front input vertex
    DArray vertices;      // VEC3: the input vertices, then the intersection vertices
    DArray edgeLog;       // u32[2] per intersection vertex: (prev, cur) of the walk that made it
    DArray frontPolys;    // variable size: MESHPOLY records of the front part
    DArray backPolys;     // ... of the back part
    DArray cutEdges;      // u32[2]: chords as the front part's pieces walk them
    DArray* pFrontPolys;  // null when the front part is not wanted
    DArray* pBackPolys;   // null when the back part is not wanted
    DArray* pCutEdges;    // null when no cover is built
};

// ============================================================================================
// Polygon output
// ============================================================================================

// Appends one MESHPOLY record.
static u32 AppendPoly(DArray* pPolys, const f32 normal[3], u32 nFlags, const u32* pIdx, u32 n) {
    u32 nSize = MeshPolyBytes(n);
    void* pElement;
    if (DArrayGet(pPolys, pPolys->nCount, &nSize, &pElement)) return 1;
    MESHPOLY* pPoly = (MESHPOLY*)pElement;
    memcpy(pPoly->fNormal, normal, sizeof pPoly->fNormal);
    pPoly->nFlags = nFlags;
    pPoly->nIndices = n;
    memcpy(pPoly->nIndex, pIdx, (size_t)n * sizeof(u32));
    return 0;
}

// Collects the corners of one output polygon. A polygon that outgrows MESHPOLY_MAX_CORNERS
// goes out as a fan: each full buffer is emitted and the next one starts again with the first
// corner and the last one emitted, so the pieces share their inner edges in opposite
// directions and together cover the same loop.
struct POLYBUILDER {
    DArray* pPolys;
    const f32* pNormal;
    u32 nFlags;
    u32 nCorners;
    u32 nIndex[MESHPOLY_MAX_CORNERS];
};

static void BuilderStart(POLYBUILDER* pB, DArray* pPolys, const f32 normal[3], u32 nFlags) {
    pB->pPolys = pPolys;
    pB->pNormal = normal;
    pB->nFlags = nFlags;
    pB->nCorners = 0;
}

static u32 BuilderAdd(POLYBUILDER* pB, u32 v) {
    if (pB->nCorners == MESHPOLY_MAX_CORNERS) {
        if (AppendPoly(pB->pPolys, pB->pNormal, pB->nFlags, pB->nIndex, pB->nCorners)) return 1;
        pB->nIndex[1] = pB->nIndex[MESHPOLY_MAX_CORNERS - 1];
        pB->nCorners = 2;
    }
    pB->nIndex[pB->nCorners++] = v;
    return 0;
}

static u32 BuilderFinish(POLYBUILDER* pB) {
    return AppendPoly(pB->pPolys, pB->pNormal, pB->nFlags, pB->nIndex, pB->nCorners);
}

// Records the chord a -> b as the front pieces walk it; the back pieces walk it b -> a and
// record it swapped, so both sides record the same edges.
static u32 AddCutEdge(DArray* pCutEdges, u32 a, u32 b, u8 nBack) {
    if (!pCutEdges) return 0;
    void* pElement;
    if (DArrayGet(pCutEdges, pCutEdges->nCount, nullptr, &pElement)) return 1;
    u32 edge[2] = {nBack ? b : a, nBack ? a : b};
    memcpy(pElement, edge, sizeof edge);
    return 0;
}

// ============================================================================================
// Vertices and intersections
// ============================================================================================

u32 CreateFrontArray(u8** ppFront, const VEC3* pVertices, u32 nVertices, SPLITPLANE plane) {
    u8* pFront = (u8*)MemAlloc(nVertices, "CreateFrontArray");
    if (!pFront) return 1;
    const f32* P0 = plane.fPoint;
    const f32* N = plane.fNormal;
    for (u32 v = 0; v < nVertices; v++) {
        const f32* P = pVertices[v];
        f32 d = (P[0] - P0[0]) * N[0] + (P[1] - P0[1]) * N[1] + (P[2] - P0[2]) * N[2];
        pFront[v] = d >= 0 ? 1 : 0;
    }
    *ppFront = pFront;
    return 0;
}

// Copies the input vertices into the (empty) vertex array in one append.
static u32 CopyInputVertices(SPLITWORK* pWork) {
    const u32 nV = pWork->pInput->nVertices;
    if (nV == 0) return 0;
    void* pElement;
    if (DArrayGet(&pWork->vertices, nV - 1, nullptr, &pElement)) return 1;
    const u8* pSrc = (const u8*)pWork->pInput->pVertices;
    for (DArrayBlock* pBlock = pWork->vertices.pFirstBlock; pBlock; pBlock = pBlock->pNext) {
        memcpy(pBlock + 1, pSrc, pBlock->nUsed);
        pSrc += pBlock->nUsed;
    }
    return 0;
}

// The intersection vertex on the edge prev -> cur: the one the neighbouring polygon made when
// it walked the edge cur -> prev, or a new one. Its index goes to *pIndex, its position to pos.
static u32 IntersectEdge(SPLITWORK* pWork, u32 prev, u32 cur, u32* pIndex, f32 pos[3]) {
    const u32 nV = pWork->pInput->nVertices;
    u32 nBase = 0;
    for (const DArrayBlock* pBlock = pWork->edgeLog.pFirstBlock; pBlock; pBlock = pBlock->pNext) {
        const u32* pEdge = (const u32*)(pBlock + 1);
        for (u32 i = 0; i < pBlock->nCount; i++) {
            if (pEdge[2 * i] != cur || pEdge[2 * i + 1] != prev) continue;
            void* pElement;
            DArrayGet(&pWork->vertices, nV + nBase + i, nullptr, &pElement);  // a lookup
            memcpy(pos, pElement, sizeof(VEC3));
            *pIndex = nV + nBase + i;
            return 0;
        }
        nBase += pBlock->nCount;
    }

    // A new vertex. The parameter stays on the edge even when rounding puts it just outside
    // (the side test and the intersection are computed differently); a NaN becomes 0.
    const f32* A = pWork->pInput->pVertices[prev];
    const f32* B = pWork->pInput->pVertices[cur];
    f32 D[3] = {B[0] - A[0], B[1] - A[1], B[2] - A[2]};
    f32 t = LinePlaneParam(pWork->plane.fPoint, pWork->plane.fNormal, A, D);
    if (!(t >= 0)) t = 0;
    if (t > 1) t = 1;
    for (u32 i = 0; i < 3; i++) pos[i] = A[i] + t * D[i];

    void* pVertex;
    void* pLog;
    u32 nIndex = pWork->vertices.nCount;
    if (DArrayGet(&pWork->vertices, nIndex, nullptr, &pVertex)) return 1;
    memcpy(pVertex, pos, sizeof(VEC3));
    if (DArrayGet(&pWork->edgeLog, pWork->edgeLog.nCount, nullptr, &pLog)) return 1;
    u32 edge[2] = {prev, cur};
    memcpy(pLog, edge, sizeof edge);
    *pIndex = nIndex;
    return 0;
}

// ============================================================================================
// Runs and pieces
// ============================================================================================

// Sets each run's closing flag: the run closes by itself when its chord, walked from its end
// back to its start, turns the right way round the polygon's normal Pn for a piece on the side
// N' points to. When rounding leaves no closing run on a side (a polygon that only grazes the
// plane), the last run closes, so that every run still ends up in a piece.
static void ClassifyRuns(SPLITRUN* pRuns, u32 nRuns, const SPLITLIST* pList, const f32 Nside[3]) {
    const f32* Pn = pList->pPoly->fNormal;
    bool bAnyClosing = false;
    for (u32 i = 0; i < nRuns; i++) {
        const f32* S = pList->pos[pRuns[i].nStart];
        const f32* E = pList->pos[pRuns[i].nEnd];
        f32 d[3] = {S[0] - E[0], S[1] - E[1], S[2] - E[2]};
        f32 c[3] = {Nside[1] * d[2] - Nside[2] * d[1], Nside[2] * d[0] - Nside[0] * d[2],
                    Nside[0] * d[1] - Nside[1] * d[0]};
        pRuns[i].nClosing = c[0] * Pn[0] + c[1] * Pn[1] + c[2] * Pn[2] > 0 ? 1 : 0;
        bAnyClosing = bAnyClosing || pRuns[i].nClosing;
    }
    if (!bAnyClosing && nRuns) pRuns[nRuns - 1].nClosing = 1;
}

// Adds the list entries of a run, start to end inclusive.
static u32 AddRun(POLYBUILDER* pB, const SPLITLIST* pList, const SPLITRUN* pRun) {
    for (u32 j = pRun->nStart;; j = (j + 1) % pList->nEntries) {
        if (BuilderAdd(pB, pList->nIndex[j])) return 1;
        if (j == pRun->nEnd) return 0;
    }
}

// Forms the pieces of one side from its runs (cyclic, in list order) and records their cut
// edges (swapped for the back side, nBack 1).
static u32 AssembleRuns(DArray* pPolys, const SPLITLIST* pList, const SPLITRUN* pRuns, u32 nRuns,
                        u8 nBack, DArray* pCutEdges) {
    const MESHPOLY* pPoly = pList->pPoly;
    const u32* pIdx = pList->nIndex;
    POLYBUILDER b;

    // 1. Joined pieces: a notch after a closing run starts a piece that takes the following
    //    runs up to and including the next closing one.
    for (u32 i = 0; i < nRuns;) {
        u32 iPrev = (i + nRuns - 1) % nRuns;
        if (pRuns[i].nClosing || !pRuns[iPrev].nClosing) {
            i++;
            continue;
        }
        BuilderStart(&b, pPolys, pPoly->fNormal, pPoly->nFlags);
        if (AddRun(&b, pList, &pRuns[i])) return 1;
        u32 j = i;
        while (!pRuns[j].nClosing) {
            u32 jNext = (j + 1) % nRuns;
            if (AddCutEdge(pCutEdges, pIdx[pRuns[j].nEnd], pIdx[pRuns[jNext].nStart], nBack)) return 1;
            if (AddRun(&b, pList, &pRuns[jNext])) return 1;
            j = jNext;
        }
        if (AddCutEdge(pCutEdges, pIdx[pRuns[j].nEnd], pIdx[pRuns[i].nStart], nBack)) return 1;
        if (BuilderFinish(&b)) return 1;
        if (j < i) break;  // the piece wrapped round: every run has been visited
        i = j + 1;
    }

    // 2. Single-run pieces: a closing run after a closing run.
    for (u32 i = 0; i < nRuns; i++) {
        u32 iPrev = (i + nRuns - 1) % nRuns;
        if (!pRuns[i].nClosing || !pRuns[iPrev].nClosing) continue;
        BuilderStart(&b, pPolys, pPoly->fNormal, pPoly->nFlags);
        if (AddRun(&b, pList, &pRuns[i])) return 1;
        if (BuilderFinish(&b)) return 1;
        if (AddCutEdge(pCutEdges, pIdx[pRuns[i].nEnd], pIdx[pRuns[i].nStart], nBack)) return 1;
    }
    return 0;
}

// Passes one polygon whole to its side, or splits it into pieces on both sides.
static u32 SplitPoly(SPLITWORK* pWork, const MESHPOLY* pPoly) {
    const u32 n = pPoly->nIndices;
    const u32 nV = pWork->pInput->nVertices;
    const u32* pIdx = pPoly->nIndex;

    // 1-2. Sides; a polygon on one side goes whole.
    u32 nFrontCorners = 0;
    for (u32 k = 0; k < n; k++) {
        if (pIdx[k] >= nV) return 1;
        nFrontCorners += pWork->pFront[pIdx[k]];
    }
    if (nFrontCorners == n || nFrontCorners == 0) {
        DArray* pSide = nFrontCorners == n ? pWork->pFrontPolys : pWork->pBackPolys;
        return pSide ? AppendPoly(pSide, pPoly->fNormal, pPoly->nFlags, pIdx, n) : 0;
    }
    if (n > MESHPOLY_MAX_CORNERS) return 1;

    // 3. The extended corner list.
    SPLITLIST list;
    list.pPoly = pPoly;
    list.nEntries = 0;
    u32 prev = pIdx[n - 1];
    for (u32 k = 0; k < n; k++) {
        u32 cur = pIdx[k];
        if (pWork->pFront[cur] != pWork->pFront[prev]) {
            u32 e = list.nEntries++;
            if (IntersectEdge(pWork, prev, cur, &list.nIndex[e], list.pos[e])) return 1;
        }
        u32 e = list.nEntries++;
        list.nIndex[e] = cur;
        memcpy(list.pos[e], pWork->pInput->pVertices[cur], sizeof(VEC3));
        prev = cur;
    }

    // 4. Runs, from the first intersection vertex round the list; each takes the side of the
    //    input corner that follows its opening intersection vertex.
    SPLITRUN frontRuns[SPLIT_MAX_RUNS], backRuns[SPLIT_MAX_RUNS];
    u32 nFrontRuns = 0, nBackRuns = 0;
    const u32 L = list.nEntries;
    u32 first = 0;
    while (list.nIndex[first] < nV) first++;
    u32 s = first;
    do {
        u32 e = (s + 1) % L;
        u8 nSide = pWork->pFront[list.nIndex[e]];
        while (list.nIndex[e] < nV) e = (e + 1) % L;
        SPLITRUN run = {0, s, e};
        if (nSide)
            frontRuns[nFrontRuns++] = run;
        else
            backRuns[nBackRuns++] = run;
        s = e;
    } while (s != first);

    // 5. Pieces of each wanted part. The front pieces record the cut edges when the front part
    //    is wanted, the back pieces otherwise.
    const f32* N = pWork->plane.fNormal;
    if (pWork->pFrontPolys) {
        ClassifyRuns(frontRuns, nFrontRuns, &list, N);
        if (AssembleRuns(pWork->pFrontPolys, &list, frontRuns, nFrontRuns, 0, pWork->pCutEdges)) return 1;
    }
    if (pWork->pBackPolys) {
        const f32 Nback[3] = {-N[0], -N[1], -N[2]};
        DArray* pCut = pWork->pFrontPolys ? nullptr : pWork->pCutEdges;
        ClassifyRuns(backRuns, nBackRuns, &list, Nback);
        if (AssembleRuns(pWork->pBackPolys, &list, backRuns, nBackRuns, 1, pCut)) return 1;
    }
    return 0;
}

// ============================================================================================
// Covers and output
// ============================================================================================

u32 CreateCoverPolys(DArray* pPolys, const DArray* pCutEdges, u8 nBack, const f32 N[3]) {
    const u32 E = pCutEdges->nCount;
    if (E == 0) return 0;

    // pNextEdge: E + 1 slots of the unused-edge list (slot 0 the first unused edge, slot e + 1
    // the one after edge e, E the end), followed by a flat copy of the edges.
    u32* pNextEdge = (u32*)MemAlloc((3 * E + 1) * (u32)sizeof(u32), "CreateCoverPolys::pNextEdge");
    if (!pNextEdge) return 1;
    for (u32 i = 0; i <= E; i++) pNextEdge[i] = i;
    u32* pEdges = pNextEdge + E + 1;
    u8* pDst = (u8*)pEdges;
    for (const DArrayBlock* pBlock = pCutEdges->pFirstBlock; pBlock; pBlock = pBlock->pNext) {
        memcpy(pDst, pBlock + 1, pBlock->nUsed);
        pDst += pBlock->nUsed;
    }
    // Each edge read as (a, b): as recorded for the front, swapped for the back.
    const u32 ia = nBack ? 1 : 0, ib = nBack ? 0 : 1;
    const f32 normal[3] = {nBack ? N[0] : -N[0], nBack ? N[1] : -N[1], nBack ? N[2] : -N[2]};

    u32 nResult = 0;
    POLYBUILDER b;
    while (nResult == 0 && pNextEdge[0] != E) {
        u32 e = pNextEdge[0];
        pNextEdge[0] = pNextEdge[e + 1];
        const u32 nFirst = pEdges[2 * e + ib];
        u32 last = pEdges[2 * e + ia];
        BuilderStart(&b, pPolys, normal, 0);
        nResult = BuilderAdd(&b, nFirst) || BuilderAdd(&b, last);
        // Grow by an unused edge (a, b) with b == last; stop when it leads back to the first
        // corner (closed) or when none is found (an open chain).
        for (u32 s = 0; nResult == 0;) {
            u32 f = pNextEdge[s];
            if (f == E) break;
            if (pEdges[2 * f + ib] != last) {
                s = f + 1;
                continue;
            }
            pNextEdge[s] = pNextEdge[f + 1];
            last = pEdges[2 * f + ia];
            if (last == nFirst) break;
            nResult = BuilderAdd(&b, last);
            s = 0;
        }
        if (nResult == 0) nResult = BuilderFinish(&b);
    }
    MemFree(pNextEdge);
    return nResult;
}

// One block named "Complex mesh created from DArrays": the record, the vertices, the polygons.
static u32 CreateComplexMeshFromDArrays(const DArray* pVertices, const DArray* pPolys,
                                        COMPLEXMESH** ppMesh) {
    u64 nVertexBytes = DArrayCopyOutBytes(pVertices);
    u64 nBytes = sizeof(COMPLEXMESH) + nVertexBytes + DArrayCopyOutBytes(pPolys);
    if (nBytes > 0xFFFFFFFFu) return 1;
    COMPLEXMESH* pMesh = (COMPLEXMESH*)MemAlloc((u32)nBytes, "Complex mesh created from DArrays");
    if (!pMesh) return 1;
    pMesh->pVertices = (VEC3*)(pMesh + 1);
    pMesh->nVertices = pVertices->nCount;
    pMesh->pPolys = (MESHPOLY*)((u8*)pMesh->pVertices + nVertexBytes);
    pMesh->nPolys = pPolys->nCount;
    DArrayCopyOut(pVertices, pMesh->pVertices);
    DArrayCopyOut(pPolys, pMesh->pPolys);
    *ppMesh = pMesh;
    return 0;
}

static void FreeWork(SPLITWORK* pWork) {
    MemFree(pWork->pFront);
    pWork->pFront = nullptr;
    DArrayFree(&pWork->edgeLog);
    DArrayFree(&pWork->frontPolys);
    DArrayFree(&pWork->backPolys);
    DArrayFree(&pWork->cutEdges);
    DArrayFree(&pWork->vertices);
}

// Steps 1 to 5: the vertices, the front array, every polygon, the covers.
static u32 SplitAll(SPLITWORK* pWork, u8 nCoverFront, u8 nCoverBack) {
    const COMPLEXMESH* pIn = pWork->pInput;
    if (CopyInputVertices(pWork)) return 1;
    if (CreateFrontArray(&pWork->pFront, pIn->pVertices, pIn->nVertices, pWork->plane)) return 1;
    const MESHPOLY* pPoly = pIn->pPolys;
    for (u32 p = 0; p < pIn->nPolys; p++, pPoly = NextMeshPoly(pPoly))
        if (SplitPoly(pWork, pPoly)) return 1;
    DArrayFree(&pWork->edgeLog);
    MemFree(pWork->pFront);
    pWork->pFront = nullptr;

    const f32* N = pWork->plane.fNormal;
    if (nCoverFront && pWork->pFrontPolys && CreateCoverPolys(pWork->pFrontPolys, &pWork->cutEdges, 0, N))
        return 1;
    if (nCoverBack && pWork->pBackPolys && CreateCoverPolys(pWork->pBackPolys, &pWork->cutEdges, 1, N))
        return 1;
    return 0;
}

u32 SplitMesh(COMPLEXMESH** ppFront, COMPLEXMESH** ppBack, const COMPLEXMESH* pInput,
              SPLITPLANE plane, u8 nCoverFront, u8 nCoverBack) {
    if (ppFront) *ppFront = nullptr;
    if (ppBack) *ppBack = nullptr;
    if (!ppFront && !ppBack) return 0;

    SPLITWORK work;
    work.pInput = pInput;
    work.plane = plane;
    work.pFront = nullptr;
    DArrayInit(&work.vertices, sizeof(VEC3));
    DArrayInit(&work.edgeLog, 2 * sizeof(u32));
    DArrayInit(&work.frontPolys, 0);
    DArrayInit(&work.backPolys, 0);
    DArrayInit(&work.cutEdges, 2 * sizeof(u32));
    work.pFrontPolys = ppFront ? &work.frontPolys : nullptr;
    work.pBackPolys = ppBack ? &work.backPolys : nullptr;
    bool bCover = (ppFront && nCoverFront) || (ppBack && nCoverBack);
    work.pCutEdges = bCover ? &work.cutEdges : nullptr;

    // 6. Each wanted part from the shared vertex array and its polygons.
    COMPLEXMESH* pFrontMesh = nullptr;
    COMPLEXMESH* pBackMesh = nullptr;
    u32 nResult = SplitAll(&work, nCoverFront, nCoverBack);
    if (nResult == 0 && ppFront) nResult = CreateComplexMeshFromDArrays(&work.vertices, &work.frontPolys, &pFrontMesh);
    if (nResult == 0 && ppBack) nResult = CreateComplexMeshFromDArrays(&work.vertices, &work.backPolys, &pBackMesh);
    FreeWork(&work);
    if (nResult) {
        MemFree(pFrontMesh);
        return 1;
    }
    if (ppFront) *ppFront = pFrontMesh;
    if (ppBack) *ppBack = pBackMesh;
    return 0;
}
