// SimplifyMesh and its ear-clipping triangulation: flat and smooth shading rules, ear order,
// the fan fallback, coverage over many generated prisms, and allocation failure.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "geometry/extrude.h"
#include "geometry/simplifymesh.h"
#include "osal/memory.h"
#include "support/hostfake.h"
#include "support/meshcheck.h"

using meshcheck::ExpectVec;
using meshcheck::TestMesh;
using meshcheck::TestPoly;
using Tris = std::vector<std::vector<u32>>;

namespace {

// n corners on the unit circle in z = 0, clockwise seen from +z, appended to *pRing, and the
// polygon over them in *pPoly.
void RegularPolygon(u32 n, std::vector<std::vector<f32>>* pRing, TestPoly* pPoly) {
    for (u32 k = 0; k < n; k++) {
        f64 a = -2 * M_PI * k / n;
        pPoly->idx.push_back((u32)pRing->size());
        pRing->push_back({(f32)std::cos(a), (f32)std::sin(a), 0});
    }
}

struct Outline {
    alignas(MESHPOLY) u8 bytes[sizeof(MESHPOLY) + 4 * 64];
    VEC3 points[64];
    MESHPOLY* Poly() { return (MESHPOLY*)bytes; }
};

Tris TrisOf(const TRIANGLE* pTri, u32 n) {
    Tris t;
    for (u32 i = 0; i < n; i++) t.push_back({pTri[i][0], pTri[i][1], pTri[i][2]});
    return t;
}

Tris Triangulated(const MESHPOLY* pPoly, const VEC3* pVertices, u32* pnResult) {
    TRIANGLE tris[MESHPOLY_MAX_CORNERS - 2];
    *pnResult = TriangulatePoly(pPoly, pVertices, tris);
    return *pnResult ? Tris{} : TrisOf(tris, pPoly->nIndices - 2);
}

// Simplifies and checks the block's layout; the caller frees the result.
SIMPLEMESH* Simplify(const COMPLEXMESH* pInput) {
    SIMPLEMESH* pMesh = nullptr;
    EXPECT_EQ(SimplifyMesh(&pMesh, pInput), 0u);
    if (!pMesh) return nullptr;
    EXPECT_STREQ(MemBlockName(pMesh), "SIMPLEMESH by SimplifyMesh");
    EXPECT_EQ((u8*)pMesh->pVertices, (u8*)(pMesh + 1));
    EXPECT_EQ(pMesh->pNormals, pMesh->pVertices + pMesh->nVertices);
    EXPECT_EQ((u8*)pMesh->pTriangles, (u8*)(pMesh->pNormals + pMesh->nVertices));
    EXPECT_LE((u8*)(pMesh->pTriangles + pMesh->nTriangles) - (u8*)pMesh, (ptrdiff_t)MemBlockSize(pMesh));
    EXPECT_EQ(pMesh->pFirstChild, nullptr);
    EXPECT_EQ(pMesh->nFlags, 0u);
    return pMesh;
}

f64 Dot(const f32* a, const f32* b) { return (f64)a[0] * b[0] + (f64)a[1] * b[1] + (f64)a[2] * b[2]; }

}  // namespace

TEST(TriangulatePoly, EarOrderOfQuadsAndStars) {
    const VEC3 square[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    TestMesh quad({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{{0, 1, 2, 3}}});
    u32 nResult;
    EXPECT_EQ(Triangulated(quad.Get()->pPolys, square, &nResult), (Tris{{1, 2, 3}, {3, 0, 1}}));
    EXPECT_EQ(nResult, 0u);

    // The stars are clipped without the fan, every triangle facing along the normal.
    const VEC3 U = {1, 0, 0}, V = {0, 1, 0};
    Outline six, ten;
    CreateStarPolygon(six.Poly(), 6, six.points, 1, 0.5f, U, V);
    CreateStarPolygon(ten.Poly(), 10, ten.points, 1, 0.4f, U, V);
    Tris sixTris = Triangulated(six.Poly(), six.points, &nResult);
    EXPECT_EQ(nResult, 0u);
    EXPECT_EQ(sixTris, (Tris{{3, 4, 5}, {5, 2, 3}, {5, 1, 2}, {5, 0, 1}}));
    Tris tenTris = Triangulated(ten.Poly(), ten.points, &nResult);
    EXPECT_EQ(nResult, 0u);
    Tris tenExpect = {{7, 8, 9}};
    for (u32 k = 7; k-- > 0;) tenExpect.push_back({9, k, k + 1});
    EXPECT_EQ(tenTris, tenExpect);

    for (auto [pOutline, tris] : {std::pair{&six, sixTris}, std::pair{&ten, tenTris}}) {
        for (const auto& t : tris) {
            f32 n[3];
            TriangleNormal(n, pOutline->points[t[0]], pOutline->points[t[1]], pOutline->points[t[2]]);
            EXPECT_GT(Dot(n, pOutline->Poly()->fNormal), 0.99);
        }
    }
}

TEST(TriangulatePoly, FailsOnWrongWindingAndOutOfRangeCornerCounts) {
    const VEC3 pts[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    TestMesh ccw({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{0, 1, 2}, 0, {0, 0, 1}}});  // wrong way round +z
    TestMesh cw({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{{0, 1, 2}, 0, {0, 0, -1}}});
    TestMesh two({{0, 0, 0}, {1, 0, 0}}, {{{0, 1}, 0, {0, 0, 1}}});
    TRIANGLE out[MESHPOLY_MAX_CORNERS];
    EXPECT_EQ(TriangulatePoly(ccw.Get()->pPolys, pts, out), 1u);
    EXPECT_EQ(TriangulatePoly(cw.Get()->pPolys, pts, out), 0u);
    EXPECT_EQ(TriangulatePoly(two.Get()->pPolys, pts, out), 1u);

    // 33 corners are more than the corner masks hold.
    std::vector<std::vector<f32>> ring;
    TestPoly big;
    RegularPolygon(33, &ring, &big);
    TestMesh huge(ring, {big});
    EXPECT_EQ(TriangulatePoly(huge.Get()->pPolys, huge.Get()->pVertices, out), 1u);

    // Straight corners count as convex: a square with a midpoint on one side is still clipped.
    TestMesh mid({{0, 0, 0}, {0.5f, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {{{0, 1, 2, 3, 4}}});
    EXPECT_EQ(mid.Get()->pPolys->fNormal[2], -1.0f);
    EXPECT_EQ(TriangulatePoly(mid.Get()->pPolys, mid.Get()->pVertices, out), 0u);
}

// A star wound the wrong way round its normal has 16 "convex" inner corners whose clipping
// orders the search would otherwise try one by one; it must fail quickly and get the fan.
TEST(TriangulatePoly, HopelessThirtyTwoCornerStarFailsPromptly) {
    ASSERT_EQ(MemInit(), 0u);
    const VEC3 U = {1, 0, 0}, V = {0, 1, 0};
    Outline o;
    CreateStarPolygon(o.Poly(), 32, o.points, 1, 0.5f, U, V);
    for (f32& c : o.Poly()->fNormal) c = -c;
    TRIANGLE out[MESHPOLY_MAX_CORNERS];
    EXPECT_EQ(TriangulatePoly(o.Poly(), o.points, out), 1u);

    COMPLEXMESH mesh = {o.points, 32, o.Poly(), 1};
    SIMPLEMESH* pMesh = Simplify(&mesh);
    ASSERT_NE(pMesh, nullptr);
    Tris fan;
    for (u32 k = 0; k < 30; k++) fan.push_back({0, k + 1, k + 2});
    EXPECT_EQ(TrisOf(pMesh->pTriangles, pMesh->nTriangles), fan);
    MemFree(pMesh);
}

// The ear search straight from its rules, without pruning: for checking that pruning never
// changes which triangulation is found, or whether one is.
u32 ReferenceClipEars(const MESHPOLY* pPoly, const VEC3* pV, u32 nRemoved, u32 nConvex, Tris* pOut) {
    std::vector<u32> r;
    u32 cc = 0;
    for (u32 k = 0; k < pPoly->nIndices; k++) {
        if (nRemoved >> k & 1) continue;
        r.push_back(k);
        cc += nConvex >> k & 1;
    }
    const u32 m = (u32)r.size();
    const u32* idx = pPoly->nIndex;
    if (m < 3) return 1;
    if (m == 3) {
        if (cc != 3) return 1;
        pOut->push_back({idx[r[0]], idx[r[1]], idx[r[2]]});
        return 0;
    }
    if (cc < 2) return 1;
    for (u32 j = 0; j < m; j++) {
        u32 cur = r[j], p = r[(j + m - 1) % m], x = r[(j + 1) % m], pp = r[(j + m - 2) % m], xx = r[(j + 2) % m];
        if (!(nConvex >> cur & 1)) continue;
        u32 nMask = nConvex;
        if (IsConvexCorner(pPoly, pV, pp, p, x)) nMask |= 1u << p;
        else if (nConvex >> p & 1) continue;
        if (IsConvexCorner(pPoly, pV, p, x, xx)) nMask |= 1u << x;
        else if (nConvex >> x & 1) continue;
        if (ReferenceClipEars(pPoly, pV, nRemoved | 1u << cur, nMask, pOut) == 0) {
            pOut->push_back({idx[p], idx[cur], idx[x]});
            return 0;
        }
    }
    return 1;
}

TEST(TriangulatePoly, MatchesTheUnprunedSearchOnRandomPolygons) {
    std::mt19937 rng(4242);
    std::uniform_real_distribution<f32> unit(0.0f, 1.0f);
    u32 nFailures = 0, nSuccesses = 0;
    for (u32 nTrial = 0; nTrial < 3000; nTrial++) {
        // Corners at jittered angles and random radii round the origin in z = 0, either
        // winding, some with a corner pulled across the centre (self-intersecting).
        u32 n = 4 + nTrial % 9;
        f32 sense = (nTrial / 9) % 2 ? 1.0f : -1.0f;
        std::vector<std::vector<f32>> v;
        TestPoly poly;
        for (u32 k = 0; k < n; k++) {
            f64 a = sense * 2 * M_PI * (k + 0.8 * unit(rng)) / n;
            f32 r = 0.2f + unit(rng);
            if (nTrial % 7 == 0 && k == 1) r = -r;
            v.push_back({r * (f32)std::cos(a), r * (f32)std::sin(a), 0});
            poly.idx.push_back(k);
        }
        poly.normal = {0, 0, -1};
        TestMesh in(v, {poly});
        const MESHPOLY* pPoly = in.Get()->pPolys;
        u32 nConvex = 0;
        for (u32 k = 0; k < n; k++)
            if (IsConvexCorner(pPoly, in.Get()->pVertices, (k + n - 1) % n, k, (k + 1) % n)) nConvex |= 1u << k;
        Tris expect;
        u32 nExpect = ReferenceClipEars(pPoly, in.Get()->pVertices, 0, nConvex, &expect);
        u32 nResult;
        Tris got = Triangulated(pPoly, in.Get()->pVertices, &nResult);
        ASSERT_EQ(nResult, nExpect) << "trial " << nTrial;
        if (nResult == 0) {
            ASSERT_EQ(got, expect) << "trial " << nTrial;
        }
        (nResult ? nFailures : nSuccesses)++;
    }
    EXPECT_GT(nFailures, 100u);  // both outcomes, and so backtracking, are exercised
    EXPECT_GT(nSuccesses, 100u);
}

TEST(SimplifyMesh, FlatTriangleQuadAndFanFallback) {
    ASSERT_EQ(MemInit(), 0u);
    const u32 nLive = LiveBlocks();
    struct Case {
        const char* pszName;
        std::vector<std::vector<f32>> vertices;
        TestPoly poly;
        Tris tris;
    };
    const Case cases[] = {
        {"flat triangle", {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {{0, 1, 2}}, {{0, 1, 2}}},
        {"convex quad", {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, {{0, 1, 2, 3}}, {{1, 2, 3}, {3, 0, 1}}},
        // Wound counter-clockwise round its normal: no convex corner, the fan gives its triangle.
        {"wrong-way triangle", {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {{0, 1, 2}, 0, {0, 0, -1}}, {{0, 1, 2}}},
        {"two corners", {{0, 0, 0}, {0, 1, 0}}, {{0, 1}, 0, {0, 0, 1}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszName);
        TestMesh in(c.vertices, {c.poly});
        SIMPLEMESH* pMesh = Simplify(in.Get());
        ASSERT_NE(pMesh, nullptr);
        EXPECT_EQ(TrisOf(pMesh->pTriangles, pMesh->nTriangles), c.tris);
        EXPECT_EQ(pMesh->nVertices, (u32)c.vertices.size());
        const f32* N = in.Get()->pPolys->fNormal;
        for (u32 v = 0; v < pMesh->nVertices; v++) {
            ExpectVec(pMesh->pVertices[v], c.vertices[v][0], c.vertices[v][1], c.vertices[v][2], 0);
            ExpectVec(pMesh->pNormals[v], N[0], N[1], N[2], 0);
        }
        MemFree(pMesh);
    }
    EXPECT_EQ(LiveBlocks(), nLive);
}

TEST(SimplifyMesh, CubeGives24FlatOr8SmoothVertices) {
    ASSERT_EQ(MemInit(), 0u);
    TestMesh flat(meshcheck::CubeVertices(), meshcheck::CubeFaces(0));
    TestMesh smooth(meshcheck::CubeVertices(), meshcheck::CubeFaces(POLY_SMOOTH));
    ASSERT_NEAR(meshcheck::Volume(flat.Get()), 1.0, 1e-9);

    SIMPLEMESH* pFlat = Simplify(flat.Get());
    SIMPLEMESH* pSmooth = Simplify(smooth.Get());
    ASSERT_TRUE(pFlat && pSmooth);
    EXPECT_EQ(pFlat->nVertices, 24u);
    EXPECT_EQ(pFlat->nTriangles, 12u);
    EXPECT_EQ(pSmooth->nVertices, 8u);
    EXPECT_EQ(pSmooth->nTriangles, 12u);
    for (SIMPLEMESH* p : {pFlat, pSmooth}) {
        EXPECT_TRUE(meshcheck::IsClosed(p));
        EXPECT_NEAR(meshcheck::Volume(p), 1.0, 1e-6);
    }

    // Flat: both triangles of face f use only vertices carrying exactly its normal.
    const MESHPOLY* pPoly = flat.Get()->pPolys;
    for (u32 f = 0; f < 6; f++, pPoly = NextMeshPoly(pPoly))
        for (u32 t = 2 * f; t < 2 * f + 2; t++)
            for (u32 v : pFlat->pTriangles[t]) {
                const f32* n = pFlat->pNormals[v];
                ASSERT_TRUE(n[0] == pPoly->fNormal[0] && n[1] == pPoly->fNormal[1] && n[2] == pPoly->fNormal[2])
                    << "face " << f << " vertex " << v;
            }
    // Smooth: unit normals pointing out of the cube, away from its centre.
    for (u32 v = 0; v < 8; v++) {
        const f32* n = pSmooth->pNormals[v];
        EXPECT_NEAR(Dot(n, n), 1, 1e-5);
        for (u32 k = 0; k < 3; k++) EXPECT_GT(n[k] * (pSmooth->pVertices[v][k] - 0.5f), 0.2f) << v;
    }
    MemFree(pFlat);
    MemFree(pSmooth);
}

TEST(SimplifyMesh, LaterFlatPolygonsUseCopiesOfSharedVertices) {
    ASSERT_EQ(MemInit(), 0u);
    // Two flat quads over 6 vertices sharing the edge 1-4; the second is tilted.
    TestMesh in({{0, 0, 0}, {1, 0, 0}, {2, 0, 1}, {0, 1, 0}, {1, 1, 0}, {2, 1, 1}},
                {{{0, 3, 4, 1}}, {{1, 4, 5, 2}}});
    SIMPLEMESH* pMesh = Simplify(in.Get());
    ASSERT_NE(pMesh, nullptr);
    ASSERT_EQ(pMesh->nVertices, 8u);
    // Copies in corner order of the second quad: 6 = copy of 1, 7 = copy of 4.
    EXPECT_EQ(TrisOf(pMesh->pTriangles, pMesh->nTriangles),
              (Tris{{3, 4, 1}, {1, 0, 3}, {7, 5, 2}, {2, 6, 7}}));
    ExpectVec(pMesh->pVertices[6], 1, 0, 0, 0);
    ExpectVec(pMesh->pVertices[7], 1, 1, 0, 0);
    const MESHPOLY* pSecond = NextMeshPoly(in.Get()->pPolys);
    for (u32 v : {2u, 5u, 6u, 7u}) ExpectVec(pMesh->pNormals[v], pSecond->fNormal[0], pSecond->fNormal[1], pSecond->fNormal[2], 0);
    for (u32 v : {0u, 1u, 3u, 4u}) ExpectVec(pMesh->pNormals[v], 0, 0, 1, 0);
    MemFree(pMesh);
}

TEST(SimplifyMesh, SmoothNormalsAverageInPolygonOrderAndFlatNormalsWin) {
    ASSERT_EQ(MemInit(), 0u);
    // Three smooth triangles round vertex 0 with normals x, y, z, in that order: the running
    // mean is rescaled after every step, giving the unit vector of (sqrt 2, sqrt 2, 1).
    const std::vector<std::vector<f32>> v = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    {
        TestMesh in(v, {{{0, 1, 2}, POLY_SMOOTH, {1, 0, 0}},
                        {{0, 2, 3}, POLY_SMOOTH, {0, 1, 0}},
                        {{0, 3, 1}, POLY_SMOOTH, {0, 0, 1}}});
        SIMPLEMESH* pMesh = Simplify(in.Get());
        ASSERT_NE(pMesh, nullptr);
        EXPECT_EQ(pMesh->nVertices, 4u);
        ExpectVec(pMesh->pNormals[0], 0.632456f, 0.632456f, 0.447214f);
        ExpectVec(pMesh->pNormals[1], 0.707107f, 0, 0.707107f);  // x, then z
        MemFree(pMesh);
    }
    // A flat polygon claims its vertices whether it comes before or after the smooth ones.
    for (bool bFlatFirst : {true, false}) {
        TestPoly flatPoly = {{0, 1, 2}, 0, {0, 0, -1}};
        TestPoly smoothPoly = {{0, 2, 3}, POLY_SMOOTH, {1, 0, 0}};
        TestMesh in(v, bFlatFirst ? std::vector<TestPoly>{flatPoly, smoothPoly}
                                  : std::vector<TestPoly>{smoothPoly, flatPoly});
        SIMPLEMESH* pMesh = Simplify(in.Get());
        ASSERT_NE(pMesh, nullptr);
        EXPECT_EQ(pMesh->nVertices, 4u) << bFlatFirst;
        for (u32 k : {0u, 1u, 2u}) ExpectVec(pMesh->pNormals[k], 0, 0, -1, 0);
        ExpectVec(pMesh->pNormals[3], 1, 0, 0, 0);
        MemFree(pMesh);
    }
    // Opposite smooth normals cancel: the vertex keeps a finite (zero) normal, not NaN.
    {
        TestMesh in(v, {{{0, 1, 2}, POLY_SMOOTH, {0, 0, -1}}, {{0, 2, 1}, POLY_SMOOTH, {0, 0, 1}}});
        SIMPLEMESH* pMesh = Simplify(in.Get());
        ASSERT_NE(pMesh, nullptr);
        for (u32 k : {0u, 1u, 2u}) ExpectVec(pMesh->pNormals[k], 0, 0, 0, 0);
        MemFree(pMesh);
    }
}

TEST(SimplifyMesh, OversizeAndInvalidPolygonsAreHandledSafely) {
    ASSERT_EQ(MemInit(), 0u);
    const u32 nLive = LiveBlocks();
    // A flat 40-gon after a flat triangle that claimed its vertices 0 and 1: the fan from
    // corner 0 over copies where needed; a polygon with an index past the vertex array is
    // skipped and the next one still comes through.
    std::vector<std::vector<f32>> ring;
    TestPoly big;
    RegularPolygon(40, &ring, &big);
    ring.push_back({0, 0, -1});
    TestMesh in(ring, {{{0, 1, 40}}, big, {{0, 99, 1}, 0, {0, 0, 1}}, {{2, 3, 40}}});
    SIMPLEMESH* pMesh = Simplify(in.Get());
    ASSERT_NE(pMesh, nullptr);
    ASSERT_EQ(pMesh->nTriangles, 1u + 38 + 1);
    EXPECT_EQ(pMesh->nVertices, 41u + 2 + 3);  // the 40-gon copies 0 and 1, the last triangle 2, 3, 40
    Tris tris = TrisOf(pMesh->pTriangles, pMesh->nTriangles);
    EXPECT_EQ(tris[1], (std::vector<u32>{41, 42, 2}));   // corner 0 and 1 replaced by copies
    EXPECT_EQ(tris[38], (std::vector<u32>{41, 38, 39}));
    EXPECT_EQ(tris[39], (std::vector<u32>{43, 44, 45}));
    f64 area = 0;
    for (u32 t = 1; t < 39; t++) area += meshcheck::PolyArea(pMesh->pVertices, pMesh->pTriangles[t], 3);
    EXPECT_NEAR(area, meshcheck::PolyArea(in.Get()->pVertices, big.idx.data(), 40), 1e-5);
    MemFree(pMesh);
    EXPECT_EQ(LiveBlocks(), nLive);
}

// Stars of 3 to 32 corners with random radii made into prisms: the triangles of each polygon
// cover it with its area, and face along its normal wherever ear clipping succeeded; the
// triangle mesh is closed, has the prism's volume, and the vertex count the rules give.
TEST(SimplifyMesh, GeneratedPrismsAreCoveredExactly) {
    ASSERT_EQ(MemInit(), 0u);
    const u32 nLive = LiveBlocks();
    std::mt19937 rng(777);
    std::uniform_real_distribution<f32> radius(0.05f, 3.0f), coord(-1.0f, 1.0f);
    u32 nEars = 0, nFans = 0;
    for (u32 nTrial = 0; nTrial < 600; nTrial++) {
        u32 n = 3 + nTrial % 30;
        SCOPED_TRACE(testing::Message() << "trial " << nTrial << ", " << n << " corners");
        const VEC3 U = {coord(rng), coord(rng), coord(rng)}, V = {coord(rng), coord(rng), coord(rng)};
        Outline o;
        CreateStarPolygon(o.Poly(), n, o.points, radius(rng), radius(rng), U, V);
        const f32* N = o.Poly()->fNormal;
        if (std::fabs(Dot(N, N) - 1) > 1e-4) continue;
        const bool bSmooth = nTrial & 1;
        COMPLEXMESH* pPrism;
        ASSERT_EQ(CreateExtrudedPolygon(&pPrism, o.Poly(), o.points, -N[0], -N[1], -N[2], bSmooth), 0u);
        SIMPLEMESH* pMesh = Simplify(pPrism);
        ASSERT_NE(pMesh, nullptr);

        // Flat sides: each vertex is in one cap and two sides, so two copies; smooth sides:
        // the flat caps claim every vertex and no copies arise.
        EXPECT_EQ(pMesh->nVertices, bSmooth ? 2 * n : 6 * n);
        EXPECT_EQ(pMesh->nTriangles, 2 * n + 2 * (n - 2));
        EXPECT_TRUE(meshcheck::IsClosed(pMesh));
        f64 capArea = meshcheck::PolyArea(o.points, o.Poly()->nIndex, n);
        EXPECT_NEAR(meshcheck::Volume(pMesh), capArea, 1e-3 * (1 + capArea));

        const MESHPOLY* pPoly = pPrism->pPolys;
        u32 t = 0;
        for (u32 p = 0; p < pPrism->nPolys; p++, pPoly = NextMeshPoly(pPoly)) {
            u32 nResult;
            Triangulated(pPoly, pPrism->pVertices, &nResult);
            (nResult ? nFans : nEars)++;
            f64 along = 0, unsigned_ = 0;
            for (u32 k = 0; k + 2 < pPoly->nIndices; k++, t++) {
                f64 a[3];
                meshcheck::VectorArea(pMesh->pVertices, pMesh->pTriangles[t], 3, a);
                f64 d = 0.5 * (a[0] * pPoly->fNormal[0] + a[1] * pPoly->fNormal[1] + a[2] * pPoly->fNormal[2]);
                along += d;
                unsigned_ += meshcheck::PolyArea(pMesh->pVertices, pMesh->pTriangles[t], 3);
                if (nResult == 0) {
                    EXPECT_GE(d, -1e-6) << "polygon " << p << " triangle " << k;
                }
            }
            f64 area = meshcheck::PolyArea(pPrism->pVertices, pPoly->nIndex, pPoly->nIndices);
            EXPECT_NEAR(along, area, 1e-4 * (1 + area)) << "polygon " << p;
            if (nResult == 0) {
                EXPECT_NEAR(unsigned_, area, 1e-4 * (1 + area)) << "polygon " << p;
            }
            if (bSmooth && p < n) {  // smooth sides: their corners carry the caps' normals
                for (u32 k = 0; k < 4; k++) EXPECT_NEAR(std::fabs(Dot(pMesh->pNormals[pPoly->nIndex[k]], N)), 1, 1e-6);
            }
        }
        MemFree(pMesh);
        MemFree(pPrism);
    }
    EXPECT_GT(nEars, 9 * nFans);  // ear clipping, whose facing is checked, must be the rule
    EXPECT_EQ(LiveBlocks(), nLive);
}

// Fail each allocation of SimplifyMesh in turn on a mesh whose arrays span several blocks
// (and with an oversize flat polygon): every run returns 1, writes nothing, leaves nothing.
TEST(SimplifyMesh, AllocationFailureSweep) {
    HostGuard guard;
    std::vector<std::vector<f32>> v;
    std::vector<TestPoly> polys;
    for (u32 i = 0; i <= 400; i++) {
        v.push_back({(f32)i, 0, 0});
        v.push_back({(f32)i, 1, (f32)(i % 2)});
    }
    for (u32 i = 0; i < 400; i++) polys.push_back({{2 * i, 2 * i + 1, 2 * i + 3, 2 * i + 2}, (i % 3 == 0) ? POLY_SMOOTH : 0});
    TestPoly big;
    for (u32 i = 0; i < 40; i++) big.idx.push_back(2 * i);
    big.normal = {0, 0, 1};
    polys.push_back(big);
    TestMesh in(v, polys);

    SIMPLEMESH* pMesh = nullptr;
    SIMPLEMESH sentinel;
    u32 nRequests = SweepAllocationFailures(
        [&] {
            pMesh = &sentinel;
            u32 nResult = SimplifyMesh(&pMesh, in.Get());
            if (nResult) {
                EXPECT_EQ(pMesh, &sentinel);
            }
            return nResult;
        },
        [&] { MemFree(pMesh); });
    EXPECT_GE(nRequests, 13u);  // at least three blocks for positions, normals and triangles
}
