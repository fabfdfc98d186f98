// Checks on meshes for tests: closedness (every edge used by exactly two polygons, once in
// each direction), signed volume and polygon area. Polygons wind clockwise seen from the side
// their normal points to, so a closed mesh whose faces point outwards has positive volume.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "geometry/mesh.h"
#include "osal/memory.h"

namespace meshcheck {

// Frees the mesh it holds when it goes out of scope.
struct MeshHolder {
    COMPLEXMESH* p = nullptr;
    MeshHolder() = default;
    MeshHolder(const MeshHolder&) = delete;
    ~MeshHolder() { MemFree(p); }
};

// Expects v to be (x, y, z) within tol in each component.
inline void ExpectVec(const f32* v, f32 x, f32 y, f32 z, f32 tol = 1e-6f) {
    EXPECT_NEAR(v[0], x, tol);
    EXPECT_NEAR(v[1], y, tol);
    EXPECT_NEAR(v[2], z, tol);
}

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

// One polygon of a TestMesh: its corners, flags, and its normal (empty: the unit vector that
// its winding gives, by the clockwise convention).
struct TestPoly {
    std::vector<u32> idx;
    u32 nFlags = 0;
    std::vector<f32> normal = {};
};

// A COMPLEXMESH over storage of its own, for feeding builders hand-made input.
class TestMesh {
public:
    TestMesh(const std::vector<std::vector<f32>>& vertices, const std::vector<TestPoly>& polys) {
        for (const auto& v : vertices) m_vertices.push_back({v[0], v[1], v[2]});
        for (const TestPoly& poly : polys) {
            f32 n[3];
            if (poly.normal.size() == 3) {
                n[0] = poly.normal[0], n[1] = poly.normal[1], n[2] = poly.normal[2];
            } else {
                double a[3];
                VectorArea(&m_vertices[0].v, poly.idx.data(), (u32)poly.idx.size(), a);
                double len = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
                for (int k = 0; k < 3; k++) n[k] = len > 0 ? (f32)(a[k] / len) : 0.0f;
            }
            u32 words[5];
            memcpy(words, n, sizeof n);
            words[3] = poly.nFlags;
            words[4] = (u32)poly.idx.size();
            m_polys.insert(m_polys.end(), words, words + 5);
            m_polys.insert(m_polys.end(), poly.idx.begin(), poly.idx.end());
        }
        m_mesh.pVertices = m_vertices.empty() ? nullptr : &m_vertices[0].v;
        m_mesh.nVertices = (u32)m_vertices.size();
        m_mesh.pPolys = m_polys.empty() ? nullptr : (MESHPOLY*)m_polys.data();
        m_mesh.nPolys = (u32)polys.size();
    }
    TestMesh(const TestMesh&) = delete;
    TestMesh& operator=(const TestMesh&) = delete;
    const COMPLEXMESH* Get() const { return &m_mesh; }

private:
    struct Vertex {
        VEC3 v;
    };
    std::vector<Vertex> m_vertices;
    std::vector<u32> m_polys;
    COMPLEXMESH m_mesh;
};

// The unit cube [0, 1]^3: vertex x + 2y + 4z, six quads wound clockwise seen from outside,
// in the order -z, +z, -x, +x, -y, +y.
inline std::vector<std::vector<f32>> CubeVertices() {
    std::vector<std::vector<f32>> v;
    for (u32 i = 0; i < 8; i++) v.push_back({(f32)(i & 1), (f32)((i >> 1) & 1), (f32)(i >> 2)});
    return v;
}
inline std::vector<TestPoly> CubeFaces(u32 nFlags) {
    const std::vector<std::vector<u32>> faces = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 2, 6, 4},
                                                 {1, 5, 7, 3}, {0, 4, 5, 1}, {2, 3, 7, 6}};
    std::vector<TestPoly> polys;
    for (const auto& f : faces) polys.push_back({f, nFlags});
    return polys;
}

}  // namespace meshcheck
