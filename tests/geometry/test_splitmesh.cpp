#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "app/scenegeometry.h"
#include "geometry/extrude.h"
#include "geometry/smoothmesh.h"
#include "geometry/splitmesh.h"
#include "osal/memory.h"
#include "support/hostfake.h"
#include "support/listmesh.h"
#include "support/meshcheck.h"


using meshcheck::MeshHolder;

namespace {

// Frees a mesh made by a builder when it goes out of scope.
SPLITPLANE Plane(f32 px, f32 py, f32 pz, f32 nx, f32 ny, f32 nz) {
    return SPLITPLANE{{px, py, pz}, {nx, ny, nz}, {0, 0, 0}};
}

// Signed distance of a point from the plane, positive on the front side.
double Distance(const SPLITPLANE& plane, const f32 P[3]) {
    double d = 0;
    for (int i = 0; i < 3; i++) d += ((double)P[i] - plane.fPoint[i]) * plane.fNormal[i];
    return d;
}

// Every corner of every polygon of the part lies on its side of the plane (within 1e-5).
testing::AssertionResult OnSide(const COMPLEXMESH* pPart, const SPLITPLANE& plane, bool bFront) {
    for (const auto& poly : meshcheck::Polys(pPart))
        for (u32 v : poly) {
            double d = Distance(plane, pPart->pVertices[v]);
            if (bFront ? d < -1e-5 : d > 1e-5)
                return testing::AssertionFailure() << "vertex " << v << " at distance " << d << " on the "
                                                   << (bFront ? "front" : "back") << " part";
        }
    return testing::AssertionSuccess();
}

// Splits a closed mesh with both parts and both covers; succeeds when both parts are closed,
// on their sides, with at most nMaxCorners corners per polygon, and their volumes add up to the
// input's.
testing::AssertionResult SplitsIntoClosedParts(const COMPLEXMESH* pIn, const SPLITPLANE& plane,
                                               MeshHolder* pFront, MeshHolder* pBack,
                                               u32 nMaxCorners = MESHPOLY_MAX_CORNERS) {
    if (SplitMesh(&pFront->p, &pBack->p, pIn, plane, 1, 1)) return testing::AssertionFailure() << "split failed";
    for (const COMPLEXMESH* pPart : {pFront->p, pBack->p}) {
        bool bFront = pPart == pFront->p;
        const char* pszPart = bFront ? "front" : "back";
        testing::AssertionResult closed = meshcheck::IsClosed(pPart);
        if (!closed) return testing::AssertionFailure() << pszPart << " part not closed: " << closed.message();
        testing::AssertionResult side = OnSide(pPart, plane, bFront);
        if (!side) return side;
        for (const auto& poly : meshcheck::Polys(pPart))
            if (poly.size() > nMaxCorners)
                return testing::AssertionFailure() << pszPart << " polygon of " << poly.size() << " corners";
    }
    double fIn = meshcheck::Volume(pIn);
    double fSum = meshcheck::Volume(pFront->p) + meshcheck::Volume(pBack->p);
    if (std::fabs(fSum - fIn) > 1e-4 * std::fabs(fIn))
        return testing::AssertionFailure() << "volumes " << meshcheck::Volume(pFront->p) << " + "
                                           << meshcheck::Volume(pBack->p) << " of " << fIn;
    return testing::AssertionSuccess();
}

// The part's polygon records from number p on, as raw bytes.
std::vector<u8> PolyBytes(const COMPLEXMESH* pMesh) {
    const u8* pStart = (const u8*)pMesh->pPolys;
    const u8* pEnd = pStart;
    for (u32 p = 0; p < pMesh->nPolys; p++) pEnd = (const u8*)NextMeshPoly((const MESHPOLY*)pEnd);
    return std::vector<u8>(pStart, pEnd);
}

std::vector<f32> VertexFloats(const COMPLEXMESH* pMesh) {
    return std::vector<f32>((const f32*)pMesh->pVertices, (const f32*)(pMesh->pVertices + pMesh->nVertices));
}

// A regular n-gon prism of radius 1 and depth 2 centred on the origin, axis along z, corner 0
// at (0, 1, z).
u32 Prism(COMPLEXMESH** ppPrism, u32 n) {
    std::vector<u32> outline(5 + n);
    std::vector<VEC3> points(n);
    const f32 U[3] = {0, 1, 0}, V[3] = {1, 0, 0};
    CreateStarPolygon((MESHPOLY*)outline.data(), n, points.data(), 1, 1, U, V);
    if (CreateExtrudedPolygon(ppPrism, (MESHPOLY*)outline.data(), points.data(), 0, 0, -2, 0)) return 1;
    TranslateVertices((*ppPrism)->nVertices, (*ppPrism)->pVertices, 0, 0, 1);
    return 0;
}

}  // namespace

TEST(SplitMesh, FrontArrayCountsPointsOnThePlaneAsFront) {
    ASSERT_EQ(MemInit(), 0u);
    const VEC3 points[4] = {{0, 0, 0}, {0, 1e-7f, 0}, {0, -1e-7f, 0}, {5, -2, 7}};
    u8* pFront = nullptr;
    ASSERT_EQ(CreateFrontArray(&pFront, points, 4, Plane(3, 0, 3, 0, 1, 0)), 0u);
    EXPECT_STREQ(MemBlockName(pFront), "CreateFrontArray");
    EXPECT_EQ(std::vector<u8>(pFront, pFront + 4), (std::vector<u8>{1, 1, 0, 0}));
    MemFree(pFront);
}

// The unit cube cut at x = 0.5 with both covers: each part holds the same 12 vertices (the
// 8 corners, then one intersection vertex per cut edge, shared by the two faces on that edge),
// four cut faces, one whole face and a cover quad facing across the cut.
TEST(SplitMesh, CubeSplitThroughItsMiddle) {
    ASSERT_EQ(MemInit(), 0u);
    ListMesh cube = UnitCube();
    const COMPLEXMESH* pIn = cube.Mesh();
    const SPLITPLANE plane = Plane(0.5f, 0, 0, 1, 0, 0);
    MeshHolder front, back;
    ASSERT_TRUE(SplitsIntoClosedParts(pIn, plane, &front, &back));
    EXPECT_STREQ(MemBlockName(front.p), "Complex mesh created from DArrays");

    ASSERT_EQ(front.p->nVertices, 12u);
    ASSERT_EQ(back.p->nVertices, 12u);
    EXPECT_EQ(VertexFloats(front.p), VertexFloats(back.p));
    EXPECT_EQ(memcmp(front.p->pVertices, pIn->pVertices, 8 * sizeof(VEC3)), 0);
    for (u32 v = 8; v < 12; v++) EXPECT_EQ(front.p->pVertices[v][0], 0.5f);

    for (const COMPLEXMESH* pPart : {front.p, back.p}) {
        bool bFront = pPart == front.p;
        SCOPED_TRACE(bFront ? "front" : "back");
        ASSERT_EQ(pPart->nPolys, 6u);
        auto polys = meshcheck::Polys(pPart);
        for (const auto& poly : polys) EXPECT_EQ(poly.size(), 4u);
        // Each intersection vertex: two cut faces and the cover.
        for (u32 v = 8; v < 12; v++) {
            u32 nUses = 0;
            for (const auto& poly : polys) nUses += (u32)std::count(poly.begin(), poly.end(), v);
            EXPECT_EQ(nUses, 3u) << "vertex " << v;
        }
        const MESHPOLY* pCover = meshcheck::PolyAt(pPart, 5);
        EXPECT_EQ(pCover->nFlags, 0u);
        EXPECT_EQ(pCover->fNormal[0], bFront ? -1.0f : 1.0f);
        EXPECT_EQ(pCover->fNormal[1], 0.0f);
        EXPECT_EQ(pCover->fNormal[2], 0.0f);
        for (u32 k = 0; k < 4; k++) EXPECT_GE(pCover->nIndex[k], 8u);
        EXPECT_NEAR(meshcheck::Volume(pPart), 0.5, 1e-6);
    }
    // The whole faces: +x on the front (input polygon 5), -x on the back (input polygon 4).
    EXPECT_EQ(meshcheck::Polys(front.p)[4], meshcheck::Polys(cube.Mesh())[5]);
    EXPECT_EQ(meshcheck::Polys(back.p)[4], meshcheck::Polys(cube.Mesh())[4]);
}

// A plane that misses the mesh, or only touches it, passes every polygon whole to one side;
// without cut edges no cover arises, and no intersection vertex is made.
TEST(SplitMesh, PlaneThatMissesPassesPolygonsWhole) {
    ASSERT_EQ(MemInit(), 0u);
    ListMesh cube = UnitCube();
    const COMPLEXMESH* pIn = cube.Mesh();
    struct CASE {
        const char* pszName;
        SPLITPLANE plane;
        bool bAllFront;
    };
    const CASE cases[] = {{"plane beyond +x", Plane(2, 0, 0, 1, 0, 0), false},
                          {"plane before -x", Plane(-1, 0, 0, 1, 0, 0), true},
                          {"plane through the -x face", Plane(0, 0.3f, 0.7f, 1, 0, 0), true}};
    for (const CASE& c : cases) {
        SCOPED_TRACE(c.pszName);
        MeshHolder front, back;
        ASSERT_EQ(SplitMesh(&front.p, &back.p, pIn, c.plane, 1, 1), 0u);
        const COMPLEXMESH* pAll = c.bAllFront ? front.p : back.p;
        const COMPLEXMESH* pNone = c.bAllFront ? back.p : front.p;
        EXPECT_EQ(pAll->nVertices, 8u);
        EXPECT_EQ(pNone->nVertices, 8u);
        EXPECT_EQ(pAll->nPolys, 6u);
        EXPECT_EQ(pNone->nPolys, 0u);
        EXPECT_EQ(PolyBytes(pAll), PolyBytes(pIn));
    }
}

// A parameter that rounding puts outside [0, 1] is clamped: intersection vertices never leave
// their edge. The edges are nearly parallel to the plane and cross it by a hair, where the
// side test and the intersection disagree.
TEST(SplitMesh, IntersectionParameterIsClampedToTheEdge) {
    ASSERT_EQ(MemInit(), 0u);
    std::mt19937 rng(7);
    std::uniform_real_distribution<f32> unit(-4, 4), far(1e-5f, 3e-5f), hair(-2e-7f, 2e-7f);
    f32 N[3] = {0.48f, -0.6f, 0.64f};  // unit length
    const SPLITPLANE plane = Plane(0.1f, 0.2f, 0.3f, N[0], N[1], N[2]);
    std::vector<std::vector<f32>> vertices;
    std::vector<std::vector<u32>> triangles;
    for (u32 i = 0; i < 2000; i++) {
        // A lies 1e-5 to 3e-5 behind the plane and B within 2e-7 of it, a few units apart,
        // so that the edge meets the plane steeply enough to be intersected at all (its
        // normal component stays above 1e-5) yet rounding moves the parameter by percents.
        // C lies well behind.
        f32 u[3] = {unit(rng), unit(rng), unit(rng)};
        f32 un = u[0] * N[0] + u[1] * N[1] + u[2] * N[2];
        f32 a = -far(rng), b = hair(rng);
        std::vector<f32> A(3), B(3), C(3);
        for (int k = 0; k < 3; k++) {
            f32 t = u[k] - un * N[k];  // along the plane
            A[k] = plane.fPoint[k] - t + a * N[k];
            B[k] = plane.fPoint[k] + t + b * N[k];
            C[k] = plane.fPoint[k] - N[k];
        }
        u32 v = (u32)vertices.size();
        vertices.insert(vertices.end(), {A, B, C});
        triangles.push_back({v, v + 1, v + 2});
    }
    ListMesh mesh(vertices, triangles);
    const COMPLEXMESH* pIn = mesh.Mesh();

    // How many crossing edges would put their vertex off the edge without the clamp.
    u8* pFront;
    ASSERT_EQ(CreateFrontArray(&pFront, pIn->pVertices, pIn->nVertices, plane), 0u);
    u32 nOutside = 0;
    for (const auto& tri : triangles)
        for (u32 k = 0; k < 3; k++) {
            u32 p = tri[(k + 2) % 3], c = tri[k];
            if (pFront[p] == pFront[c]) continue;
            const f32* A = pIn->pVertices[p];
            f32 D[3] = {pIn->pVertices[c][0] - A[0], pIn->pVertices[c][1] - A[1], pIn->pVertices[c][2] - A[2]};
            f32 t = LinePlaneParam(plane.fPoint, plane.fNormal, A, D);
            nOutside += t < -1e-3f || t > 1.001f;
        }
    MemFree(pFront);
    ASSERT_GT(nOutside, 0u) << "no case needs the clamp";

    MeshHolder front, back;
    ASSERT_EQ(SplitMesh(&front.p, &back.p, pIn, plane, 0, 0), 0u);
    // Every intersection vertex lies on an edge of its triangle (the one its input corners
    // belong to), within rounding.
    const u32 nV = pIn->nVertices;
    for (const COMPLEXMESH* pPart : {front.p, back.p})
        for (const auto& poly : meshcheck::Polys(pPart)) {
            u32 nTri = 0;
            for (u32 v : poly)
                if (v < nV) nTri = v / 3;
            for (u32 v : poly) {
                if (v < nV) continue;
                const f32* X = pPart->pVertices[v];
                double best = 1e30;
                for (u32 k = 0; k < 3; k++) {
                    const f32* A = pIn->pVertices[3 * nTri + k];
                    const f32* B = pIn->pVertices[3 * nTri + (k + 1) % 3];
                    double d2 = 0, ab2 = 0, t = 0;
                    for (int i = 0; i < 3; i++) t += ((double)X[i] - A[i]) * ((double)B[i] - A[i]);
                    for (int i = 0; i < 3; i++) ab2 += ((double)B[i] - A[i]) * ((double)B[i] - A[i]);
                    t = std::fmin(std::fmax(t / ab2, 0.0), 1.0);
                    for (int i = 0; i < 3; i++) {
                        double e = X[i] - (A[i] + t * ((double)B[i] - A[i]));
                        d2 += e * e;
                    }
                    best = std::fmin(best, std::sqrt(d2));
                }
                ASSERT_LT(best, 1e-6) << "vertex " << v << " of triangle " << nTri;
            }
        }
}

// A U-shaped polygon cut across both arms: the two arm tips are two pieces on the front, each
// with its own cut edge (so the front cover of this open mesh is two open chains), and the
// base is one piece on the back that joins the notch between the arms to the outer run.
TEST(SplitMesh, ConcavePolygonCutIntoTwoPiecesOnOneSide) {
    ASSERT_EQ(MemInit(), 0u);
    ListMesh u({{0, 0, 0}, {0, 3, 0}, {1, 3, 0}, {1, 1, 0}, {2, 1, 0}, {2, 3, 0}, {3, 3, 0}, {3, 0, 0}},
               {{0, 1, 2, 3, 4, 5, 6, 7}});
    const SPLITPLANE plane = Plane(0, 2, 0, 0, 1, 0);
    MeshHolder front, back;
    ASSERT_EQ(SplitMesh(&front.p, &back.p, u.Mesh(), plane, 1, 0), 0u);
    // Intersection vertices 8 to 11 at x = 0, 1, 2, 3 on y = 2.
    ASSERT_EQ(front.p->nVertices, 12u);
    for (u32 v = 8; v < 12; v++) {
        EXPECT_EQ(front.p->pVertices[v][0], (f32)(v - 8));
        EXPECT_EQ(front.p->pVertices[v][1], 2.0f);
    }
    using POLYS = std::vector<std::vector<u32>>;
    EXPECT_EQ(meshcheck::Polys(front.p), (POLYS{{8, 1, 2, 9}, {10, 5, 6, 11}, {8, 9}, {10, 11}}));
    EXPECT_EQ(meshcheck::Polys(back.p), (POLYS{{9, 3, 4, 10, 11, 7, 0, 8}}));
    const f32* pPieceNormal = meshcheck::PolyAt(front.p, 1)->fNormal;
    EXPECT_EQ(pPieceNormal[2], 1.0f);
    EXPECT_EQ(meshcheck::PolyAt(front.p, 2)->fNormal[1], -1.0f);
}

// The lidless box cut at x = 0.5: its cut edges run from rim to rim, so each cover is an open
// chain of corners. Each chain grows from the first unused edge through the edges that lead
// into it; every cut edge ends up in exactly one cover.
TEST(SplitMesh, CoverOfAnOpenMeshIsAnOpenChain) {
    ASSERT_EQ(MemInit(), 0u);
    ListMesh box = UnitCube(false);
    MeshHolder front, back;
    ASSERT_EQ(SplitMesh(&front.p, &back.p, box.Mesh(), Plane(0.5f, 0, 0, 1, 0, 0), 1, 1), 0u);
    // Intersection vertices: 8 on edge 0-1, 9 on 2-3, 10 on 4-5 (z = 1), 11 on 6-7 (z = 1).
    // The front pieces walk the chords 9 -> 8, 8 -> 10 and 11 -> 9.
    using POLYS = std::vector<std::vector<u32>>;
    auto frontPolys = meshcheck::Polys(front.p);
    auto backPolys = meshcheck::Polys(back.p);
    ASSERT_EQ(frontPolys.size(), 4u + 2u);
    ASSERT_EQ(backPolys.size(), 4u + 2u);
    EXPECT_EQ(POLYS(frontPolys.begin() + 4, frontPolys.end()), (POLYS{{8, 9, 11}, {10, 8}}));
    EXPECT_EQ(POLYS(backPolys.begin() + 4, backPolys.end()), (POLYS{{9, 8, 10}, {11, 9}}));

    // Given the same edges starting from the end of the chain, one cover takes all of it.
    DArray polys, edges;
    DArrayInit(&polys, 0);
    DArrayInit(&edges, 2 * sizeof(u32));
    const u32 chords[3][2] = {{8, 10}, {9, 8}, {11, 9}};
    for (const auto& chord : chords) {
        void* pEdge;
        ASSERT_EQ(DArrayGet(&edges, edges.nCount, nullptr, &pEdge), 0u);
        memcpy(pEdge, chord, sizeof chord);
    }
    const f32 N[3] = {1, 0, 0};
    ASSERT_EQ(CreateCoverPolys(&polys, &edges, 0, N), 0u);
    ASSERT_EQ(polys.nCount, 1u);
    std::vector<u8> bytes(DArrayCopyOutBytes(&polys));
    DArrayCopyOut(&polys, bytes.data());
    const MESHPOLY* pCover = (const MESHPOLY*)bytes.data();
    EXPECT_EQ(std::vector<u32>(pCover->nIndex, pCover->nIndex + pCover->nIndices), (std::vector<u32>{10, 8, 9, 11}));
    EXPECT_EQ(pCover->fNormal[0], -1.0f);
    DArrayFree(&edges);
    DArrayFree(&polys);
}

// Asking for one part gives exactly the part that asking for both gives, covers included:
// the back pieces record the cut edges when the front part is not wanted.
TEST(SplitMesh, OnePartAloneEqualsThatPartOfBoth) {
    ASSERT_EQ(MemInit(), 0u);
    MeshHolder rounded;
    ASSERT_EQ(CreateRoundedSlicedCube(&rounded.p), 0u);
    SPLITPLANE planes[4];
    SlicePlanesAt(4321, planes);
    MeshHolder front, back, frontOnly, backOnly;
    ASSERT_EQ(SplitMesh(&front.p, &back.p, rounded.p, planes[0], 1, 1), 0u);
    ASSERT_EQ(SplitMesh(&frontOnly.p, nullptr, rounded.p, planes[0], 1, 1), 0u);
    ASSERT_EQ(SplitMesh(nullptr, &backOnly.p, rounded.p, planes[0], 1, 1), 0u);
    ASSERT_GT(front.p->nPolys, 0u);
    ASSERT_GT(back.p->nPolys, 0u);
    EXPECT_EQ(VertexFloats(frontOnly.p), VertexFloats(front.p));
    EXPECT_EQ(PolyBytes(frontOnly.p), PolyBytes(front.p));
    EXPECT_EQ(VertexFloats(backOnly.p), VertexFloats(back.p));
    EXPECT_EQ(PolyBytes(backOnly.p), PolyBytes(back.p));
}

// A plane through one corner of the cube only: the three faces that meet there touch it with
// that corner alone. Each still goes to both sides (a point-sized piece in front, the whole
// face behind) instead of vanishing, so both parts stay closed.
TEST(SplitMesh, FacesThatOnlyTouchThePlaneAreKept) {
    ASSERT_EQ(MemInit(), 0u);
    ListMesh cube = UnitCube();
    const f32 k = 1 / std::sqrt(3.0f);
    MeshHolder front, back;
    ASSERT_TRUE(SplitsIntoClosedParts(cube.Mesh(), Plane(1, 1, 1, k, k, k), &front, &back));
    EXPECT_EQ(back.p->nPolys, 6u + 1u);
    EXPECT_EQ(front.p->nPolys, 3u + 1u);
    EXPECT_NEAR(meshcheck::Volume(back.p), 1.0, 1e-6);
}

// Pieces and covers longer than 32 corners go out as fans of polygons of at most 32 corners.
TEST(SplitMesh, LongPiecesAndCoversAreSplitIntoFans) {
    ASSERT_EQ(MemInit(), 0u);
    // A 32-gon prism with one corner cut off: each cap keeps 31 corners and gains two
    // intersection vertices, a 33-corner piece.
    MeshHolder prism;
    ASSERT_EQ(Prism(&prism.p, 32), 0u);
    MeshHolder front, back;
    ASSERT_GT(meshcheck::Volume(prism.p), 0);
    ASSERT_TRUE(SplitsIntoClosedParts(prism.p, Plane(0, 0.99f, 0, 0, -1, 0), &front, &back));
    // Front: 30 whole sides, 2 cut sides, two caps of 2 polygons each, the cover.
    EXPECT_EQ(front.p->nPolys, 30u + 2u + 4u + 1u);

    // The same prism bevelled and cut across its axis: 64 chords, a cover of 64 corners,
    // emitted as polygons of 32, 32 and 4 corners.
    MeshHolder bevelled, front2, back2;
    ASSERT_EQ(SmoothMesh(&bevelled.p, prism.p, 0.02f, 1, 1), 0u);
    ASSERT_TRUE(SplitsIntoClosedParts(bevelled.p, Plane(0, 0, 0.1f, 0, 0, 1), &front2, &back2));
    auto polys = meshcheck::Polys(front2.p);
    std::vector<size_t> coverSizes;
    for (u32 p = 0; p < front2.p->nPolys; p++)
        if (meshcheck::PolyAt(front2.p, p)->fNormal[2] == -1.0f) coverSizes.push_back(polys[p].size());
    EXPECT_EQ(coverSizes, (std::vector<size_t>{32, 32, 4}));
}

// Input outside the contract is refused with 1, out pointers null and nothing allocated:
// a polygon of more than 32 corners across the plane, or an index past the vertices. Such a
// polygon wholly on one side passes.
TEST(SplitMesh, RefusesPolygonsItCannotSplit) {
    ASSERT_EQ(MemInit(), 0u);
    MeshHolder prism;
    ASSERT_EQ(Prism(&prism.p, 33), 0u);
    ListMesh badIndex({{0, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 3}});
    u32 nLive = LiveBlocks();
    COMPLEXMESH* pFront = (COMPLEXMESH*)&nLive;
    COMPLEXMESH* pBack = (COMPLEXMESH*)&nLive;
    EXPECT_EQ(SplitMesh(&pFront, &pBack, prism.p, Plane(0, 0, 0, 1, 0, 0), 1, 1), 1u);
    EXPECT_EQ(pFront, nullptr);
    EXPECT_EQ(pBack, nullptr);
    EXPECT_EQ(SplitMesh(&pFront, &pBack, badIndex.Mesh(), Plane(0, 0.5f, 0, 0, 1, 0), 1, 1), 1u);
    EXPECT_EQ(LiveBlocks(), nLive);

    MeshHolder front, back;
    ASSERT_TRUE(SplitsIntoClosedParts(prism.p, Plane(0, 0, 0.5f, 0, 0, 1), &front, &back, 33));
}

// Each allocation failed in turn: result 1, both out pointers null, nothing left live.
TEST(SplitMesh, AllocationFailureSweep) {
    HostGuard guard;
    ASSERT_EQ(MemInit(), 0u);
    MeshHolder rounded;
    ASSERT_EQ(CreateRoundedSlicedCube(&rounded.p), 0u);
    SPLITPLANE planes[4];
    SlicePlanesAt(5000, planes);
    COMPLEXMESH* const pUntouched = (COMPLEXMESH*)&guard;
    for (bool bBoth : {true, false}) {
        SCOPED_TRACE(bBoth ? "both parts" : "back part only");
        COMPLEXMESH *pFront = pUntouched, *pBack = pUntouched;
        u32 nRequests = SweepAllocationFailures(
            [&] {
                pFront = pBack = pUntouched;
                u32 nResult = SplitMesh(bBoth ? &pFront : nullptr, &pBack, rounded.p, planes[0], 1, 1);
                if (nResult) {
                    EXPECT_EQ(pFront, bBoth ? nullptr : pUntouched);
                    EXPECT_EQ(pBack, nullptr);
                }
                return nResult;
            },
            [&] {
                if (bBoth) MemFree(pFront);
                MemFree(pBack);
            });
        // Vertices, front array, log, polygons, cut edges, pNextEdge twice, the parts.
        EXPECT_GE(nRequests, bBoth ? 9u : 7u);
    }
}

// ---- The shapes the scenes cut, over their whole time ranges ----

// Milliseconds between the sliced cube's frames swept below: every one in the plain build;
// under AddressSanitizer, which runs the sweep four times slower, every third, since the
// sanitizer looks for memory errors, which a sample of the frames shows as well as all of them.
#if defined(__SANITIZE_ADDRESS__)
const u32 SLICED_SWEEP_STEP_MS = 3;
#else
const u32 SLICED_SWEEP_STEP_MS = 1;
#endif

// The sliced cube scene: the rounded cube cut in turn by its four planes at every angle the
// scene turns them to (one per millisecond; the planes stand still before 3000 ms). Cut with
// covers, every slice is a closed solid on its side of its planes, and the volumes add up.
// Cut as the scene cuts (covers on the two outer cuts only), the two end slices are closed.
TEST(SplitMeshScenes, RoundedCubeSlicesAtEveryAngle) {
    ASSERT_EQ(MemInit(), 0u);
    MeshHolder rounded;
    ASSERT_EQ(CreateRoundedSlicedCube(&rounded.p), 0u);
    ASSERT_TRUE(meshcheck::IsClosed(rounded.p));
    for (u32 e = 3000; e <= SLICED_CUBE_LAST_MS; e += SLICED_SWEEP_STEP_MS) {
        SPLITPLANE planes[4];
        SlicePlanesAt(e, planes);
        MeshHolder rest[4];
        const COMPLEXMESH* pCur = rounded.p;
        for (u32 i = 0; i < 4; i++) {
            MeshHolder slice;
            ASSERT_TRUE(SplitsIntoClosedParts(pCur, planes[i], &slice, &rest[i])) << "e = " << e << ", plane " << i;
            pCur = rest[i].p;
        }
        MeshHolder sceneSlices[5];
        COMPLEXMESH* pSlices[5];
        ASSERT_EQ(CutIntoSlices(rounded.p, planes, pSlices), 0u);
        for (u32 k = 0; k < 5; k++) sceneSlices[k].p = pSlices[k];
        ASSERT_TRUE(meshcheck::IsClosed(sceneSlices[0].p)) << "e = " << e;
        ASSERT_TRUE(meshcheck::IsClosed(sceneSlices[4].p)) << "e = " << e;
    }
}

// The star prism scene's cut acts: both stars at every plane height their acts sweep, cut with
// both parts and covers; the scene's own call (front part only) gives the same front part.
TEST(SplitMeshScenes, StarPrismCutsAtEveryHeight) {
    ASSERT_EQ(MemInit(), 0u);
    u32 nFrames = 0;
    for (u32 e = 0; e < STAR_SCENE_LAST_MS; e++) {
        const int nAct = StarActAt(e);
        if (nAct < 0 || STAR_ACTS[nAct].treatment == STAR_BEVEL) continue;
        nFrames++;
        MeshHolder prism, front, back, piece;
        STAR_OUTLINE outline;
        ASSERT_EQ(CreateStarPrism(&prism.p, &outline, nAct, e), 0u);
        const SPLITPLANE plane = StarWipePlane(nAct, e);
        ASSERT_TRUE(SplitsIntoClosedParts(prism.p, plane, &front, &back)) << "e = " << e;
        ASSERT_EQ(SplitMesh(&piece.p, nullptr, prism.p, plane, 1, 1), 0u);
        ASSERT_EQ(PolyBytes(piece.p), PolyBytes(front.p)) << "e = " << e;
    }
    EXPECT_EQ(nFrames, 12000u);
}
