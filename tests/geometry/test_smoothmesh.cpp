#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "app/scenegeometry.h"
#include "geometry/smoothmesh.h"
#include "osal/memory.h"
#include "support/hostfake.h"
#include "support/listmesh.h"
#include "support/meshcheck.h"


using meshcheck::MeshHolder;

namespace {

f32 Length(const f32 v[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Frees a mesh made by a builder when the test ends.
// Each coordinate of every corner of pPoly lies within 1e-6 of one of the values allowed for it.
void ExpectCornersOn(const COMPLEXMESH* pMesh, const MESHPOLY* pPoly,
                     const std::vector<std::vector<f32>>& allowed) {
    for (u32 k = 0; k < pPoly->nIndices; k++) {
        const f32* P = pMesh->pVertices[pPoly->nIndex[k]];
        for (int i = 0; i < 3; i++) {
            bool bFound = false;
            for (f32 a : allowed[i]) bFound = bFound || std::fabs(P[i] - a) < 1e-6f;
            EXPECT_TRUE(bFound) << "corner " << k << " coordinate " << i << " = " << P[i];
        }
    }
}

}  // namespace

TEST(SmoothMesh, EmptyInputGivesEmptyMeshInItsOwnBlock) {
    ASSERT_EQ(MemInit(), 0u);
    COMPLEXMESH empty = {};
    MeshHolder out;
    ASSERT_EQ(SmoothMesh(&out.p, &empty, 0.1f, 1, 1), 0u);
    EXPECT_STREQ(MemBlockName(out.p), "Empty smoothed");
    EXPECT_EQ(out.p->pVertices, nullptr);
    EXPECT_EQ(out.p->nVertices, 0u);
    EXPECT_EQ(out.p->pPolys, nullptr);
    EXPECT_EQ(out.p->nPolys, 0u);
}

// The unit cube with inset 0.1: 6 shrunk faces, 12 edge quads, 8 corner triangles over 24
// corner copies, closed, with the faces' records unchanged and only bit 0 of the smooth
// arguments used.
TEST(SmoothMesh, BevelledCube) {
    ASSERT_EQ(MemInit(), 0u);
    ListMesh cube = UnitCube();
    const COMPLEXMESH* pIn = cube.Mesh();
    // Mark two input faces smooth: the shrunk faces keep their flags.
    MESHPOLY* pFace = pIn->pPolys;
    pFace->nFlags = POLY_SMOOTH;
    NextMeshPoly(NextMeshPoly(pFace))->nFlags = POLY_SMOOTH;

    MeshHolder out;
    ASSERT_EQ(SmoothMesh(&out.p, pIn, 0.1f, 3, 2), 0u);
    EXPECT_STREQ(MemBlockName(out.p), "SmoothMesh mesh");
    ASSERT_EQ(out.p->nVertices, 24u);
    ASSERT_EQ(out.p->nPolys, 26u);
    EXPECT_TRUE(meshcheck::IsClosed(out.p));

    const MESHPOLY* pOut = out.p->pPolys;
    const MESHPOLY* pIn1 = pIn->pPolys;
    for (u32 p = 0; p < 6; p++, pOut = NextMeshPoly(pOut), pIn1 = NextMeshPoly(pIn1)) {
        SCOPED_TRACE(p);
        EXPECT_EQ(memcmp(pOut->fNormal, pIn1->fNormal, sizeof pOut->fNormal), 0);
        EXPECT_EQ(pOut->nFlags, pIn1->nFlags);
        ASSERT_EQ(pOut->nIndices, 4u);
        // Corner copies in input order; each edge moved 0.1 inwards within the face's plane.
        for (u32 k = 0; k < 4; k++) EXPECT_EQ(pOut->nIndex[k], 4 * p + k);
        std::vector<std::vector<f32>> allowed(3, {0.1f, 0.9f});
        for (int i = 0; i < 3; i++)
            if (pIn1->fNormal[i] != 0) allowed[i] = {pIn1->fNormal[i] > 0 ? 1.0f : 0.0f};
        ExpectCornersOn(out.p, pOut, allowed);
    }
    for (u32 q = 0; q < 12; q++, pOut = NextMeshPoly(pOut)) {
        SCOPED_TRACE(q);
        EXPECT_EQ(pOut->nIndices, 4u);
        EXPECT_EQ(pOut->nFlags, POLY_SMOOTH);
        // The plain average of two perpendicular unit normals: two components of +-0.5.
        EXPECT_NEAR(Length(pOut->fNormal), std::sqrt(0.5f), 1e-6f);
    }
    for (u32 c = 0; c < 8; c++, pOut = NextMeshPoly(pOut)) {
        SCOPED_TRACE(c);
        ASSERT_EQ(pOut->nIndices, 3u);
        EXPECT_EQ(pOut->nFlags, 0u);
        // Points away from the cube: along the diagonal from the centre to its corner.
        const f32* P = out.p->pVertices[pOut->nIndex[0]];
        for (int i = 0; i < 3; i++) {
            f32 fOut = P[i] < 0.5f ? -1.0f : 1.0f;
            EXPECT_NEAR(pOut->fNormal[i], fOut / std::sqrt(3.0f), 1e-5f);
        }
    }
}

// Borders get no quads and no corner polygons: a lone quad stays one shrunk quad; the box
// without its lid loses the quads of its four top edges and the corners of its top vertices.
TEST(SmoothMesh, BordersGetNoQuadsOrCorners) {
    ASSERT_EQ(MemInit(), 0u);
    ListMesh quad({{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, {{0, 1, 2, 3}});
    MeshHolder lone;
    ASSERT_EQ(SmoothMesh(&lone.p, quad.Mesh(), 0.1f, 1, 1), 0u);
    EXPECT_EQ(lone.p->nVertices, 4u);
    ASSERT_EQ(lone.p->nPolys, 1u);
    ExpectCornersOn(lone.p, lone.p->pPolys, {{0.1f, 0.9f}, {0.1f, 0.9f}, {0}});

    ListMesh box = UnitCube(false);
    MeshHolder open;
    ASSERT_EQ(SmoothMesh(&open.p, box.Mesh(), 0.1f, 1, 1), 0u);
    EXPECT_EQ(open.p->nVertices, 20u);
    ASSERT_EQ(open.p->nPolys, 5u + 8u + 4u);
    const MESHPOLY* pPoly = meshcheck::PolyAt(open.p, 5);
    for (u32 q = 0; q < 8; q++, pPoly = NextMeshPoly(pPoly)) {
        // No quad reaches the rim z = 1.
        EXPECT_EQ(pPoly->nIndices, 4u);
        ExpectCornersOn(open.p, pPoly, {{0, 0.1f, 0.9f, 1}, {0, 0.1f, 0.9f, 1}, {0, 0.1f, 0.9f}});
    }
    for (u32 c = 0; c < 4; c++, pPoly = NextMeshPoly(pPoly)) {
        EXPECT_EQ(pPoly->nIndices, 3u);  // the bottom corners only
        ExpectCornersOn(open.p, pPoly, {{0, 0.1f, 0.9f, 1}, {0, 0.1f, 0.9f, 1}, {0, 0.1f}});
    }
}

// Edges whose shifted start passes their shifted end collapse: their corners merge with the
// start of the next surviving edge, and a polygon with no surviving edge ends at its centroid.
TEST(SmoothMesh, InsetPolyCollapsesEdges) {
    struct CASE {
        const char* pszName;
        std::vector<std::vector<f32>> corners;  // clockwise round +z
        f32 fInset;
        std::vector<std::vector<f32>> expected;
    };
    const CASE cases[] = {
        // 0.2 x 2 rectangle, inset 0.15: the short edges (1 and 3) collapse; corner 1 merges
        // with the start of edge 2, corner 3 with the start of edge 0.
        {"thin rectangle",
         {{0, 0, 0}, {0, 2, 0}, {0.2f, 2, 0}, {0.2f, 0, 0}},
         0.15f,
         {{0.15f, 0.15f, 0}, {0.05f, 1.85f, 0}, {0.05f, 1.85f, 0}, {0.15f, 0.15f, 0}}},
        {"square past its half width", {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, 0.6f,
         {{0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}}},
        {"square at exactly its half width", {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, 0.5f,
         {{0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}, {0.5f, 0.5f, 0}}},
        {"triangle past its inradius", {{0, 0, 0}, {0, 3, 0}, {3, 0, 0}}, 1.0f,
         {{1, 1, 0}, {1, 1, 0}, {1, 1, 0}}},
    };
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pszName);
        std::vector<u32> idx;
        for (u32 k = 0; k < c.corners.size(); k++) idx.push_back(k);
        ListMesh mesh(c.corners, {idx});
        const COMPLEXMESH* pMesh = mesh.Mesh();
        ASSERT_NEAR(pMesh->pPolys->fNormal[2], 1.0f, 1e-6f);
        InsetPoly(pMesh->pPolys, pMesh->pVertices, c.fInset);
        for (u32 k = 0; k < c.expected.size(); k++)
            for (int i = 0; i < 3; i++)
                EXPECT_NEAR(pMesh->pVertices[k][i], c.expected[k][i], 1e-6f) << "corner " << k;
    }
}

// Surfaces where an edge has more than two polygons can make two corners link to the same
// corner, so that the walk round a vertex runs into a loop that never comes back to its start
// (both cases below loop for ever without the bound). SmoothMesh still finishes, and every
// polygon it gives refers to its own vertices.
TEST(SmoothMesh, NonManifoldInputFinishes) {
    ASSERT_EQ(MemInit(), 0u);
    // The unit cube, then the unit cube moved by (1, 1, 0): its vertices 0 and 4 are the first
    // cube's 2 and 6.
    std::vector<std::vector<f32>> twoCubes = {
        {0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1},
        {2, 1, 0}, {2, 2, 0}, {1, 2, 0}, {2, 1, 1}, {2, 2, 1}, {1, 2, 1}};
    std::vector<std::vector<u32>> cube = {{0, 1, 2, 3}, {4, 7, 6, 5}, {0, 4, 5, 1},
                                          {3, 2, 6, 7}, {0, 3, 7, 4}, {1, 5, 6, 2}};
    std::vector<std::vector<u32>> finAndCube = cube, twoCubeFaces = cube;
    // A fin quad on the cube's edge 2 - 6, which the fin walks 6 -> 2: three polygons on it.
    finAndCube.insert(finAndCube.begin(), {6, 2, 9, 12});
    // The second cube: four polygons on the edge 2 - 6.
    twoCubeFaces.insert(twoCubeFaces.end(), {{2, 8, 9, 10}, {6, 13, 12, 11}, {2, 6, 11, 8},
                                             {10, 9, 12, 13}, {2, 10, 13, 6}, {8, 11, 12, 9}});
    struct CASE {
        const char* pszName;
        ListMesh mesh;
    };
    CASE cases[] = {{"a cube with a fin on one edge", ListMesh(twoCubes, finAndCube)},
                    {"two cubes sharing an edge", ListMesh(twoCubes, twoCubeFaces)}};
    for (CASE& c : cases) {
        SCOPED_TRACE(c.pszName);
        const COMPLEXMESH* pIn = c.mesh.Mesh();
        MeshHolder out;
        ASSERT_EQ(SmoothMesh(&out.p, pIn, 0.1f, 1, 1), 0u);
        EXPECT_GT(out.p->nPolys, pIn->nPolys);
        for (const auto& poly : meshcheck::Polys(out.p))
            for (u32 v : poly) EXPECT_LT(v, out.p->nVertices);
    }
}

// A vertex may have more than 255 polygons: a disc of 300 triangles round its centre keeps all
// 300 spokes' quads and closes the centre's ring into one corner polygon of 300 corners.
TEST(SmoothMesh, VertexWithThreeHundredPolygons) {
    ASSERT_EQ(MemInit(), 0u);
    const u32 n = 300;
    std::vector<std::vector<f32>> vertices;
    std::vector<std::vector<u32>> triangles;
    for (u32 k = 0; k < n; k++) {
        f32 a = -2 * (f32)M_PI * (f32)k / (f32)n;  // the rim runs clockwise seen from +z
        vertices.push_back({std::cos(a), std::sin(a), 0});
        triangles.push_back({n, k, (k + 1) % n});
    }
    vertices.push_back({0, 0, 0});  // the centre, last
    ListMesh disc(vertices, triangles);
    MeshHolder out;
    ASSERT_EQ(SmoothMesh(&out.p, disc.Mesh(), 0.001f, 1, 1), 0u);
    ASSERT_EQ(out.p->nPolys, n + n + 1);
    const MESHPOLY* pCentre = meshcheck::PolyAt(out.p, 2 * n);
    ASSERT_EQ(pCentre->nIndices, n);
    // Round the centre: each triangle's copy of it (corner 0 of triangle k is corner 3k), once.
    std::vector<u32> ring(pCentre->nIndex, pCentre->nIndex + n);
    std::sort(ring.begin(), ring.end());
    for (u32 k = 0; k < n; k++) EXPECT_EQ(ring[k], 3 * k);
}

// Input outside the contract is refused with 1 and nothing allocated, rather than overrunning
// the 32-entry inset tables or the owner tables.
TEST(SmoothMesh, RefusesPolygonsItCannotHold) {
    ASSERT_EQ(MemInit(), 0u);
    std::vector<std::vector<f32>> ring;
    std::vector<u32> idx;
    for (u32 k = 0; k < 33; k++) {
        f32 a = -2 * (f32)M_PI * (f32)k / 33;
        ring.push_back({std::cos(a), std::sin(a), 0});
        idx.push_back(k);
    }
    ListMesh big(ring, {idx});
    ListMesh badIndex({{0, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 3}});
    u32 nLive = LiveBlocks();
    COMPLEXMESH* pOut = (COMPLEXMESH*)&nLive;  // must stay as it is
    EXPECT_EQ(SmoothMesh(&pOut, big.Mesh(), 0.1f, 1, 1), 1u);
    EXPECT_EQ(SmoothMesh(&pOut, badIndex.Mesh(), 0.1f, 1, 1), 1u);
    EXPECT_EQ(pOut, (COMPLEXMESH*)&nLive);
    EXPECT_EQ(LiveBlocks(), nLive);

    // InsetPoly leaves such a polygon where it is.
    const COMPLEXMESH* pBig = big.Mesh();
    std::vector<f32> before((f32*)pBig->pVertices, (f32*)(pBig->pVertices + 33));
    InsetPoly(pBig->pPolys, pBig->pVertices, 0.1f);
    EXPECT_EQ(memcmp(before.data(), pBig->pVertices, 33 * sizeof(VEC3)), 0);
}

// Each allocation failed in turn: result 1, the out pointer untouched, nothing left live.
// The input is the rounded cube, whose bevel needs several DArray blocks.
TEST(SmoothMesh, AllocationFailureSweep) {
    HostGuard guard;
    ASSERT_EQ(MemInit(), 0u);
    MeshHolder rounded;
    ASSERT_EQ(CreateRoundedSlicedCube(&rounded.p), 0u);
    COMPLEXMESH empty = {};
    for (const COMPLEXMESH* pIn : {(const COMPLEXMESH*)rounded.p, (const COMPLEXMESH*)&empty}) {
        COMPLEXMESH* const pUntouched = (COMPLEXMESH*)&guard;
        COMPLEXMESH* pOut = pUntouched;
        u32 nRequests = SweepAllocationFailures(
            [&] {
                pOut = pUntouched;
                u32 nResult = SmoothMesh(&pOut, pIn, 0.05f, 1, 1);
                if (nResult) {
                    EXPECT_EQ(pOut, pUntouched);
                }
                return nResult;
            },
            [&] { MemFree(pOut); });
        // Index block, ownership lists, corner copies, at least two DArray blocks, the mesh;
        // or the one empty block.
        if (pIn == rounded.p)
            EXPECT_GE(nRequests, 6u);
        else
            EXPECT_EQ(nRequests, 1u);
    }
}

// ---- The shapes the scenes bevel, over their whole time ranges ----

// The bevelled cube scene: both stages at every millisecond from the first bevel to the end.
TEST(SmoothMeshScenes, BevelledCubeStaysClosed) {
    ASSERT_EQ(MemInit(), 0u);
    MeshHolder cube;
    ASSERT_EQ(CreateSceneCube(&cube.p, BEVELLED_CUBE), 0u);
    const double fVolume = meshcheck::Volume(cube.p);
    for (u32 e = 3500; e < BEVELLED_CUBE_HANDOVER_MS; e++) {
        const auto [c1, c2] = BevelledCubeInsets(e);
        MeshHolder m1, m2;
        ASSERT_EQ(SmoothMesh(&m1.p, cube.p, c1, 0, 0), 0u);
        ASSERT_TRUE(meshcheck::IsClosed(m1.p)) << "e = " << e;
        double fV1 = meshcheck::Volume(m1.p);
        ASSERT_TRUE(fV1 > 0 && fV1 <= fVolume) << "e = " << e << ": volume " << fV1;
        if (c2 <= BEVEL_STAGE_MIN_INSET) continue;
        ASSERT_EQ(SmoothMesh(&m2.p, m1.p, c2, 0, 0), 0u);
        ASSERT_TRUE(meshcheck::IsClosed(m2.p)) << "e = " << e;
        double fV2 = meshcheck::Volume(m2.p);
        ASSERT_TRUE(fV2 > 0 && fV2 <= fV1) << "e = " << e << ": volume " << fV2;
    }
}

// The star prism scene's bevel acts: both stars at every size their pulses reach, each
// bevelled twice (s, then s / 3).
TEST(SmoothMeshScenes, StarPrismBevelsStayClosed) {
    ASSERT_EQ(MemInit(), 0u);
    u32 nFrames = 0;
    for (u32 e = 0; e < STAR_SCENE_LAST_MS; e++) {
        const int nAct = StarActAt(e);
        if (nAct < 0 || STAR_ACTS[nAct].treatment != STAR_BEVEL) continue;
        nFrames++;
        MeshHolder prism, m1, m2;
        STAR_OUTLINE outline;
        ASSERT_EQ(CreateStarPrism(&prism.p, &outline, nAct, e), 0u);
        const f32 s = StarBevelInset(e);
        ASSERT_EQ(SmoothMesh(&m1.p, prism.p, s, 1, 1), 0u);
        ASSERT_EQ(SmoothMesh(&m2.p, m1.p, s / 3, 1, 1), 0u);
        // n + 2 faces, 3n edge quads, 2n corners; then every edge and vertex of that again.
        const u32 n = STAR_ACTS[nAct].nCorners;
        ASSERT_EQ(m1.p->nPolys, (n + 2) + 3 * n + 2 * n) << "e = " << e;
        ASSERT_TRUE(meshcheck::IsClosed(m1.p)) << "e = " << e;
        ASSERT_TRUE(meshcheck::IsClosed(m2.p)) << "e = " << e;
        double fV0 = meshcheck::Volume(prism.p), fV2 = meshcheck::Volume(m2.p);
        ASSERT_TRUE(fV2 > 0 && fV2 < fV0) << "e = " << e << ": volume " << fV2 << " of " << fV0;
    }
    EXPECT_EQ(nFrames, 12000u);
}
