// The off-screen surface: one framebuffer object with two renderbuffers.
#include "osal/glframebuffer.h"

#include <SDL2/SDL.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <cstdlib>

namespace {

// The framebuffer entry points of the current context. Each public function loads them again on
// every call, so nothing is kept between calls or across contexts.
struct FRAMEBUFFER_CALLS {
    PFNGLGENFRAMEBUFFERSPROC pfnGenFramebuffers;
    PFNGLDELETEFRAMEBUFFERSPROC pfnDeleteFramebuffers;
    PFNGLBINDFRAMEBUFFERPROC pfnBindFramebuffer;
    PFNGLGENRENDERBUFFERSPROC pfnGenRenderbuffers;
    PFNGLDELETERENDERBUFFERSPROC pfnDeleteRenderbuffers;
    PFNGLBINDRENDERBUFFERPROC pfnBindRenderbuffer;
    PFNGLRENDERBUFFERSTORAGEPROC pfnRenderbufferStorage;
    PFNGLFRAMEBUFFERRENDERBUFFERPROC pfnFramebufferRenderbuffer;
    PFNGLCHECKFRAMEBUFFERSTATUSPROC pfnCheckFramebufferStatus;
};

// The entry points of the current context; false when it has none. A context may hand out
// addresses for functions it does not offer, so the version or the extension decides first.
bool LoadCalls(FRAMEBUFFER_CALLS* p) {
    if (!SDL_GL_GetCurrentContext()) return false;
    const char* pszVersion = (const char*)glGetString(GL_VERSION);
    // atoi reads the leading major number of the version string: "3.3.0" gives 3, "2.1" gives 2. A
    // null string counts as below 3, leaving the extension to decide.
    const bool bGl30 = pszVersion && std::atoi(pszVersion) >= 3;
    if (!bGl30 && !SDL_GL_ExtensionSupported("GL_ARB_framebuffer_object")) return false;
    p->pfnGenFramebuffers = (PFNGLGENFRAMEBUFFERSPROC)SDL_GL_GetProcAddress("glGenFramebuffers");
    p->pfnDeleteFramebuffers = (PFNGLDELETEFRAMEBUFFERSPROC)SDL_GL_GetProcAddress("glDeleteFramebuffers");
    p->pfnBindFramebuffer = (PFNGLBINDFRAMEBUFFERPROC)SDL_GL_GetProcAddress("glBindFramebuffer");
    p->pfnGenRenderbuffers = (PFNGLGENRENDERBUFFERSPROC)SDL_GL_GetProcAddress("glGenRenderbuffers");
    p->pfnDeleteRenderbuffers = (PFNGLDELETERENDERBUFFERSPROC)SDL_GL_GetProcAddress("glDeleteRenderbuffers");
    p->pfnBindRenderbuffer = (PFNGLBINDRENDERBUFFERPROC)SDL_GL_GetProcAddress("glBindRenderbuffer");
    p->pfnRenderbufferStorage = (PFNGLRENDERBUFFERSTORAGEPROC)SDL_GL_GetProcAddress("glRenderbufferStorage");
    p->pfnFramebufferRenderbuffer =
        (PFNGLFRAMEBUFFERRENDERBUFFERPROC)SDL_GL_GetProcAddress("glFramebufferRenderbuffer");
    p->pfnCheckFramebufferStatus = (PFNGLCHECKFRAMEBUFFERSTATUSPROC)SDL_GL_GetProcAddress("glCheckFramebufferStatus");
    // All nine entry points must resolve; a single missing one makes the context count as
    // unsupported.
    return p->pfnGenFramebuffers && p->pfnDeleteFramebuffers && p->pfnBindFramebuffer && p->pfnGenRenderbuffers &&
           p->pfnDeleteRenderbuffers && p->pfnBindRenderbuffer && p->pfnRenderbufferStorage &&
           p->pfnFramebufferRenderbuffer && p->pfnCheckFramebufferStatus;
}

// Only 16 and 32 get their own formats; any other count, 24 included, takes 24-bit depth.
GLenum DepthFormat(u32 nDepthBits) {
    switch (nDepthBits) {
    case 16: return GL_DEPTH_COMPONENT16;
    case 32: return GL_DEPTH_COMPONENT32;
    default: return GL_DEPTH_COMPONENT24;
    }
}

}  // namespace

u32 OsalGlFramebufferMaxSize(void) {
    FRAMEBUFFER_CALLS calls;
    if (!LoadCalls(&calls)) return 0;
    GLint nRenderbuffer = 0, viewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &nRenderbuffer);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport);
    // The smallest of three limits wins: a renderbuffer limit of 16384 with viewport limits 16384
    // x 8192 gives 8192. A limit that is not positive gives 0.
    GLint nMax = nRenderbuffer;
    if (viewport[0] < nMax) nMax = viewport[0];
    if (viewport[1] < nMax) nMax = viewport[1];
    return nMax > 0 ? (u32)nMax : 0;
}

u32 OsalGlFramebufferCreate(OSAL_GL_FRAMEBUFFER* pTarget, OSAL_GL_SIZE size, u32 nDepthBits) {
    *pTarget = {};
    FRAMEBUFFER_CALLS calls;
    if (!LoadCalls(&calls)) return OSAL_GL_FRAMEBUFFER_UNSUPPORTED;
    // When the context reports a limit of 0, every size fails here as too large.
    const u32 nMax = OsalGlFramebufferMaxSize();
    if (size.nWidth == 0 || size.nHeight == 0 || size.nWidth > nMax || size.nHeight > nMax)
        return OSAL_GL_FRAMEBUFFER_TOO_LARGE;

    // Drains earlier errors, so the glGetError check after creation sees only what these calls
    // raised.
    while (glGetError() != GL_NO_ERROR) {}  // errors from before are not ours
    GLuint nFramebuffer = 0, renderbuffers[2] = {0, 0};
    calls.pfnGenFramebuffers(1, &nFramebuffer);
    calls.pfnGenRenderbuffers(2, renderbuffers);
    calls.pfnBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[0]);
    calls.pfnRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, size.nWidth, size.nHeight);
    calls.pfnBindRenderbuffer(GL_RENDERBUFFER, renderbuffers[1]);
    calls.pfnRenderbufferStorage(GL_RENDERBUFFER, DepthFormat(nDepthBits), size.nWidth, size.nHeight);
    // The renderbuffer binding goes back to 0 before the attachments are made.
    calls.pfnBindRenderbuffer(GL_RENDERBUFFER, 0);
    calls.pfnBindFramebuffer(GL_FRAMEBUFFER, nFramebuffer);
    calls.pfnFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffers[0]);
    calls.pfnFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, renderbuffers[1]);
    // The status is read while the new framebuffer is still bound.
    const bool bComplete = calls.pfnCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    *pTarget = {nFramebuffer, renderbuffers[0], renderbuffers[1], size};
    if (!bComplete || glGetError() != GL_NO_ERROR) {
        OsalGlFramebufferDestroy(pTarget);
        return OSAL_GL_FRAMEBUFFER_INCOMPLETE;
    }
    // The new framebuffer stays bound, so drawing and reading are pointed at its colour
    // attachment.
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    return OSAL_GL_FRAMEBUFFER_OK;
}

void OsalGlFramebufferDestroy(OSAL_GL_FRAMEBUFFER* pTarget) {
    FRAMEBUFFER_CALLS calls;
    // Deletion runs only for a nonzero framebuffer name in a context that has the entry points.
    // The record is cleared either way, so a second call does nothing.
    if (pTarget->nFramebuffer != 0 && LoadCalls(&calls)) {
        calls.pfnBindFramebuffer(GL_FRAMEBUFFER, 0);
        const GLuint nFramebuffer = pTarget->nFramebuffer;
        const GLuint renderbuffers[2] = {pTarget->nColour, pTarget->nDepth};
        calls.pfnDeleteFramebuffers(1, &nFramebuffer);
        calls.pfnDeleteRenderbuffers(2, renderbuffers);
    }
    *pTarget = {};
}
