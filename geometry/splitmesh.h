// SplitMesh: cuts a polygon mesh with a plane into a front part and a back part, and can close
// each part's cut with flat cover polygons so that a closed input gives two closed solids.
// Polygons on one side pass whole; polygons across the plane are split into pieces at
// intersection vertices, one per cut edge of the mesh, shared by the two polygons on that
// edge. Both parts carry the complete vertex array: the input vertices in order, then every
// intersection vertex in the order it was made.
#pragma once

#include "geometry/darray.h"
#include "geometry/mesh.h"

// A cutting plane. The front side is where (P - fPoint) . fNormal >= 0: points on the plane
// count as front.
struct SPLITPLANE {
    f32 fPoint[3];   // P0, a point on the plane
    f32 fNormal[3];  // N, the unit normal
    f32 fExtra[3];   // free for the scenes; splitting does not read them
};

// Splits pInput (not changed). A null ppFront or ppBack means that part is not wanted: it is
// neither built nor covered. Each given out pointer is set to null at entry and receives its
// part on success, one block named "Complex mesh created from DArrays" that the caller frees
// with MemFree. nCoverFront / nCoverBack non-zero: close that part's cut with cover polygons
// (normal -N on the front part, +N on the back part). Every output polygon has at most
// MESHPOLY_MAX_CORNERS corners: longer pieces and covers are emitted as fans of polygons.
// Result 0 on success; 1, with both out pointers null and nothing left allocated, when out of
// memory, when a polygon with more than MESHPOLY_MAX_CORNERS corners crosses the plane, or
// when a polygon refers to a vertex that pInput does not have.
u32 SplitMesh(COMPLEXMESH** ppFront, COMPLEXMESH** ppBack, const COMPLEXMESH* pInput,
              SPLITPLANE plane, u8 nCoverFront, u8 nCoverBack);

// *ppFront receives a new block named "CreateFrontArray" of one byte per vertex: 1 for a
// vertex on the front side of the plane, 0 behind it; the caller frees it with MemFree.
// Result 0, or 1 when out of memory (*ppFront not written).
u32 CreateFrontArray(u8** ppFront, const VEC3* pVertices, u32 nVertices, SPLITPLANE plane);

// Chains the cut edges (pairs of u32 vertex indices, as the front part's pieces walk them)
// into cover polygons appended to pPolys, flags 0, normal -N for the front part (nBack 0) or
// N for the back part (nBack 1). Each cover starts from the first unused edge and grows while
// an unused edge continues it; edges that do not close a loop give an open chain of corners.
// Every edge goes into exactly one cover. Result 0, or 1 when out of memory (pPolys may then
// hold some of the covers).
u32 CreateCoverPolys(DArray* pPolys, const DArray* pCutEdges, u8 nBack, const f32 N[3]);
