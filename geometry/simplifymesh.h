// SimplifyMesh: turns a polygon mesh into a triangle mesh with one normal per vertex, ready for
// vertex-array drawing. Flat polygons (POLY_SMOOTH clear) keep hard edges: the first flat
// polygon to use a vertex keeps it and every later flat polygon gets its own copy. Smooth
// polygons share vertices and average their normals incrementally, in polygon order; where a
// flat polygon claimed a vertex, its normal wins. Each polygon is cut into triangles by
// recursive ear clipping (TriangulatePoly), with a fan from corner 0 as the fallback.
#pragma once

#include "geometry/mesh.h"

// Builds the triangle mesh of pInput (which is not changed). On success *ppMesh receives one
// block named "SIMPLEMESH by SimplifyMesh" with pVertices, pNormals, nVertices, pTriangles and
// nTriangles set and every other field zero (links, matrix and flags are the caller's to set),
// and the result is 0; 1 when out of memory (*ppMesh not written, nothing left allocated).
// Polygons with fewer than 3 corners give no triangles; polygons with more than
// MESHPOLY_MAX_CORNERS corners, and those ear clipping cannot resolve, get the fan.
u32 SimplifyMesh(SIMPLEMESH** ppMesh, const COMPLEXMESH* pInput);

// Cuts a polygon of 3 to MESHPOLY_MAX_CORNERS corners into nIndices - 2 triangles of vertex
// indices, written to pTriangles (room for MESHPOLY_MAX_CORNERS - 2). The triangle of the last
// three corners comes first, then the ears in reverse clipping order: a convex quad a, b, c, d
// gives (b, c, d), (d, a, b). Returns 0 on success; 1 (output unspecified) when the polygon is
// wound the wrong way round its normal, has too few convex corners, has a corner count out of
// range, or fails in more than 4095 distinct clipping states (the search stops there, so no
// polygon can keep it busy for long). Allocates nothing; safe to call from several threads.
u32 TriangulatePoly(const MESHPOLY* pPoly, const VEC3* pVertices, TRIANGLE* pTriangles);

// True when corner b of pPoly (between corners a and c; positions in its corner list) is
// convex: the TriangleNormal of its three points is degenerate or faces along the polygon's
// normal (positive dot product). Straight and degenerate corners count as convex.
bool IsConvexCorner(const MESHPOLY* pPoly, const VEC3* pVertices, u32 a, u32 b, u32 c);
