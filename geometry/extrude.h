// Prisms: a planar outline (a regular polygon or a star) swept along a vector into a closed
// polygon mesh of side walls and two caps.
#pragma once

#include "geometry/mesh.h"

// Writes an outline of n corners into caller storage: *pPoly (room for MeshPolyBytes(n)
// bytes) and pPoints (n points). Point i lies at angle i * 2pi / n from U towards V, at radius
// rEven for even i and rOdd for odd i: r * (U cos a + V sin a); index i = i. The normal is
// TriangleNormal((0,0,0), U, V), the unit vector of V x U, so the corners run clockwise round
// it; flags are 0. Allocates nothing; always returns 0.
u32 CreateStarPolygon(MESHPOLY* pPoly, u32 n, VEC3* pPoints, f32 rEven, f32 rOdd,
                      const f32 U[3], const f32 V[3]);

// Sweeps the outline (its indices refer to pPoints) along d = (dx, dy, dz) into a new mesh of
// 2n vertices (bottom i = pPoints[outline index i], top n + i = bottom i + d) and n + 2
// polygons: side quad i = (j, i, n + i, n + j) with j = (i + 1) mod n, POLY_SMOOTH exactly when
// bit 0 of nSmooth is set; then the bottom cap (0 .. n - 1, the outline's normal and flags) and
// the top cap (2n - 1 down to n, the negated normal). Everything faces outwards when d points
// against the outline's normal. On success *ppMesh receives one block named
// "Complex mesh: extruded polygon" that the caller frees with MemFree, and the result is 0;
// 1 when out of memory (*ppMesh not written).
u32 CreateExtrudedPolygon(COMPLEXMESH** ppMesh, const MESHPOLY* pOutline, const VEC3* pPoints,
                          f32 dx, f32 dy, f32 dz, u8 nSmooth);
