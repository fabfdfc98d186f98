#include "render/camera.h"

#include "render/gl.h"
#include <cmath>

#include "geometry/mesh.h"
#include "osal/glwindow.h"

const f32 g_IdentityMatrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
u8 g_ClearColorRGB[3];

void SetPerspective(f32 fFovY, f32 fNear, f32 fFar) {
    OSAL_GL_SIZE size;
    OsalGlGetMode(&size, nullptr);
    // Without a window the size is 0 x 0; a square aspect keeps the matrix finite.
    f64 fAspect = size.nHeight ? (f64)size.nWidth / (f64)size.nHeight : 1.0;
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(fFovY, fAspect, fNear, fFar);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glViewport(0, 0, size.nWidth, size.nHeight);
}

// round(255 c) to nearest, ties to even, reduced to 8 bits. The product is exact in double.
static u8 ColourByte(f32 c) { return (u8)(i64)std::nearbyint(255.0 * (f64)c); }

u32 SetClearColor(f32 r, f32 g, f32 b, f32 a) {
    glClearColor(r, g, b, a);
    g_ClearColorRGB[0] = ColourByte(r);
    g_ClearColorRGB[1] = ColourByte(g);
    g_ClearColorRGB[2] = ColourByte(b);
    return 0;
}

// Loads the node's matrix (the identity when it has none yet) as the current matrix.
static void LoadNodeMatrix(SIMPLEMESH* pNode) {
    if (!(pNode->nFlags & SIMPLEMESH_MATRIX)) {
        pNode->nFlags |= SIMPLEMESH_MATRIX;
        for (int i = 0; i < 16; i++) pNode->fMatrix[i] = g_IdentityMatrix[i];
    }
    glLoadMatrixf(pNode->fMatrix);
}

u32 RotateMeshNode(SIMPLEMESH* pNode, f32 fAngle, f32 x, f32 y, f32 z) {
    LoadNodeMatrix(pNode);
    glRotatef(fAngle, x, y, z);
    glGetFloatv(GL_MODELVIEW_MATRIX, pNode->fMatrix);
    return 0;
}

u32 TranslateMeshNode(SIMPLEMESH* pNode, f32 x, f32 y, f32 z) {
    LoadNodeMatrix(pNode);
    glTranslatef(x, y, z);
    glGetFloatv(GL_MODELVIEW_MATRIX, pNode->fMatrix);
    return 0;
}

u32 EaseCurve(f64* pOut, f64 t, f64 s) {
    *pOut = t * (s + (t * t * (6.0 * s - 12.0) + 3.0 * t * (6.0 - 4.0 * s)) * 0.16666666666666666);
    return 0;
}
