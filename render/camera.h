// Camera and matrix helpers: the projection and viewport, the state every scene shares, the
// clear colour (which the shadows also read), moving a scene-tree node by rotating or
// translating its own matrix, and a cubic easing curve. Matrices are 4 x 4, column-major in OpenGL order. The matrix operations need a
// current OpenGL context with the modelview matrix selected.
#pragma once

#include "osal/types.h"

struct SIMPLEMESH;

// The 4 x 4 identity, the base matrix of nodes and of the shadow drawing.
extern const f32 g_IdentityMatrix[16];
// The last clear colour set with SetClearColor as bytes R, G, B: each component x 255 rounded
// to the nearest integer (ties to even), low 8 bits.
extern u8 g_ClearColorRGB[3];

// Projection gluPerspective(fovy degrees, width / height, zNear, zFar) for the window's actual
// size (OsalGlGetMode: the picture's), viewport on the picture (OsalGlGetPicture: the whole
// window unless the picture is fitted between bars), modelview selected and at identity.
void SetPerspective(f32 fFovY, f32 fNear, f32 fFar);
// The OpenGL state every scene shares, set once at start-up: the projection
// SetPerspective(45, 0.1, 100), smooth shading, the clear colour (0, 0, 0.3, 0), clear depth 1,
// depth test with GL_LEQUAL, front faces clockwise on screen with back faces culled, both
// lights on (lighting itself stays off).
void SetSharedGlState(void);
// glClearColor(r, g, b, a) and g_ClearColorRGB from r, g, b (0 to 1). Returns 0.
u32 SetClearColor(f32 r, f32 g, f32 b, f32 a);
// node matrix := node matrix x rotation by fAngle degrees about (x, y, z); a node without
// SIMPLEMESH_MATRIX starts from the identity and gets the flag. The new matrix is left loaded
// as the current modelview matrix. Returns 0.
u32 RotateMeshNode(SIMPLEMESH* pNode, f32 fAngle, f32 x, f32 y, f32 z);
// node matrix := node matrix x translation by (x, y, z); otherwise as RotateMeshNode.
u32 TranslateMeshNode(SIMPLEMESH* pNode, f32 x, f32 y, f32 z);
// *pOut = (s - 2) t^3 + (3 - 2s) t^2 + s t: 0 at t = 0, 1 at t = 1, slope s at 0 and 0 at 1,
// evaluated in the fixed order t (s + (t^2 (6s - 12) + 3t (6 - 4s)) / 6). Returns 0.
u32 EaseCurve(f64* pOut, f64 t, f64 s);
