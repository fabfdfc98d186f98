// Vector operations shared by the builders, scenes and drawing code, and the pre-order walk
// over a tree of SIMPLEMESH nodes.
#include "geometry/mesh.h"

#include <cmath>

// ---- Tree of SIMPLEMESH nodes ----

void LinkMeshTree(SIMPLEMESH* pRoot) {
    // The root's links are cleared first, so the climb in NextMeshNode stops at it instead of
    // leaving the tree.
    pRoot->pParent = nullptr;
    pRoot->pPrevSibling = nullptr;
    // Each visited node already has its own links, so NextMeshNode can climb from it.
    for (SIMPLEMESH* pNode = pRoot; pNode; pNode = NextMeshNode(pNode)) {
        // Each child gets its parent before the walk steps into it; the next-sibling step below
        // gives each sibling the parent of the sibling before it.
        if (SIMPLEMESH* pChild = pNode->pFirstChild) {
            pChild->pParent = pNode;
            pChild->pPrevSibling = nullptr;
        }
        if (SIMPLEMESH* pNext = pNode->pNextSibling) {
            pNext->pPrevSibling = pNode;
            pNext->pParent = pNode->pParent;
        }
    }
}

SIMPLEMESH* NextMeshNode(SIMPLEMESH* pNode) {
    if (pNode->pFirstChild) return pNode->pFirstChild;
    // The climb goes up through pParent until an ancestor has a next sibling. For example, if R
    // has child A, A has child B and A's next sibling is C, then from B it reaches A and returns
    // C.
    for (; pNode; pNode = pNode->pParent)
        if (pNode->pNextSibling) return pNode->pNextSibling;
    return nullptr;
}

// ---- Vector operations ----

static f32 Dot(const f32 a[3], const f32 b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

u32 NormalizeVector(f32 v[3], f32 fLength) {
    f32 fNow = std::sqrt(Dot(v, v));
    // The squared length from Dot is turned into a length. For example, v = (3, 4, 0) with fLength
    // 2 gives fNow 5 and fScale 0.4, so v becomes (1.2, 1.6, 0).
    if (fNow < 1e-5f) return 1;
    f32 fScale = fLength / fNow;
    v[0] *= fScale;
    v[1] *= fScale;
    v[2] *= fScale;
    return 0;
}

u32 TriangleNormal(f32 pOut[3], const f32 P0[3], const f32 P1[3], const f32 P2[3]) {
    f32 e[3] = {P2[0] - P0[0], P2[1] - P0[1], P2[2] - P0[2]};
    f32 f[3] = {P1[0] - P0[0], P1[1] - P0[1], P1[2] - P0[2]};
    // This is e x f. For P0 at the origin, P1 = (1, 0, 0) and P2 = (0, 1, 0), the result is (0, 0,
    // -1).
    pOut[0] = e[1] * f[2] - e[2] * f[1];
    pOut[1] = e[2] * f[0] - e[0] * f[2];
    pOut[2] = e[0] * f[1] - e[1] * f[0];
    return NormalizeVector(pOut, 1.0f) ? 1 : 0;
}

void ClosestLineParam(f32* pS, const f32 A[3], const f32 a[3], const f32 B[3], const f32 b[3]) {
    f32 d[3] = {A[0] - B[0], A[1] - B[1], A[2] - B[2]};
    f32 aa = Dot(a, a), bb = Dot(b, b), ab = Dot(a, b);
    // The denominator equals |a x b|², which is zero for parallel directions.
    f32 fDen = aa * bb - ab * ab;
    if (fDen < 1e-6f) {
        *pS = 0;
        return;
    }
    *pS = (ab * Dot(b, d) - Dot(a, d) * bb) / fDen;
}

f32 LinePlaneParam(const f32 P[3], const f32 N[3], const f32 Q[3], const f32 D[3]) {
    // For P = (0, 0, 5), N = (0, 0, 1), Q at the origin and D = (0, 0, 2): k = 2 and t = 5 / 2 =
    // 2.5, which gives the point (0, 0, 5).
    f32 k = Dot(D, N);
    if (k > -1e-5f && k < 1e-5f) return 0;
    f32 w[3] = {P[0] - Q[0], P[1] - Q[1], P[2] - Q[2]};
    return Dot(w, N) / k;
}

void TranslateVertices(u32 nCount, VEC3* pVertices, f32 dx, f32 dy, f32 dz) {
    for (u32 i = 0; i < nCount; i++) {
        pVertices[i][0] += dx;
        pVertices[i][1] += dy;
        pVertices[i][2] += dz;
    }
}

void TransformPoint(const f32 m[16], f32 p[3]) {
    // The old coordinates are copied first because p is overwritten in place.
    f32 x = p[0], y = p[1], z = p[2];
    p[0] = m[0] * x + m[4] * y + m[8] * z + m[12];
    p[1] = m[1] * x + m[5] * y + m[9] * z + m[13];
    p[2] = m[2] * x + m[6] * y + m[10] * z + m[14];
}

// 0! .. 12!, the largest factorial that fits 32 bits.
static const u32 s_nFactorial[13] = {1,      1,       2,        6,         24,        120,      720,
                                     5040,   40320,   362880,   3628800,   39916800,  479001600};

// x^n by repeated multiplication, with x^0 = 1 (also for x = 0).
static f32 PowerOf(f32 x, u32 n) {
    f32 r = 1.0f;
    while (n--) r *= x;
    return r;
}

u32 BernsteinWeight(f32* pWeight, u8 i, u8 n, f32 t) {
    if (t > 1.0f || i > n || n > 12) return 1;
    // The quotient is the whole binomial coefficient, and i! (n - i)! divides n!, so the product
    // fits. For example, n = 4 and i = 2 give 24 / (2 * 2) = 6.
    f32 fBinom = (f32)(s_nFactorial[n] / (s_nFactorial[i] * s_nFactorial[n - i]));
    *pWeight = fBinom * PowerOf(t, i) * PowerOf(1.0f - t, (u32)(n - i));
    return 0;
}

u32 EvalBezier(f32 pOut[3], const VEC3* pControl, u32 nCount, f32 t) {
    u8 nPoints = (u8)nCount;
    pOut[0] = pOut[1] = pOut[2] = 0;
    for (u32 i = 0; i < nPoints; i++) {
        f32 w;
        // For example, three points at t = 0.5 get the weights 0.25, 0.5 and 0.25.
        if (BernsteinWeight(&w, (u8)i, (u8)(nPoints - 1), t)) return 1;
        pOut[0] += w * pControl[i][0];
        pOut[1] += w * pControl[i][1];
        pOut[2] += w * pControl[i][2];
    }
    return 0;
}
