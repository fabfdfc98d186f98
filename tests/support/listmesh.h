// Hand-made meshes for the geometry tests: a COMPLEXMESH over vectors of vertices and corner
// lists, and the unit cube built that way.
#pragma once

#include <vector>

#include "geometry/mesh.h"

// A COMPLEXMESH over its own storage, from vertex positions and corner lists; each polygon's
// normal is the TriangleNormal of its first three corners.
class ListMesh {
public:
    ListMesh(std::vector<std::vector<f32>> vertices, std::vector<std::vector<u32>> polys,
             u32 nFlags = 0) {
        for (const auto& v : vertices) m_vertices.push_back({v[0], v[1], v[2]});
        for (const auto& poly : polys) {
            size_t at = m_words.size();
            m_words.resize(at + 5 + poly.size());
            MESHPOLY* pPoly = (MESHPOLY*)&m_words[at];
            pPoly->nFlags = nFlags;
            pPoly->nIndices = (u32)poly.size();
            for (size_t k = 0; k < poly.size(); k++) pPoly->nIndex[k] = poly[k];
            if (poly.size() >= 3)
                TriangleNormal(pPoly->fNormal, m_vertices[poly[0]].p, m_vertices[poly[1]].p,
                               m_vertices[poly[2]].p);
        }
        m_nPolys = (u32)polys.size();
    }
    const COMPLEXMESH* Mesh() {
        m_mesh = {(VEC3*)m_vertices.data(), (u32)m_vertices.size(), (MESHPOLY*)m_words.data(), m_nPolys};
        return &m_mesh;
    }

private:
    struct POINT { f32 p[3]; };
    std::vector<POINT> m_vertices;
    std::vector<u32> m_words;
    u32 m_nPolys = 0;
    COMPLEXMESH m_mesh = {};
};

// The unit cube [0, 1]^3 of six quads over 8 shared vertices, faces clockwise seen from
// outside, in the order -z, +z, -y, +y, -x, +x (without the +z lid on request). Vertices
// 0 to 3 are (0,0,0), (1,0,0), (1,1,0), (0,1,0); 4 to 7 the same at z = 1.
inline ListMesh UnitCube(bool bWithTop = true) {
    std::vector<std::vector<u32>> faces = {{0, 1, 2, 3}, {4, 7, 6, 5}, {0, 4, 5, 1},
                                           {3, 2, 6, 7}, {0, 3, 7, 4}, {1, 5, 6, 2}};
    if (!bWithTop) faces.erase(faces.begin() + 1);
    return ListMesh({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                     {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}},
                    faces);
}
