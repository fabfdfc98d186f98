// Which GL the demo's drawing reaches: fixed-function GL or the shader layer.
#include "render/gl.h"

bool g_bGlShaders;
static GL_BACKEND s_Backend = GL_BACKEND_FIXED;

void GlSetBackend(GL_BACKEND backend) { s_Backend = backend; }

GL_BACKEND GlGetBackend(void) { return s_Backend; }

u32 GlBackendStart(void) {
    GlBackendStop();
    if (s_Backend != GL_BACKEND_SHADERS) return 0;
    if (GlsStart() != 0) return 1;
    g_bGlShaders = true;
    return 0;
}

void GlBackendStop(void) {
    GlsStop();
    g_bGlShaders = false;
}
