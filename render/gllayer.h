// The GL 1.x subset the demo draws with, spoken through GLSL shaders, for contexts without
// fixed-function GL (WebGL 1, OpenGL ES 2) and, natively, to compare with fixed-function GL.
//
// What it keeps: the modelview and projection matrix stacks (32 entries each; a push on a full
// stack and a pop of the last entry are ignored, as GL ignores them after its error), two
// lights (LIGHT0 and LIGHT1) with ambient and diffuse colours and a position that is
// positional (w != 0) or directional (w = 0), transformed by the modelview matrix current when
// it is set, the light model's ambient, front and back materials (ambient, diffuse), the
// current colour, normal and texture coordinate, the client vertex and normal arrays, the
// texture environment (GL_REPLACE or GL_MODULATE) and the enables GL_LIGHTING, GL_LIGHTi,
// GL_TEXTURE_2D, GL_NORMALIZE; GL_DEPTH_TEST, GL_CULL_FACE and GL_BLEND go on to the context.
//
// Lighting is per vertex with the fixed-function equation: scene colour (material ambient
// times light model ambient) plus, per enabled light, light ambient times material ambient and
// max(N.L, 0) times light diffuse times material diffuse, clamped to [0, 1]; alpha is the
// material's diffuse alpha. N is the normal through the inverse transpose of the modelview
// matrix, renormalised only under GL_NORMALIZE. Lights are not attenuated and not spot lights,
// specular and emission are black (the GL defaults of the material), lighting is one-sided (the
// front material lights both sides, as with GL_LIGHT_MODEL_TWO_SIDE off). GL_FLAT lights every
// corner of a triangle (GL_TRIANGLES) as its last vertex, as GL does.
//
// Geometry goes to the context through buffer objects filled at each draw (client arrays are
// read up to the largest index drawn), so nothing needs client-side arrays; 32-bit indices need
// OES_element_index_uint on WebGL 1 and OpenGL ES 2. glBegin/glEnd take GL_QUADS and
// GL_TRIANGLES of up to 64 vertices with texture coordinates.
//
// The shaders are GLSL ES 1.00 bodies; natively they compile as GLSL 1.20 (OpenGL 2.1), under
// emscripten as "#version 100". Needs a current context with OpenGL 2.0 entry points (GLEW).
#pragma once

#include <GL/glew.h>

#include "osal/types.h"

// Compiles the shaders and makes the buffers in the current context and resets every kept
// state to the GL defaults. 0, or 1 when the context cannot compile or link them.
u32 GlsStart(void);
// Deletes the shaders and buffers and leaves the context's program, buffers and attribute
// arrays unbound, as fixed-function GL expects them. Safe when not started.
void GlsStop(void);

// The GL 1.x calls, with GL's arguments and meaning within the subset above.
void GlsEnable(GLenum nCap);
void GlsDisable(GLenum nCap);
GLboolean GlsIsEnabled(GLenum nCap);
void GlsMatrixMode(GLenum nMode);
void GlsLoadIdentity(void);
void GlsLoadMatrixf(const GLfloat* pMatrix);
void GlsMultMatrixf(const GLfloat* pMatrix);
void GlsPushMatrix(void);
void GlsPopMatrix(void);
void GlsTranslatef(GLfloat x, GLfloat y, GLfloat z);
void GlsRotatef(GLfloat fAngle, GLfloat x, GLfloat y, GLfloat z);
void GlsScalef(GLfloat x, GLfloat y, GLfloat z);
// gluPerspective: the matrix made in double precision as GLU makes it, multiplied on in float.
void GlsPerspective(GLdouble fFovY, GLdouble fAspect, GLdouble fNear, GLdouble fFar);
// GL_MODELVIEW_MATRIX and GL_PROJECTION_MATRIX from the layer; anything else from the context.
void GlsGetFloatv(GLenum nName, GLfloat* pOut);
void GlsLightfv(GLenum nLight, GLenum nName, const GLfloat* pValues);
void GlsLightModelfv(GLenum nName, const GLfloat* pValues);
void GlsMaterialfv(GLenum nFace, GLenum nName, const GLfloat* pValues);
void GlsColor3f(GLfloat r, GLfloat g, GLfloat b);
void GlsNormal3f(GLfloat x, GLfloat y, GLfloat z);
void GlsShadeModel(GLenum nMode);
void GlsEnableClientState(GLenum nArray);
void GlsDisableClientState(GLenum nArray);
void GlsVertexPointer(GLint nSize, GLenum nType, GLsizei nStride, const void* pData);
void GlsNormalPointer(GLenum nType, GLsizei nStride, const void* pData);
void GlsDrawElements(GLenum nMode, GLsizei nCount, GLenum nType, const void* pIndices);
void GlsDrawArrays(GLenum nMode, GLint nFirst, GLsizei nCount);
void GlsTexEnvf(GLenum nTarget, GLenum nName, GLfloat fValue);
void GlsBegin(GLenum nMode);
void GlsEnd(void);
void GlsTexCoord2f(GLfloat s, GLfloat t);
void GlsVertex3f(GLfloat x, GLfloat y, GLfloat z);

// Test hook: faults the layer can be told to make, so that a comparison with fixed-function GL
// shows it would catch them. GLS_FAULT_NONE in the demo.
enum GLS_FAULT : u32 {
    GLS_FAULT_NONE = 0,
    GLS_FAULT_LIGHT_AT_DRAW,          // light positions through the modelview matrix of the draw
    GLS_FAULT_POSITIONAL_AS_DIRECTION,// w ignored: a point light lit as a directional one
    GLS_FAULT_MATRIX_ORDER,           // transforms multiplied on the left instead of the right
    GLS_FAULT_NO_MATERIAL,            // glMaterialfv ignored
    GLS_FAULT_RENORMALISE,            // normals always renormalised
};
extern GLS_FAULT g_GlsFault;
