// The mesh data model shared by the builders, the scenes and the drawing code, with the small
// vector operations they share and the walk over a tree of SIMPLEMESH nodes.
//
// Conventions: all geometry is f32; indices and counts are u32. A polygon's corners run
// clockwise when seen from the side its normal points to: for three consecutive corners
// P0, P1, P2 of a flat convex polygon the normal is the unit vector of (P2 - P0) x (P1 - P0).
#pragma once

#include "osal/types.h"

typedef f32 VEC3[3];      // a position or direction (x, y, z)
typedef u32 TRIANGLE[3];  // three vertex indices

// MESHPOLY flags: bit 0 set = the polygon shares averaged normals with its smooth neighbours
// when it becomes triangles; clear = it is shaded with its own normal. Other bits stay 0.
constexpr u32 POLY_SMOOTH = 1;

// Most corners a polygon may have to be triangulated or sliced (per-corner 32-bit masks).
constexpr u32 MESHPOLY_MAX_CORNERS = 32;

// One polygon: a record of variable length, 20 + 4 * nIndices bytes, with no padding. Records
// lie back to back and can only be walked in order (NextMeshPoly).
struct MESHPOLY {
    f32 fNormal[3];  // unit facing direction
    u32 nFlags;      // POLY_SMOOTH
    u32 nIndices;    // number of corners
    u32 nIndex[];    // nIndices vertex indices, in corner order
};
static_assert(sizeof(MESHPOLY) == 20, "MESHPOLY header is five 32-bit fields");

// Bytes of a MESHPOLY record with nIndices corners.
inline u32 MeshPolyBytes(u32 nIndices) { return (u32)sizeof(MESHPOLY) + 4u * nIndices; }
// The record that follows pPoly.
inline MESHPOLY* NextMeshPoly(MESHPOLY* pPoly) {
    return (MESHPOLY*)((u8*)pPoly + MeshPolyBytes(pPoly->nIndices));
}
inline const MESHPOLY* NextMeshPoly(const MESHPOLY* pPoly) {
    return (const MESHPOLY*)((const u8*)pPoly + MeshPolyBytes(pPoly->nIndices));
}

// The polygon mesh. One made by a builder is a single memory block: this record, then the
// vertex array, then the polygon records; one MemFree of the record releases all of it.
// The empty mesh has all four fields zero.
struct COMPLEXMESH {
    VEC3* pVertices;    // vertex positions
    u32 nVertices;
    MESHPOLY* pPolys;   // first polygon record
    u32 nPolys;
};

// SIMPLEMESH flags: bit 0 = fMatrix is valid and is applied when drawing.
constexpr u8 SIMPLEMESH_MATRIX = 1;

// A triangle mesh with one normal per vertex that is also a node of the scene tree. One made
// by SimplifyMesh is a single block: this record, then positions, normals and triangles, with
// the pointers aimed into the block; freeing the node is one MemFree. Whoever places the node
// sets the links, the matrix and the flags.
struct SIMPLEMESH {
    SIMPLEMESH* pFirstChild;   // first child, null if none
    SIMPLEMESH* pNextSibling;  // next node with the same parent
    SIMPLEMESH* pPrevSibling;  // previous node with the same parent (set by LinkMeshTree)
    SIMPLEMESH* pParent;       // null at the root (set by LinkMeshTree)
    u32 nDepth;                // number of ancestors (kept by the drawing code)
    f32 fMatrix[16];           // local transform, column-major, OpenGL order
    VEC3* pVertices;           // vertex positions
    VEC3* pNormals;            // one normal per vertex
    u32 nVertices;
    TRIANGLE* pTriangles;      // vertex index triples
    u32 nTriangles;
    u8 nFlags;                 // SIMPLEMESH_MATRIX
};

// ---- Tree of SIMPLEMESH nodes ----

// Sets pParent and pPrevSibling of every node below pRoot (and of pRoot's following
// siblings) from the pFirstChild / pNextSibling links; pRoot gets null for both.
void LinkMeshTree(SIMPLEMESH* pRoot);
// The pre-order successor of pNode: its first child, else its next sibling, else the next
// sibling of its nearest ancestor that has one; null past the end. Needs LinkMeshTree's links.
SIMPLEMESH* NextMeshNode(SIMPLEMESH* pNode);

// ---- Vector operations ----

// Scales v to length fLength and returns 0; returns 1 and leaves v unchanged when its length
// is below 1e-5.
u32 NormalizeVector(f32 v[3], f32 fLength);
// pOut = unit vector of (P2 - P0) x (P1 - P0). Returns 1 when the cross product is shorter
// than 1e-5; pOut then holds the unscaled cross product.
u32 TriangleNormal(f32 pOut[3], const f32 P0[3], const f32 P1[3], const f32 P2[3]);
// *pS = the parameter s along A + s * a of the closest approach to the line B + t * b;
// 0 when the lines are (nearly) parallel.
void ClosestLineParam(f32* pS, const f32 A[3], const f32 a[3], const f32 B[3], const f32 b[3]);
// The parameter t along Q + t * D where the line meets the plane through P with normal N;
// 0 when the line is (nearly) parallel to the plane.
f32 LinePlaneParam(const f32 P[3], const f32 N[3], const f32 Q[3], const f32 D[3]);
// Adds (dx, dy, dz) to each of nCount vertices.
void TranslateVertices(u32 nCount, VEC3* pVertices, f32 dx, f32 dy, f32 dz);
// Transforms the point p in place by the column-major 4x4 matrix m (no division by w).
void TransformPoint(const f32 m[16], f32 p[3]);
// *pWeight = binom(n, i) * t^i * (1 - t)^(n - i), with 0^0 = 1. Returns 1 (weight not
// written) when t > 1, i > n or n > 12; else 0.
u32 BernsteinWeight(f32* pWeight, u8 i, u8 n, f32 t);
// pOut = sum of BernsteinWeight(i, count - 1, t) * P_i over the control points, with the count
// taken modulo 256 (at most 13 points, degree 12, give a result). Returns 1 at the first
// weight that fails, pOut then holding the partial sum; else 0 (no points: (0, 0, 0)).
u32 EvalBezier(f32 pOut[3], const VEC3* pControl, u32 nCount, f32 t);
