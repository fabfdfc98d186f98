// The vector operations on ordinary and degenerate inputs, and the SIMPLEMESH tree walk.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "geometry/mesh.h"
#include "support/meshcheck.h"

using meshcheck::ExpectVec;

TEST(VectorOps, NormalizeVectorScalesToTheLengthOrRefusesShortVectors) {
    struct Case {
        VEC3 in;
        f32 fLength;
        u32 nResult;
        VEC3 out;
    };
    const Case cases[] = {
        {{3, 4, 0}, 10, 0, {6, 8, 0}},
        {{0, 0, -2}, 1, 0, {0, 0, -1}},
        {{0, 0, 0}, 1, 1, {0, 0, 0}},
        {{9e-6f, 0, 0}, 1, 1, {9e-6f, 0, 0}},   // just below 1e-5: unchanged
        {{2e-5f, 0, 0}, 1, 0, {1, 0, 0}},       // just above: scaled
    };
    for (const Case& c : cases) {
        VEC3 v = {c.in[0], c.in[1], c.in[2]};
        EXPECT_EQ(NormalizeVector(v, c.fLength), c.nResult);
        ExpectVec(v, c.out[0], c.out[1], c.out[2]);
    }
}

TEST(VectorOps, TriangleNormalIsTheUnitOfP2MinusP0CrossP1MinusP0) {
    const VEC3 O = {0, 0, 0}, Y = {0, 1, 0}, XY = {1, 1, 0};
    VEC3 n;
    EXPECT_EQ(TriangleNormal(n, O, Y, XY), 0u);
    ExpectVec(n, 0, 0, 1);
    EXPECT_EQ(TriangleNormal(n, O, XY, Y), 0u);  // the other winding faces the other way
    ExpectVec(n, 0, 0, -1);

    // Degenerate: collinear points, and a triangle too small to scale, keep the raw product.
    const VEC3 X = {1, 0, 0}, X2 = {2, 0, 0};
    EXPECT_EQ(TriangleNormal(n, O, X, X2), 1u);
    ExpectVec(n, 0, 0, 0);
    const VEC3 y = {0, 1e-3f, 0}, xy = {1e-3f, 1e-3f, 0};
    EXPECT_EQ(TriangleNormal(n, O, y, xy), 1u);
    ExpectVec(n, 0, 0, 1e-6f, 1e-9f);
}

TEST(VectorOps, ClosestLineParamAndLinePlaneParam) {
    // Line A along x through the origin; line B along z through (2, 1, 0): closest at s = 2.
    const VEC3 A = {0, 0, 0}, a = {1, 0, 0}, B = {2, 1, 0}, b = {0, 0, 1};
    f32 s = -1;
    ClosestLineParam(&s, A, a, B, b);
    EXPECT_NEAR(s, 2, 1e-6);
    const VEC3 a2 = {2, 0, 0};  // the parameter is in units of the direction
    ClosestLineParam(&s, A, a2, B, b);
    EXPECT_NEAR(s, 1, 1e-6);
    const VEC3 B2 = {5, 3, 1}, b2 = {-4, 0, 0};  // parallel: 0
    s = -1;
    ClosestLineParam(&s, A, a, B2, b2);
    EXPECT_EQ(s, 0);

    // Plane z = 2 with normal +z.
    const VEC3 P = {7, -3, 2}, N = {0, 0, 1};
    const VEC3 Q = {1, 1, 0}, D = {0, 0, 4}, Dback = {1, 0, -2}, Dflat = {1, 1, 0};
    EXPECT_NEAR(LinePlaneParam(P, N, Q, D), 0.5f, 1e-6);
    EXPECT_NEAR(LinePlaneParam(P, N, Q, Dback), -1.0f, 1e-6);
    EXPECT_EQ(LinePlaneParam(P, N, Q, Dflat), 0.0f);
}

TEST(VectorOps, TranslateAndTransformPoints) {
    VEC3 v[2] = {{1, 2, 3}, {-1, 0, 5}};
    TranslateVertices(1, v, 10, 20, 30);
    ExpectVec(v[0], 11, 22, 33);
    ExpectVec(v[1], -1, 0, 5);  // only the count given

    // Column-major: scale (2, 3, 4), a shear of x by y, translation (5, 6, 7); a non-trivial
    // bottom row shows there is no division by w.
    const f32 m[16] = {2, 0, 0, 9, 1, 3, 0, 9, 0, 0, 4, 9, 5, 6, 7, 9};
    VEC3 p = {1, 1, 1};
    TransformPoint(m, p);
    ExpectVec(p, 2 + 1 + 5, 3 + 6, 4 + 7);
}

TEST(VectorOps, BernsteinWeightAndItsLimits) {
    struct Case {
        u8 i, n;
        f32 t;
        u32 nResult;
        f32 w;
    };
    const Case cases[] = {
        {0, 0, 0.3f, 0, 1},          {0, 0, 0, 0, 1},  // 0^0 = 1
        {0, 2, 0, 0, 1},             {2, 2, 0, 0, 0},
        {1, 2, 0.5f, 0, 0.5f},       {2, 3, 0.5f, 0, 0.375f},
        {6, 12, 0.5f, 0, 924.0f / 4096}, {12, 12, 1, 0, 1},
        {3, 2, 0.5f, 1, -7},         {0, 13, 0.5f, 1, -7},  // i > n; n > 12
        {0, 1, 1.5f, 1, -7},                                 // t > 1
    };
    for (const Case& c : cases) {
        f32 w = -7;
        EXPECT_EQ(BernsteinWeight(&w, c.i, c.n, c.t), c.nResult) << int(c.i) << "," << int(c.n);
        EXPECT_NEAR(w, c.w, 1e-6) << int(c.i) << "," << int(c.n);
    }
    // The weights of degree 12 add up to 1.
    f32 fSum = 0;
    for (u8 i = 0; i <= 12; i++) {
        f32 w;
        ASSERT_EQ(BernsteinWeight(&w, i, 12, 0.37f), 0u);
        fSum += w;
    }
    EXPECT_NEAR(fSum, 1, 1e-5);
}

TEST(VectorOps, EvalBezierInterpolatesAndRefusesBadDegreeOrParameter) {
    VEC3 pts[14];
    for (u32 i = 0; i < 14; i++) pts[i][0] = pts[i][1] = pts[i][2] = (f32)i;
    pts[1][1] = 10;
    VEC3 out;

    EXPECT_EQ(EvalBezier(out, pts, 2, 0.25f), 0u);  // a line
    ExpectVec(out, 0.25f, 2.5f, 0.25f);
    EXPECT_EQ(EvalBezier(out, pts, 3, 0.5f), 0u);   // quadratic: 0.25 P0 + 0.5 P1 + 0.25 P2
    ExpectVec(out, 1, 5.5f, 1);
    EXPECT_EQ(EvalBezier(out, pts, 256 + 2, 0.25f), 0u);  // the count is taken modulo 256
    ExpectVec(out, 0.25f, 2.5f, 0.25f);
    EXPECT_EQ(EvalBezier(out, pts, 13, 1.0f), 0u);  // degree 12 is the highest
    ExpectVec(out, 12, 12, 12, 1e-5f);

    EXPECT_EQ(EvalBezier(out, pts, 2, 1.5f), 1u);
    EXPECT_EQ(EvalBezier(out, pts, 14, 0.5f), 1u);
    ExpectVec(out, 0, 0, 0);  // failed at the first weight: nothing added
}

TEST(MeshTree, LinkMeshTreeSetsBackLinksAndNextMeshNodeWalksInPreOrder) {
    // root -> {a -> {a1, a2 -> {a2x}}, b -> {b1}}, with stale back links everywhere.
    std::vector<SIMPLEMESH> node(7);
    for (SIMPLEMESH& n : node) {
        memset(&n, 0, sizeof n);
        n.pParent = n.pPrevSibling = &node[6];
    }
    SIMPLEMESH &root = node[0], &a = node[1], &a1 = node[2], &a2 = node[3], &a2x = node[4],
               &b = node[5], &b1 = node[6];
    root.pFirstChild = &a;
    a.pNextSibling = &b;
    a.pFirstChild = &a1;
    a1.pNextSibling = &a2;
    a2.pFirstChild = &a2x;
    b.pFirstChild = &b1;

    LinkMeshTree(&root);
    struct Links {
        SIMPLEMESH *pNode, *pParent, *pPrev;
    };
    for (Links l : {Links{&root, nullptr, nullptr}, Links{&a, &root, nullptr}, Links{&a1, &a, nullptr},
                    Links{&a2, &a, &a1}, Links{&a2x, &a2, nullptr}, Links{&b, &root, &a},
                    Links{&b1, &b, nullptr}}) {
        EXPECT_EQ(l.pNode->pParent, l.pParent) << l.pNode - &node[0];
        EXPECT_EQ(l.pNode->pPrevSibling, l.pPrev) << l.pNode - &node[0];
    }

    std::vector<SIMPLEMESH*> order;
    for (SIMPLEMESH* p = &root; p; p = NextMeshNode(p)) order.push_back(p);
    EXPECT_EQ(order, (std::vector<SIMPLEMESH*>{&root, &a, &a1, &a2, &a2x, &b, &b1}));
    EXPECT_EQ(NextMeshNode(&a2x), &b);  // climbs two levels to the next sibling
    EXPECT_EQ(NextMeshNode(&b1), nullptr);

    // A lone root is its own whole walk.
    SIMPLEMESH lone;
    memset(&lone, 0, sizeof lone);
    LinkMeshTree(&lone);
    EXPECT_EQ(NextMeshNode(&lone), nullptr);
}
