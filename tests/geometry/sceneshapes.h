// The shapes that the bevelled cube, sliced cube and star prism scenes build each frame, with
// the parameters those scenes give them at a scene time e (ms), for property tests and the
// scene geometry benchmark. Free of test-framework code so that benchmarks can use it too.
#pragma once

#include <cmath>
#include <vector>

#include "geometry/extrude.h"
#include "geometry/mesh.h"
#include "geometry/smoothmesh.h"
#include "geometry/splitmesh.h"
#include "osal/memory.h"

namespace sceneshapes {

// A square outline plus extrusion along -z by its side, moved so that the cube is centred on
// the origin. nOutlineFlags goes to the outline (and so to both caps).
inline u32 MakeCube(COMPLEXMESH** ppCube, f32 fRadius, f32 fSide, u32 nOutlineFlags) {
    alignas(4) u8 outline[sizeof(MESHPOLY) + 4 * sizeof(u32)];
    MESHPOLY* pOutline = (MESHPOLY*)outline;
    VEC3 points[4];
    const f32 U[3] = {0.707f, 0.707f, 0}, V[3] = {0.707f, -0.707f, 0};
    CreateStarPolygon(pOutline, 4, points, fRadius, fRadius, U, V);
    pOutline->nFlags = nOutlineFlags;
    COMPLEXMESH* pCube;
    if (CreateExtrudedPolygon(&pCube, pOutline, points, 0, 0, -fSide, 0)) return 1;
    TranslateVertices(pCube->nVertices, pCube->pVertices, 0, 0, fSide / 2);
    *ppCube = pCube;
    return 0;
}

// ---- Bevelled cube scene: a flat cube of side 3, bevelled twice from 3500 ms on ----

inline u32 BevelledCube(COMPLEXMESH** ppCube) { return MakeCube(ppCube, 2.121f, 3, 0); }

inline f32 Clamp01(f32 x) { return x < 0 ? 0 : x > 1 ? 1 : x; }

// The insets of the two bevel stages at e; a stage runs only when its inset exceeds 0.0001.
inline f32 CubeBevel1(u32 e) { return 0.15f * Clamp01(((f32)e - 3500) / 1500); }
inline f32 CubeBevel2(u32 e) { return 0.05f * Clamp01(((f32)e - 7000) / 1500); }
constexpr u32 CUBE_SCENE_END = 14000;  // the scene's last frame is before this time

// ---- Sliced cube scene: a cube of side 2 with smooth caps, rounded twice, cut by four planes ----

inline u32 SlicedCubeSharp(COMPLEXMESH** ppCube) { return MakeCube(ppCube, 1.414f, 2, POLY_SMOOTH); }

constexpr f32 ROUND_INSET1 = 0.2f;
constexpr f32 ROUND_INSET2 = 0.0666667f;
constexpr u32 SLICED_SCENE_END = 16000;  // the scene draws up to and including this time

// The rounded cube: SmoothMesh(cube, 0.2, 1, 1), then SmoothMesh of that by 1/15.
inline u32 RoundedCube(COMPLEXMESH** ppRounded, const COMPLEXMESH* pSharp) {
    COMPLEXMESH* pM1;
    if (SmoothMesh(&pM1, pSharp, ROUND_INSET1, 1, 1)) return 1;
    u32 nResult = SmoothMesh(ppRounded, pM1, ROUND_INSET2, 1, 1);
    MemFree(pM1);
    return nResult;
}

// The rounded cube built from a sharp cube of its own, as the tests start from it.
inline u32 SlicedCubeRounded(COMPLEXMESH** ppRounded) {
    COMPLEXMESH* pSharp;
    if (SlicedCubeSharp(&pSharp)) return 1;
    u32 nResult = RoundedCube(ppRounded, pSharp);
    MemFree(pSharp);
    return nResult;
}

// The column-major matrix that rotates by fDegrees about the axis (x, y, z), which is
// normalised first (the OpenGL rotation).
inline void RotationMatrix(f32 m[16], f32 fDegrees, f32 x, f32 y, f32 z) {
    f32 len = std::sqrt(x * x + y * y + z * z);
    x /= len, y /= len, z /= len;
    f32 a = fDegrees * (f32)(M_PI / 180.0);
    f32 c = std::cos(a), s = std::sin(a), t = 1 - c;
    f32 r[16] = {x * x * t + c,     y * x * t + z * s, x * z * t - y * s, 0,
                 x * y * t - z * s, y * y * t + c,     y * z * t + x * s, 0,
                 x * z * t + y * s, y * z * t - x * s, z * z * t + c,     0,
                 0,                 0,                 0,                 1};
    for (int i = 0; i < 16; i++) m[i] = r[i];
}

// The four cutting planes at e, in cutting order: y = 0.15, 0.1, -0.1, -0.15 with normal +y,
// turned from 3000 ms on at 50 degrees per second about (0.5, 0.7, 0.2).
inline void SlicedCubePlanes(u32 e, SPLITPLANE planes[4]) {
    static const f32 heights[4] = {0.15f, 0.1f, -0.1f, -0.15f};
    f32 r = e > 3000 ? (f32)(e - 3000) : 0;
    f32 m[16];
    RotationMatrix(m, 0.05f * r, 0.5f, 0.7f, 0.2f);
    for (int i = 0; i < 4; i++) {
        planes[i] = SPLITPLANE{{0, heights[i], 0}, {0, 1, 0}, {0, 0, 0}};
        TransformPoint(m, planes[i].fPoint);
        TransformPoint(m, planes[i].fNormal);
    }
}

// ---- Star prism scene: star A (8 corners) then star B (10 corners), 2 deep ----

enum ACT_KIND { ACT_NONE, ACT_CUT, ACT_BEVEL };

struct STARACT {
    ACT_KIND kind;
    u32 nCorners;       // 8 (star A) or 10 (star B)
    SPLITPLANE plane;   // cut acts: keep the front part
    f32 fBevel;         // bevel acts: the first inset; the second is a third of it
};

// What the scene does with its prism at e.
inline STARACT StarAct(u32 e) {
    STARACT act = {ACT_NONE, 8, {{0, 0, 0}, {0, 1, 0}, {0, 0, 0}}, 0};
    static const struct { u32 nFrom, nTo, nCorners; ACT_KIND kind; f32 fNormalY; } acts[6] = {
        {500, 3500, 8, ACT_CUT, 1},     {3500, 9500, 8, ACT_BEVEL, 0},
        {9500, 12500, 8, ACT_CUT, -1},  {12500, 15500, 10, ACT_CUT, 1},
        {15500, 21500, 10, ACT_BEVEL, 0}, {21500, 24500, 10, ACT_CUT, -1}};
    for (const auto& a : acts) {
        if (e < a.nFrom || e >= a.nTo) continue;
        act.kind = a.kind;
        act.nCorners = a.nCorners;
        if (a.kind == ACT_CUT) {
            f32 d = (f32)(e - a.nFrom);
            act.plane.fPoint[1] = (1500 - d) / 375;
            act.plane.fNormal[1] = a.fNormalY;
        } else {
            f32 s = 0.1f * (f32)(std::sin((e - 3500.0) * 2 * M_PI / 1500 - M_PI / 2) + 1);
            act.fBevel = s < 0.001f ? 0.001f : s;
        }
    }
    return act;
}

// The act's prism at e: the star outline with its breathing radii, corner 0 at the top,
// extruded 2 along -z and centred on z = 0, flat sides.
inline u32 StarPrism(COMPLEXMESH** ppPrism, u32 nCorners, u32 e) {
    alignas(4) u8 outline[sizeof(MESHPOLY) + 10 * sizeof(u32)];
    MESHPOLY* pOutline = (MESHPOLY*)outline;
    VEC3 points[10];
    const f32 U[3] = {0, 1, 0}, V[3] = {1, 0, 0};
    f32 rEven = 2 * (1 + std::sin((f32)e * 0.0016666667f) / 3);
    f32 rOdd = nCorners == 8 ? 2 * (1 + std::sin((f32)e * 0.0025f) / 3)
                             : 2 * (0.6f + 0.2f * std::sin((f32)e * 0.0025f));
    CreateStarPolygon(pOutline, nCorners, points, rEven, rOdd, U, V);
    pOutline->nFlags = 0;
    COMPLEXMESH* pPrism;
    if (CreateExtrudedPolygon(&pPrism, pOutline, points, 0, 0, -2, 0)) return 1;
    TranslateVertices(pPrism->nVertices, pPrism->pVertices, 0, 0, 1);
    *ppPrism = pPrism;
    return 0;
}

constexpr u32 STAR_SCENE_END = 25000;

// ---- Hand-made meshes ----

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

}  // namespace sceneshapes
