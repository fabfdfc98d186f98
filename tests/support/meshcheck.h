// Checks on meshes for tests: closedness (every edge used by exactly two polygons, once in
// each direction), signed volume and polygon area. Polygons wind clockwise seen from the side
// their normal points to, so a closed mesh whose faces point outwards has positive volume.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "geometry/mesh.h"

namespace meshcheck {

// The corner lists of a COMPLEXMESH's polygons, in order.
inline std::vector<std::vector<u32>> Polys(const COMPLEXMESH* pMesh) {
    std::vector<std::vector<u32>> polys;
    const MESHPOLY* pPoly = pMesh->pPolys;
    for (u32 p = 0; p < pMesh->nPolys; p++, pPoly = NextMeshPoly(pPoly))
        polys.emplace_back(pPoly->nIndex, pPoly->nIndex + pPoly->nIndices);
    return polys;
}

// The MESHPOLY record number p (walks the records from the first).
inline const MESHPOLY* PolyAt(const COMPLEXMESH* pMesh, u32 p) {
    const MESHPOLY* pPoly = pMesh->pPolys;
    while (p--) pPoly = NextMeshPoly(pPoly);
    return pPoly;
}

// Success when every directed edge a -> b of the polygons occurs exactly once and its reverse
// b -> a exactly once too; edges are between the ids that fnId gives the corners.
template <class Id>
testing::AssertionResult EdgesPaired(const std::vector<std::vector<u32>>& polys, Id fnId) {
    std::map<std::pair<u32, u32>, u32> edges;
    for (const auto& poly : polys)
        for (size_t k = 0; k < poly.size(); k++)
            edges[{fnId(poly[k]), fnId(poly[(k + 1) % poly.size()])}]++;
    for (const auto& [edge, n] : edges) {
        if (n != 1)
            return testing::AssertionFailure()
                   << "edge " << edge.first << "->" << edge.second << " used " << n << " times";
        if (!edges.count({edge.second, edge.first}))
            return testing::AssertionFailure()
                   << "edge " << edge.first << "->" << edge.second << " has no opposite";
    }
    return testing::AssertionSuccess();
}

// Closedness of a polygon mesh by vertex index.
inline testing::AssertionResult IsClosed(const COMPLEXMESH* pMesh) {
    return EdgesPaired(Polys(pMesh), [](u32 v) { return v; });
}

// Closedness of a triangle mesh by vertex position (copies made for hard edges count as one).
inline testing::AssertionResult IsClosed(const SIMPLEMESH* pMesh) {
    std::map<std::vector<f32>, u32> ids;
    std::vector<u32> idOf(pMesh->nVertices);
    for (u32 v = 0; v < pMesh->nVertices; v++) {
        std::vector<f32> key(pMesh->pVertices[v], pMesh->pVertices[v] + 3);
        idOf[v] = ids.emplace(key, (u32)ids.size()).first->second;
    }
    std::vector<std::vector<u32>> tris;
    for (u32 t = 0; t < pMesh->nTriangles; t++)
        tris.push_back({pMesh->pTriangles[t][0], pMesh->pTriangles[t][1], pMesh->pTriangles[t][2]});
    return EdgesPaired(tris, [&](u32 v) { return idOf[v]; });
}

// Twice the vector area of a corner loop, oriented along the side it winds clockwise round
// (Newell's sum, negated for the clockwise convention).
inline void VectorArea(const VEC3* pVertices, const u32* pIdx, u32 n, double out[3]) {
    out[0] = out[1] = out[2] = 0;
    for (u32 k = 0; k < n; k++) {
        const f32* a = pVertices[pIdx[k]];
        const f32* b = pVertices[pIdx[(k + 1) % n]];
        out[0] -= ((double)a[1] - b[1]) * ((double)a[2] + b[2]);
        out[1] -= ((double)a[2] - b[2]) * ((double)a[0] + b[0]);
        out[2] -= ((double)a[0] - b[0]) * ((double)a[1] + b[1]);
    }
}

// Area of a planar polygon (any winding).
inline double PolyArea(const VEC3* pVertices, const u32* pIdx, u32 n) {
    double v[3];
    VectorArea(pVertices, pIdx, n, v);
    return 0.5 * std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// Signed volume enclosed by corner loops that wind clockwise seen from outside: positive for a
// closed mesh whose faces point outwards.
inline double LoopsVolume(const VEC3* pVertices, const std::vector<std::vector<u32>>& loops) {
    double sum = 0;
    for (const auto& loop : loops) {
        for (size_t k = 1; k + 1 < loop.size(); k++) {
            const f32* a = pVertices[loop[0]];
            const f32* b = pVertices[loop[k]];
            const f32* c = pVertices[loop[k + 1]];
            // a . (c x b): positive for a triangle clockwise round its outward side.
            double cx = (double)c[1] * b[2] - (double)c[2] * b[1];
            double cy = (double)c[2] * b[0] - (double)c[0] * b[2];
            double cz = (double)c[0] * b[1] - (double)c[1] * b[0];
            sum += a[0] * cx + a[1] * cy + a[2] * cz;
        }
    }
    return sum / 6.0;
}

inline double Volume(const COMPLEXMESH* pMesh) { return LoopsVolume(pMesh->pVertices, Polys(pMesh)); }

inline double Volume(const SIMPLEMESH* pMesh) {
    std::vector<std::vector<u32>> tris;
    for (u32 t = 0; t < pMesh->nTriangles; t++)
        tris.push_back({pMesh->pTriangles[t][0], pMesh->pTriangles[t][1], pMesh->pTriangles[t][2]});
    return LoopsVolume(pMesh->pVertices, tris);
}

}  // namespace meshcheck
