// SmoothMesh: bevels a polygon mesh. Every polygon shrinks inside its own plane by a fixed
// distance (InsetPoly); the gap that opens along each edge shared by two polygons is closed by
// a new quad, and the hole that opens at each vertex by a new polygon with one corner per
// polygon around it. With POLY_SMOOTH on the new polygons, SimplifyMesh averages their normals
// and a box becomes a box with rounded edges and corners.
//
// Output order: the shrunk input polygons (input order, normals and flags unchanged), then the
// edge quads in the order their edges are met (polygon by polygon, edge by edge), then the
// corner polygons in vertex order. Every output vertex is the copy of one input corner: corner
// numbers run over the polygons' corners in input order, and the output has one vertex each.
#pragma once

#include "geometry/mesh.h"

// Bevels pInput (not changed) by fInset, the distance every polygon edge moves inwards in its
// polygon's plane. Bit 0 of nEdgeSmooth / nCornerSmooth gives POLY_SMOOTH on the new edge quads
// / corner polygons. Edges without a neighbour that walks them the other way get no quad, and
// vertices whose polygons do not close a ring round them (borders, or surfaces where an edge
// has more than two polygons) get no corner polygon.
// On success *ppMesh receives one block named "SmoothMesh mesh" ("Empty smoothed" with all
// fields zero when pInput has no polygons) that the caller frees with MemFree, and the result
// is 0. The result is 1, with *ppMesh not written and nothing left allocated, when out of
// memory, when a polygon has more than MESHPOLY_MAX_CORNERS corners, or when a polygon refers
// to a vertex that pInput does not have.
u32 SmoothMesh(COMPLEXMESH** ppMesh, const COMPLEXMESH* pInput, f32 fInset, u8 nEdgeSmooth,
               u8 nCornerSmooth);

// Moves the corners of pPoly (indices into pVertices) in place so that every edge lies fInset
// further inside the polygon, for corners running clockwise round its normal. An edge whose
// moved start lies at or beyond its moved end collapses: its corner merges with the start of
// the next surviving edge; when every edge collapses, all corners move to the centroid of the
// corners. The record itself is not changed. A polygon with more than MESHPOLY_MAX_CORNERS
// corners is left as it is.
void InsetPoly(const MESHPOLY* pPoly, VEC3* pVertices, f32 fInset);
