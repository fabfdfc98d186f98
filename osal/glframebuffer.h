// An off-screen surface in the current OpenGL context: a framebuffer object with an 8-bit RGBA
// colour renderbuffer and a depth renderbuffer, drawn into instead of the window, at a size
// that does not depend on the screen's. The entry points (OpenGL 3.0 or
// ARB_framebuffer_object) are fetched from the context, so no extension loader is needed.
#pragma once

#include "osal/glwindow.h"

struct OSAL_GL_FRAMEBUFFER {
    u32 nFramebuffer;  // GL names, 0 when none
    u32 nColour;
    u32 nDepth;
    OSAL_GL_SIZE size;
};

enum : u32 {
    OSAL_GL_FRAMEBUFFER_OK = 0,
    OSAL_GL_FRAMEBUFFER_UNSUPPORTED = 1,  // no current context, or it offers no framebuffer objects
    OSAL_GL_FRAMEBUFFER_TOO_LARGE = 2,    // the size exceeds what the context renders (or is 0)
    OSAL_GL_FRAMEBUFFER_INCOMPLETE = 3,   // the context refused the combination or ran out of memory
};

// The largest width and height (each) the current context can render off-screen: the smaller
// of its renderbuffer and viewport limits. 0 when it has no framebuffer objects.
u32 OsalGlFramebufferMaxSize(void);
// Creates the surface at size with a depth buffer of nDepthBits (16, 24 or 32; others take 24)
// and binds it for drawing and reading. One of the results above; on failure nothing is left
// and the window's own framebuffer is bound.
u32 OsalGlFramebufferCreate(OSAL_GL_FRAMEBUFFER* pTarget, OSAL_GL_SIZE size, u32 nDepthBits);
// Binds the window's framebuffer again and deletes the surface. Safe on a cleared record.
void OsalGlFramebufferDestroy(OSAL_GL_FRAMEBUFFER* pTarget);
