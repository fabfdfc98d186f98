#include "render/meshdraw.h"

#include "render/gl.h"

#include "geometry/mesh.h"
#include "osal/memory.h"
#include "render/camera.h"
#include "render/colour.h"

f32* g_pShadowVertices;
u32 g_nShadowVertices;
f32 g_ShadowLight[3] = {-0.2f, -2.0f, 0.0f};

// The buffer grows by at least this many vertices, so that a frame stops allocating once
// its largest node has been seen.
static const u32 SHADOW_GROWTH = 200;
static const u32 SHADOW_VERTEX_BYTES = 3 * sizeof(f32);
// A vertex closer than this to the light's z (eye space) has no ray to the plane.
static const f64 SHADOW_LEVEL_EPSILON = 0.001;

u32 SetMeshTreeDepths(SIMPLEMESH* pRoot) {
    LinkMeshTree(pRoot);
    for (SIMPLEMESH* p = pRoot; p; p = NextMeshNode(p)) p->nDepth = p->pParent ? p->pParent->nDepth + 1 : 0;
    return 0;
}

// The node whose array (pVertices or pNormals) pNode is drawn with: itself, else its nearest
// ancestor with one.
static const SIMPLEMESH* ArraySource(const SIMPLEMESH* pNode, VEC3* SIMPLEMESH::*pArray) {
    while (pNode && !(pNode->*pArray)) pNode = pNode->pParent;
    return pNode;
}

static u32 GatherShadow(const SIMPLEMESH* pNode, SHADOWBATCH* pBatch);

// The tree walk of DrawMeshTree; each node's shadow is drawn at once, or gathered into pBatch
// when there is one. 0, or 1 when some shadow could not be gathered.
static u32 DrawTree(SIMPLEMESH* pRoot, SHADOWBATCH* pBatch) {
    u32 nResult = 0;
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    // Two identity entries: the one below stays as the caller's level, the top is the node's.
    glLoadIdentity();
    glPushMatrix();
    u32 k = 0;  // extra entries pushed for depth
    for (SIMPLEMESH* pNode = pRoot; pNode; pNode = NextMeshNode(pNode)) {
        while (k > pNode->nDepth) glPopMatrix(), k--;
        while (k < pNode->nDepth) glPushMatrix(), k++;
        glPopMatrix();  // a fresh copy of the parent's full transform
        glPushMatrix();
        if (pNode->nFlags & SIMPLEMESH_MATRIX) glMultMatrixf(pNode->fMatrix);

        const SIMPLEMESH* pVertexSource = ArraySource(pNode, &SIMPLEMESH::pVertices);
        const SIMPLEMESH* pNormalSource = ArraySource(pNode, &SIMPLEMESH::pNormals);
        if (pVertexSource) glVertexPointer(3, GL_FLOAT, 0, pVertexSource->pVertices);
        if (pNormalSource) glNormalPointer(GL_FLOAT, 0, pNormalSource->pNormals);
        if (pNode->nTriangles > 0 && pVertexSource && pNormalSource)
            glDrawElements(GL_TRIANGLES, (GLsizei)(3 * pNode->nTriangles), GL_UNSIGNED_INT, pNode->pTriangles);
        if (pBatch) nResult |= GatherShadow(pNode, pBatch);
        else DrawMeshShadow(pNode);  // its failure leaves out only this shadow
    }
    while (k > 0) glPopMatrix(), k--;
    glPopMatrix();
    return nResult;
}

u32 DrawMeshTree(SIMPLEMESH* pRoot) { return DrawTree(pRoot, nullptr); }

u32 DrawMeshTreeBatched(SIMPLEMESH* pRoot, SHADOWBATCH* pBatch) { return DrawTree(pRoot, pBatch); }

// Makes room for at least nVertices shadow vertices: max(capacity + 200, nVertices).
static u32 GrowShadowBuffer(u32 nVertices) {
    u64 nCapacity = (u64)g_nShadowVertices + SHADOW_GROWTH;
    if (nCapacity < nVertices) nCapacity = nVertices;
    u64 nBytes = nCapacity * SHADOW_VERTEX_BYTES;
    if (nBytes > 0xFFFFFFFFu) return 1;
    void* p = g_pShadowVertices ? MemRealloc(g_pShadowVertices, (u32)nBytes)
                                : MemAlloc((u32)nBytes, "Shadow vertices");
    if (!p) return 1;
    g_pShadowVertices = (f32*)p;
    g_nShadowVertices = (u32)nCapacity;
    return 0;
}

// Projects the vertex v, transformed by the column-major M into eye space, from the light onto
// the shadow plane, in double precision, into pOut (three f32).
static void ProjectShadowVertex(const f32 M[16], const VEC3 v, f32* pOut) {
    const f64 lx = g_ShadowLight[0], ly = g_ShadowLight[1], lz = g_ShadowLight[2];
    const f64 x = v[0], y = v[1], z = v[2];
    const f64 ex = M[0] * x + M[4] * y + M[8] * z + M[12];
    const f64 ey = M[1] * x + M[5] * y + M[9] * z + M[13];
    const f64 ez = M[2] * x + M[6] * y + M[10] * z + M[14];
    const f64 d = ez - lz;
    if (d >= -SHADOW_LEVEL_EPSILON && d < SHADOW_LEVEL_EPSILON) {
        pOut[0] = 0.0f, pOut[1] = 0.0f;  // level with the light: no ray meets the plane
    } else {
        const f64 t = ((f64)SHADOW_PLANE_Z - lz) / d;
        pOut[0] = (f32)(lx + (ex - lx) * t);
        pOut[1] = (f32)(ly + (ey - ly) * t);
    }
    pOut[2] = SHADOW_PLANE_Z;
}

static void ProjectShadow(const f32 M[16], const VEC3* pVertices, u32 nCount) {
    for (u32 i = 0; i < nCount; i++) ProjectShadowVertex(M, pVertices[i], g_pShadowVertices + 3 * i);
}

// The clear colour with saturation and value cut to two thirds; grey takes hue 0.
static void SetShadowColour(void) {
    u32 nHsv = 0;
    RgbToHsv(&nHsv, g_ClearColorRGB[0] | (u32)g_ClearColorRGB[1] << 8 | (u32)g_ClearColorRGB[2] << 16);
    u32 s = ((nHsv >> 16) & 0xFF) * 2 / 3, v = (nHsv >> 24) * 2 / 3;
    u8 rgb[3];
    HsvToRgb(rgb, (nHsv & 0xFFFF) | s << 16 | v << 24);
    const f32 fScale = 1.0f / 255.0f;
    glColor3f(rgb[0] * fScale, rgb[1] * fScale, rgb[2] * fScale);
}

u32 DrawMeshShadow(SIMPLEMESH* pNode) {
    f32 M[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, M);
    const SIMPLEMESH* pSource = ArraySource(pNode, &SIMPLEMESH::pVertices);
    const u32 nVertices = pSource ? pSource->nVertices : 0;
    if (nVertices >= g_nShadowVertices && GrowShadowBuffer(nVertices) != 0) return 1;
    glLoadMatrixf(g_IdentityMatrix);
    if (pSource) ProjectShadow(M, pSource->pVertices, nVertices);
    SetShadowColour();
    if (pNode->nTriangles > 0 && pSource) {
        glDisable(GL_LIGHTING);
        glVertexPointer(3, GL_FLOAT, 0, g_pShadowVertices);
        glDrawElements(GL_TRIANGLES, (GLsizei)(3 * pNode->nTriangles), GL_UNSIGNED_INT, pNode->pTriangles);
        glEnable(GL_LIGHTING);
    }
    glLoadMatrixf(M);
    return 0;
}

// Appends pNode's shadow triangles, corner by corner, projected through the current modelview
// matrix (the node's full transform, as DrawMeshShadow reads it).
static u32 GatherShadow(const SIMPLEMESH* pNode, SHADOWBATCH* pBatch) {
    pBatch->bGathered = 1;
    const SIMPLEMESH* pSource = ArraySource(pNode, &SIMPLEMESH::pVertices);
    if (!pSource || pNode->nTriangles == 0) return 0;
    const u64 nNeeded = (u64)pBatch->nVertices + 3 * (u64)pNode->nTriangles;
    if (nNeeded > 0xFFFFFFFFu) return 1;
    if (nNeeded > g_nShadowVertices && GrowShadowBuffer((u32)nNeeded) != 0) return 1;
    f32 M[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, M);
    f32* pOut = g_pShadowVertices + 3 * (size_t)pBatch->nVertices;
    for (u32 i = 0; i < pNode->nTriangles; i++)
        for (u32 c = 0; c < 3; c++, pOut += 3) ProjectShadowVertex(M, pSource->pVertices[pNode->pTriangles[i][c]], pOut);
    pBatch->nVertices = (u32)nNeeded;
    return 0;
}

u32 DrawShadowBatch(SHADOWBATCH* pBatch) {
    if (pBatch->bGathered) SetShadowColour();
    if (pBatch->nVertices > 0) {
        glPushMatrix();
        glLoadIdentity();
        glDisable(GL_LIGHTING);
        glDisableClientState(GL_NORMAL_ARRAY);
        glVertexPointer(3, GL_FLOAT, 0, g_pShadowVertices);
        glDrawArrays(GL_TRIANGLES, 0, (GLsizei)pBatch->nVertices);
        glEnableClientState(GL_NORMAL_ARRAY);
        glEnable(GL_LIGHTING);
        glPopMatrix();
    }
    *pBatch = SHADOWBATCH{};
    return 0;
}
