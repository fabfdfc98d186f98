// Star outlines and extruded prisms: layouts, winding, flags, closedness over many generated
// outlines, and allocation failure.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "geometry/extrude.h"
#include "osal/memory.h"
#include "support/hostfake.h"
#include "support/meshcheck.h"

namespace {

// Storage for an outline of up to 64 corners.
struct Outline {
    alignas(MESHPOLY) u8 bytes[sizeof(MESHPOLY) + 4 * 64];
    VEC3 points[64];
    MESHPOLY* Poly() { return (MESHPOLY*)bytes; }
};

f64 Length(const f32* v) { return std::sqrt((f64)v[0] * v[0] + (f64)v[1] * v[1] + (f64)v[2] * v[2]); }

f64 Dot(const f32* a, const f64* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The polygon's normal agrees with its winding: its Newell area vector (oriented by the
// clockwise convention) points along the normal.
bool FacesAlongNormal(const COMPLEXMESH* pMesh, const MESHPOLY* pPoly) {
    f64 area[3];
    meshcheck::VectorArea(pMesh->pVertices, pPoly->nIndex, pPoly->nIndices, area);
    return Dot(pPoly->fNormal, area) > 0;
}

}  // namespace

TEST(StarPolygon, SquareAndSixCornerStarLayouts) {
    const VEC3 U = {1, 0, 0}, V = {0, 1, 0};
    Outline o;
    EXPECT_EQ(CreateStarPolygon(o.Poly(), 4, o.points, 1, 1, U, V), 0u);
    const f32 square[4][3] = {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}};
    for (u32 i = 0; i < 4; i++) {
        for (u32 k = 0; k < 3; k++) EXPECT_NEAR(o.points[i][k], square[i][k], 1e-6) << i;
        EXPECT_EQ(o.Poly()->nIndex[i], i);
    }
    EXPECT_EQ(o.Poly()->nIndices, 4u);
    EXPECT_EQ(o.Poly()->nFlags, 0u);
    EXPECT_EQ(o.Poly()->fNormal[0], 0.0f);
    EXPECT_EQ(o.Poly()->fNormal[1], 0.0f);
    EXPECT_EQ(o.Poly()->fNormal[2], -1.0f);

    // Six corners, radii 2, 1, 2, 1, ... at 60-degree steps from U towards V.
    o.Poly()->nFlags = POLY_SMOOTH;  // a stale flag is cleared
    CreateStarPolygon(o.Poly(), 6, o.points, 2, 1, U, V);
    EXPECT_EQ(o.Poly()->nFlags, 0u);
    for (u32 i = 0; i < 6; i++) {
        f64 r = (i % 2) ? 1 : 2, a = i * M_PI / 3;
        EXPECT_NEAR(o.points[i][0], r * std::cos(a), 1e-6) << i;
        EXPECT_NEAR(o.points[i][1], r * std::sin(a), 1e-6) << i;
        EXPECT_EQ(o.points[i][2], 0.0f);
    }
}

TEST(StarPolygon, NormalIsUnitVCrossUOrTheRawProductWhenDegenerate) {
    Outline o;
    const VEC3 U = {0, 2, 0}, V = {3, 0, 0};  // the scenes' orientation: clockwise seen from +z
    CreateStarPolygon(o.Poly(), 8, o.points, 1, 0.5f, U, V);
    EXPECT_NEAR(o.Poly()->fNormal[2], 1, 1e-6);
    EXPECT_NEAR(o.points[0][1], 2, 1e-6);  // corner 0 on U (scaled by U's length)
    EXPECT_NEAR(o.points[2][0], 3, 1e-6);  // a quarter turn on, on V

    const VEC3 W = {0, 1e-3f, 0};  // parallel to U: the zero product stays
    CreateStarPolygon(o.Poly(), 5, o.points, 1, 1, U, W);
    EXPECT_EQ(Length(o.Poly()->fNormal), 0.0);
}

TEST(ExtrudedPolygon, TriangleLayoutVerticesAndNormals) {
    ASSERT_EQ(MemInit(), 0u);
    const u32 nLive = LiveBlocks();
    // A triangle clockwise round -z, with its indices permuted over a larger point array.
    Outline o;
    const VEC3 pts[4] = {{9, 9, 9}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}};
    MESHPOLY* pOutline = o.Poly();
    pOutline->fNormal[0] = 0, pOutline->fNormal[1] = 0, pOutline->fNormal[2] = -1;
    pOutline->nFlags = POLY_SMOOTH;
    pOutline->nIndices = 3;
    pOutline->nIndex[0] = 3, pOutline->nIndex[1] = 1, pOutline->nIndex[2] = 2;

    COMPLEXMESH* pMesh = nullptr;
    ASSERT_EQ(CreateExtrudedPolygon(&pMesh, pOutline, pts, 0, 0, 2, 0), 0u);
    ASSERT_NE(pMesh, nullptr);
    EXPECT_STREQ(MemBlockName(pMesh), "Complex mesh: extruded polygon");
    EXPECT_EQ((u8*)pMesh->pVertices, (u8*)(pMesh + 1));
    EXPECT_EQ((u8*)pMesh->pPolys, (u8*)(pMesh->pVertices + 6));
    EXPECT_EQ(pMesh->nVertices, 6u);
    EXPECT_EQ(pMesh->nPolys, 5u);
    EXPECT_EQ(meshcheck::Polys(pMesh), (std::vector<std::vector<u32>>{
                                           {1, 0, 3, 4}, {2, 1, 4, 5}, {0, 2, 5, 3}, {0, 1, 2}, {5, 4, 3}}));
    // The whole mesh fits its block: the last record ends where the block's data does.
    const MESHPOLY* pLast = meshcheck::PolyAt(pMesh, 4);
    EXPECT_LE((u8*)NextMeshPoly(pLast) - (u8*)pMesh, (ptrdiff_t)MemBlockSize(pMesh));

    const f32 expect[6][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 2}, {1, 0, 2}, {0, 1, 2}};
    for (u32 v = 0; v < 6; v++)
        for (u32 k = 0; k < 3; k++) EXPECT_EQ(pMesh->pVertices[v][k], expect[v][k]) << v;

    // Side normals: unit (bottom j - bottom i) x d, outwards; caps: the outline's normal, then
    // exactly its negation, both keeping the outline's flags.
    const f32 sideNormals[3][3] = {{0, -1, 0}, {(f32)M_SQRT1_2, (f32)M_SQRT1_2, 0}, {-1, 0, 0}};
    for (u32 p = 0; p < 3; p++) {
        const MESHPOLY* pPoly = meshcheck::PolyAt(pMesh, p);
        for (u32 k = 0; k < 3; k++) EXPECT_NEAR(pPoly->fNormal[k], sideNormals[p][k], 1e-6) << p;
        EXPECT_EQ(pPoly->nFlags, 0u);
    }
    const MESHPOLY* pCap = meshcheck::PolyAt(pMesh, 3);
    const MESHPOLY* pTop = meshcheck::PolyAt(pMesh, 4);
    for (u32 k = 0; k < 3; k++) {
        EXPECT_EQ(pCap->fNormal[k], pOutline->fNormal[k]);
        EXPECT_EQ(pTop->fNormal[k], -pOutline->fNormal[k]);
    }
    EXPECT_EQ(pCap->nFlags, POLY_SMOOTH);
    EXPECT_EQ(pTop->nFlags, POLY_SMOOTH);
    EXPECT_TRUE(meshcheck::IsClosed(pMesh));
    EXPECT_NEAR(meshcheck::Volume(pMesh), 1.0, 1e-6);  // half a unit square, 2 deep

    EXPECT_EQ(MemFree(pMesh), 0u);
    EXPECT_EQ(LiveBlocks(), nLive);
}

TEST(ExtrudedPolygon, OnlyBitZeroOfSmoothMarksTheSides) {
    ASSERT_EQ(MemInit(), 0u);
    Outline o;
    const VEC3 U = {1, 0, 0}, V = {0, 1, 0};
    CreateStarPolygon(o.Poly(), 5, o.points, 1, 1, U, V);
    for (auto [nSmooth, nFlags] : {std::pair<u8, u32>{0, 0}, {1, 1}, {2, 0}, {3, 1}, {255, 1}}) {
        COMPLEXMESH* pMesh;
        ASSERT_EQ(CreateExtrudedPolygon(&pMesh, o.Poly(), o.points, 0, 0, 1, nSmooth), 0u);
        for (u32 p = 0; p < 5; p++) EXPECT_EQ(meshcheck::PolyAt(pMesh, p)->nFlags, nFlags) << int(nSmooth);
        EXPECT_EQ(meshcheck::PolyAt(pMesh, 5)->nFlags, 0u);
        EXPECT_EQ(meshcheck::PolyAt(pMesh, 6)->nFlags, 0u);
        MemFree(pMesh);
    }
}

TEST(ExtrudedPolygon, EmptyOutlineGivesTwoEmptyCaps) {
    ASSERT_EQ(MemInit(), 0u);
    Outline o;
    const VEC3 U = {1, 0, 0}, V = {0, 1, 0};
    CreateStarPolygon(o.Poly(), 0, o.points, 1, 1, U, V);
    COMPLEXMESH* pMesh;
    ASSERT_EQ(CreateExtrudedPolygon(&pMesh, o.Poly(), o.points, 0, 0, 1, 1), 0u);
    EXPECT_EQ(pMesh->nVertices, 0u);
    EXPECT_EQ(meshcheck::Polys(pMesh), (std::vector<std::vector<u32>>{{}, {}}));
    MemFree(pMesh);
}

// Stars of 3 to 32 corners with random radii and orientation, extruded against their normal:
// every prism is closed, every face points outwards along its normal, and the volume is the
// outline's area times the depth.
TEST(ExtrudedPolygon, GeneratedPrismsAreClosedAndFaceOutwards) {
    ASSERT_EQ(MemInit(), 0u);
    const u32 nLive = LiveBlocks();
    std::mt19937 rng(12345);
    std::uniform_real_distribution<f32> radius(0.05f, 3.0f), coord(-1.0f, 1.0f), depth(0.1f, 4.0f);
    for (u32 nTrial = 0; nTrial < 600; nTrial++) {
        u32 n = 3 + nTrial % 30;
        VEC3 U = {coord(rng), coord(rng), coord(rng)}, V = {coord(rng), coord(rng), coord(rng)};
        Outline o;
        CreateStarPolygon(o.Poly(), n, o.points, radius(rng), radius(rng), U, V);
        const f32* N = o.Poly()->fNormal;
        if (std::fabs(Length(N) - 1) > 1e-4) continue;  // U nearly parallel to V
        f32 h = depth(rng);
        COMPLEXMESH* pMesh;
        ASSERT_EQ(CreateExtrudedPolygon(&pMesh, o.Poly(), o.points, -N[0] * h, -N[1] * h, -N[2] * h,
                                        (u8)(nTrial & 1)),
                  0u);
        SCOPED_TRACE(testing::Message() << "trial " << nTrial << ", " << n << " corners");
        ASSERT_EQ(pMesh->nVertices, 2 * n);
        ASSERT_EQ(pMesh->nPolys, n + 2);
        EXPECT_TRUE(meshcheck::IsClosed(pMesh));
        const MESHPOLY* pPoly = pMesh->pPolys;
        for (u32 p = 0; p < pMesh->nPolys; p++, pPoly = NextMeshPoly(pPoly)) {
            EXPECT_NEAR(Length(pPoly->fNormal), 1, 1e-4) << "polygon " << p;
            EXPECT_TRUE(FacesAlongNormal(pMesh, pPoly)) << "polygon " << p;
        }
        f64 area = meshcheck::PolyArea(o.points, o.Poly()->nIndex, n);
        EXPECT_NEAR(meshcheck::Volume(pMesh), area * h, 1e-3 * (1 + area * h));
        MemFree(pMesh);
    }
    EXPECT_EQ(LiveBlocks(), nLive);
}

TEST(ExtrudedPolygon, AllocationFailureWritesNothingAndLeavesNothing) {
    HostGuard guard;
    Outline o;
    const VEC3 U = {0, 1, 0}, V = {1, 0, 0};
    CreateStarPolygon(o.Poly(), 10, o.points, 2, 1.2f, U, V);
    COMPLEXMESH* pMesh = nullptr;
    u32 nRequests = SweepAllocationFailures(
        [&] {
            COMPLEXMESH* pSentinel = (COMPLEXMESH*)&o;
            pMesh = pSentinel;
            u32 nResult = CreateExtrudedPolygon(&pMesh, o.Poly(), o.points, 0, 0, -2, 1);
            if (nResult) {
                EXPECT_EQ(pMesh, pSentinel);
            }
            return nResult;
        },
        [&] { MemFree(pMesh); });
    EXPECT_EQ(nRequests, 1u);
}
