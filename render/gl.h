// The one way the demo's render and app code reach OpenGL: include this instead of <GL/gl.h>.
//
// The GL 1.x calls the demo makes keep their names; each goes either to fixed-function GL (the
// native default, call for call as without this header) or to the shader layer of
// render/gllayer.h, as chosen with GlSetBackend before start-up. Calls that mean the same in
// both (glClear, glViewport, glBlendFunc, textures, read-back, ...) go to the context as they are.
#pragma once

#include <GL/glew.h>
#include <GL/glu.h>

#include "osal/types.h"
#include "render/gllayer.h"

enum GL_BACKEND : u32 {
    GL_BACKEND_FIXED = 0,    // fixed-function GL
    GL_BACKEND_SHADERS = 1,  // the shader layer
};

// True while the shader layer draws; read by every call below.
extern bool g_bGlShaders;

// Chooses the backend that GlBackendStart starts. GL_BACKEND_FIXED until set.
void GlSetBackend(GL_BACKEND backend);
GL_BACKEND GlGetBackend(void);
// Starts the chosen backend in the current context (the shader layer compiles its shaders and
// starts from the GL defaults); fixed-function GL needs nothing. 0, or 1 when the layer cannot
// start, in which case the calls go to fixed-function GL.
u32 GlBackendStart(void);
// Releases what the backend made in the context; before the context goes. Safe any time.
void GlBackendStop(void);

// The dispatch: one branch per call on a flag that does not change while the demo runs. WebGL
// has no fixed-function GL: the web build always draws through the layer.
#ifdef __EMSCRIPTEN__
#define GL_DISPATCH(layerCall, fixedCall) layerCall
#else
#define GL_DISPATCH(layerCall, fixedCall) \
    do {                                  \
        if (g_bGlShaders) layerCall;      \
        else fixedCall;                   \
    } while (0)
#endif

inline void GlDispatchEnable(GLenum c) { GL_DISPATCH(GlsEnable(c), glEnable(c)); }
inline void GlDispatchDisable(GLenum c) { GL_DISPATCH(GlsDisable(c), glDisable(c)); }
#ifdef __EMSCRIPTEN__
inline GLboolean GlDispatchIsEnabled(GLenum c) { return GlsIsEnabled(c); }
#else
inline GLboolean GlDispatchIsEnabled(GLenum c) { return g_bGlShaders ? GlsIsEnabled(c) : glIsEnabled(c); }
#endif
inline void GlDispatchMatrixMode(GLenum m) { GL_DISPATCH(GlsMatrixMode(m), glMatrixMode(m)); }
inline void GlDispatchLoadIdentity(void) { GL_DISPATCH(GlsLoadIdentity(), glLoadIdentity()); }
inline void GlDispatchLoadMatrixf(const GLfloat* m) { GL_DISPATCH(GlsLoadMatrixf(m), glLoadMatrixf(m)); }
inline void GlDispatchMultMatrixf(const GLfloat* m) { GL_DISPATCH(GlsMultMatrixf(m), glMultMatrixf(m)); }
inline void GlDispatchPushMatrix(void) { GL_DISPATCH(GlsPushMatrix(), glPushMatrix()); }
inline void GlDispatchPopMatrix(void) { GL_DISPATCH(GlsPopMatrix(), glPopMatrix()); }
inline void GlDispatchTranslatef(GLfloat x, GLfloat y, GLfloat z) {
    GL_DISPATCH(GlsTranslatef(x, y, z), glTranslatef(x, y, z));
}
inline void GlDispatchRotatef(GLfloat a, GLfloat x, GLfloat y, GLfloat z) {
    GL_DISPATCH(GlsRotatef(a, x, y, z), glRotatef(a, x, y, z));
}
inline void GlDispatchScalef(GLfloat x, GLfloat y, GLfloat z) { GL_DISPATCH(GlsScalef(x, y, z), glScalef(x, y, z)); }
inline void GlDispatchPerspective(GLdouble f, GLdouble a, GLdouble n, GLdouble z) {
    GL_DISPATCH(GlsPerspective(f, a, n, z), gluPerspective(f, a, n, z));
}
inline void GlDispatchGetFloatv(GLenum n, GLfloat* p) { GL_DISPATCH(GlsGetFloatv(n, p), glGetFloatv(n, p)); }
inline void GlDispatchLightfv(GLenum l, GLenum n, const GLfloat* p) {
    GL_DISPATCH(GlsLightfv(l, n, p), glLightfv(l, n, p));
}
inline void GlDispatchLightModelfv(GLenum n, const GLfloat* p) {
    GL_DISPATCH(GlsLightModelfv(n, p), glLightModelfv(n, p));
}
inline void GlDispatchMaterialfv(GLenum f, GLenum n, const GLfloat* p) {
    GL_DISPATCH(GlsMaterialfv(f, n, p), glMaterialfv(f, n, p));
}
inline void GlDispatchColor3f(GLfloat r, GLfloat g, GLfloat b) { GL_DISPATCH(GlsColor3f(r, g, b), glColor3f(r, g, b)); }
inline void GlDispatchNormal3f(GLfloat x, GLfloat y, GLfloat z) {
    GL_DISPATCH(GlsNormal3f(x, y, z), glNormal3f(x, y, z));
}
inline void GlDispatchShadeModel(GLenum m) { GL_DISPATCH(GlsShadeModel(m), glShadeModel(m)); }
inline void GlDispatchEnableClientState(GLenum a) { GL_DISPATCH(GlsEnableClientState(a), glEnableClientState(a)); }
inline void GlDispatchDisableClientState(GLenum a) {
    GL_DISPATCH(GlsDisableClientState(a), glDisableClientState(a));
}
inline void GlDispatchVertexPointer(GLint n, GLenum t, GLsizei s, const void* p) {
    GL_DISPATCH(GlsVertexPointer(n, t, s, p), glVertexPointer(n, t, s, p));
}
inline void GlDispatchNormalPointer(GLenum t, GLsizei s, const void* p) {
    GL_DISPATCH(GlsNormalPointer(t, s, p), glNormalPointer(t, s, p));
}
inline void GlDispatchDrawElements(GLenum m, GLsizei n, GLenum t, const void* p) {
    GL_DISPATCH(GlsDrawElements(m, n, t, p), glDrawElements(m, n, t, p));
}
inline void GlDispatchDrawArrays(GLenum m, GLint f, GLsizei n) {
    GL_DISPATCH(GlsDrawArrays(m, f, n), glDrawArrays(m, f, n));
}
inline void GlDispatchTexEnvf(GLenum t, GLenum n, GLfloat v) { GL_DISPATCH(GlsTexEnvf(t, n, v), glTexEnvf(t, n, v)); }
inline void GlDispatchBegin(GLenum m) { GL_DISPATCH(GlsBegin(m), glBegin(m)); }
inline void GlDispatchEnd(void) { GL_DISPATCH(GlsEnd(), glEnd()); }
inline void GlDispatchTexCoord2f(GLfloat s, GLfloat t) { GL_DISPATCH(GlsTexCoord2f(s, t), glTexCoord2f(s, t)); }
inline void GlDispatchVertex3f(GLfloat x, GLfloat y, GLfloat z) {
    GL_DISPATCH(GlsVertex3f(x, y, z), glVertex3f(x, y, z));
}
#undef GL_DISPATCH

// From here on the GL 1.x names reach the dispatch.
#define glEnable GlDispatchEnable
#define glDisable GlDispatchDisable
#define glIsEnabled GlDispatchIsEnabled
#define glMatrixMode GlDispatchMatrixMode
#define glLoadIdentity GlDispatchLoadIdentity
#define glLoadMatrixf GlDispatchLoadMatrixf
#define glMultMatrixf GlDispatchMultMatrixf
#define glPushMatrix GlDispatchPushMatrix
#define glPopMatrix GlDispatchPopMatrix
#define glTranslatef GlDispatchTranslatef
#define glRotatef GlDispatchRotatef
#define glScalef GlDispatchScalef
#define gluPerspective GlDispatchPerspective
#define glGetFloatv GlDispatchGetFloatv
#define glLightfv GlDispatchLightfv
#define glLightModelfv GlDispatchLightModelfv
#define glMaterialfv GlDispatchMaterialfv
#define glColor3f GlDispatchColor3f
#define glNormal3f GlDispatchNormal3f
#define glShadeModel GlDispatchShadeModel
#define glEnableClientState GlDispatchEnableClientState
#define glDisableClientState GlDispatchDisableClientState
#define glVertexPointer GlDispatchVertexPointer
#define glNormalPointer GlDispatchNormalPointer
#define glDrawElements GlDispatchDrawElements
#define glDrawArrays GlDispatchDrawArrays
#define glTexEnvf GlDispatchTexEnvf
#define glBegin GlDispatchBegin
#define glEnd GlDispatchEnd
#define glTexCoord2f GlDispatchTexCoord2f
#define glVertex3f GlDispatchVertex3f
