// The GL window in the browser: the page's canvas ("#canvas") with a WebGL 1 context, made
// through emscripten's HTML5 interface. The canvas's drawing buffer gets the requested size;
// the page scales it to the window. There is no display mode to switch: the page offers full
// screen itself, and the F key asks it for that. Escape becomes a close request that the next
// pump turns into the quit flag. Presenting is the browser's, at the end of each animation
// frame, so swapping only pumps.
#include "osal/glwindow.h"

#include <GLES2/gl2.h>
#include <cstdio>
#include <cstring>
#include <emscripten.h>
#include <emscripten/html5.h>

static const char CANVAS[] = "#canvas";
static const int OVERLAY_TEXTURE_NAME = 1;

static EMSCRIPTEN_WEBGL_CONTEXT_HANDLE s_Context;  // 0 when none
static OSAL_GL_SIZE s_ActualSize;
static OSAL_GL_PIXELFORMAT s_ActualFormat;
static bool s_bQuit;
static bool s_bClosePosted;  // Escape was pressed: the next pump sets the quit flag

// Asks the page for full screen (the page's own element, so that its black bars come along).
EM_JS(void, WebGlRequestFullscreen, (), {
    if (Module['pageFullscreen']) Module['pageFullscreen']();
});

// Shows a start-up error on the page.
EM_JS(void, WebGlShowError, (const char* pszText), {
    if (Module['pageShowError']) Module['pageShowError'](UTF8ToString(pszText));
});

// GL 1.x makes a texture for any name bound; WebGL only for the names glGenTextures gave, and
// emscripten's first name goes to the context itself. The overlay's texture name (1) is made
// here, in every new context.
EM_JS(void, WebGlMakeTextureName, (int nName), {
    if (GL.textures[nName]) return;
    for (var i = GL.textures.length; i < nName; i++) GL.textures[i] = null;
    var texture = GLctx.createTexture();
    texture.name = nName;
    GL.textures[nName] = texture;
});

EM_JS(void, WebGlSetTitle, (const char* pszTitle), { document.title = UTF8ToString(pszTitle); });

// Key presses arrive while the page handles its events, between animation frames.
static EM_BOOL OnKeyDown(int, const EmscriptenKeyboardEvent* pEvent, void*) {
    if (pEvent->repeat) return EM_FALSE;
    if (std::strcmp(pEvent->key, "Escape") == 0) {
        s_bClosePosted = true;
        return EM_TRUE;
    }
    if ((std::strcmp(pEvent->key, "f") == 0 || std::strcmp(pEvent->key, "F") == 0) && !pEvent->ctrlKey &&
        !pEvent->altKey && !pEvent->metaKey) {
        WebGlRequestFullscreen();  // inside the key's event: the browser allows full screen
        return EM_TRUE;
    }
    return EM_FALSE;
}

void OsalGlPumpMessages(void) {
    if (s_bClosePosted) {
        s_bClosePosted = false;
        s_bQuit = true;
    }
}

bool OsalGlSurfaceAcceptable(const OSAL_GL_SURFACE* pSurface) {
    u32 nColourBits = pSurface->nRedBits + pSurface->nGreenBits + pSurface->nBlueBits;
    return pSurface->nDoubleBuffer == 1 && nColourBits % 8 == 0 && pSurface->nRedBits <= 8 &&
           pSurface->nGreenBits <= 8 && pSurface->nBlueBits <= 8 && pSurface->nDepthBits >= 16;
}

// The page decides between a window-sized canvas and full screen, and fits the canvas into the
// page keeping its 4:3 frame: the canvas is the picture, whatever placement is asked for.
void OsalGlSetPlacement(u32, OSAL_GL_SIZE) {}

OSAL_GL_RECT OsalGlFitPicture(OSAL_GL_SIZE surface) {
    u32 k = surface.nWidth / 4u < surface.nHeight / 3u ? surface.nWidth / 4u : surface.nHeight / 3u;
    if (k == 0) k = 1;
    const i32 nWidth = (i32)(4 * k), nHeight = (i32)(3 * k);
    return {((i32)surface.nWidth - nWidth) / 2, ((i32)surface.nHeight - nHeight) / 2, nWidth, nHeight};
}

// There are no display modes to miss, nor framebuffer objects for an off-screen surface.
bool OsalGlModeMissing(void) { return false; }
u32 OsalGlOffscreenLimit(u32* pnMax) {
    *pnMax = 0;
    return 1;
}

static bool OpenWindow(const OSAL_GL_PIXELFORMAT* pFormat, const char* pszTitle, OSAL_GL_SIZE size) {
    if (emscripten_set_canvas_element_size(CANVAS, size.nWidth, size.nHeight) != EMSCRIPTEN_RESULT_SUCCESS)
        return false;
    EmscriptenWebGLContextAttributes attributes;
    emscripten_webgl_init_context_attributes(&attributes);
    attributes.alpha = EM_FALSE;  // RGB, no alpha, as the pixel format asks
    attributes.depth = EM_TRUE;
    attributes.stencil = EM_FALSE;
    attributes.antialias = EM_FALSE;
    attributes.premultipliedAlpha = EM_FALSE;
    attributes.preserveDrawingBuffer = EM_FALSE;
    attributes.majorVersion = 1;
    attributes.minorVersion = 0;
    s_Context = emscripten_webgl_create_context(CANVAS, &attributes);
    if (s_Context <= 0) {
        s_Context = 0;
        return false;
    }
    if (emscripten_webgl_make_context_current(s_Context) != EMSCRIPTEN_RESULT_SUCCESS) return false;

    // The browser double-buffers every WebGL canvas; the channel and depth bits are the context's.
    GLint nRed = 0, nGreen = 0, nBlue = 0, nDepth = 0;
    glGetIntegerv(GL_RED_BITS, &nRed);
    glGetIntegerv(GL_GREEN_BITS, &nGreen);
    glGetIntegerv(GL_BLUE_BITS, &nBlue);
    glGetIntegerv(GL_DEPTH_BITS, &nDepth);
    OSAL_GL_SURFACE surface = {1, (u32)nRed, (u32)nGreen, (u32)nBlue, (u32)nDepth};
    if (!OsalGlSurfaceAcceptable(&surface)) return false;
    int nWidth = 0, nHeight = 0;
    emscripten_get_canvas_element_size(CANVAS, &nWidth, &nHeight);
    if (nWidth <= 0 || nHeight <= 0 || nWidth > 0xFFFF || nHeight > 0xFFFF) return false;
    s_ActualSize = {(u16)nWidth, (u16)nHeight};
    const u32 nColourBits = surface.nRedBits + surface.nGreenBits + surface.nBlueBits;
    s_ActualFormat = {1,
                      (u8)(nColourBits / 8),
                      (u8)surface.nRedBits,
                      (u8)(surface.nGreenBits + surface.nBlueBits),
                      (u8)surface.nGreenBits,
                      (u8)surface.nBlueBits,
                      (u8)surface.nBlueBits,
                      0};
    (void)pFormat;  // WebGL offers 8 bits a channel whatever is asked; the check above stands
    WebGlMakeTextureName(OVERLAY_TEXTURE_NAME);
    WebGlSetTitle(pszTitle);
    emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_TRUE, OnKeyDown);
    glClear(GL_COLOR_BUFFER_BIT);
    return true;
}

u32 OsalGlCreateWindow(const OSAL_GL_PIXELFORMAT* pFormat, const char* pszTitle, OSAL_GL_SIZE size) {
    OsalGlDestroyWindow();
    s_bQuit = false;
    s_bClosePosted = false;
    s_ActualSize = {};
    s_ActualFormat = {};
    if (OpenWindow(pFormat, pszTitle, size)) return 0;
    OsalGlDestroyWindow();
    return 1;
}

u32 OsalGlDestroyWindow(void) {
    emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_TRUE, nullptr);
    if (s_Context) {
        emscripten_webgl_make_context_current(0);
        emscripten_webgl_destroy_context(s_Context);
        s_Context = 0;
    }
    s_bClosePosted = false;
    s_ActualSize = {};
    s_ActualFormat = {};
    return 0;
}

void OsalGlSwapBuffers(void) { OsalGlPumpMessages(); }

// Frames follow the browser's animation frames: there is no swap interval to set.
u32 OsalGlSetSwapInterval(int) { return 1; }

bool OsalGlIsClosing(void) { return !s_Context || s_bQuit; }

void OsalGlGetMode(OSAL_GL_SIZE* pSize, OSAL_GL_PIXELFORMAT* pFormat) {
    if (pSize) *pSize = s_ActualSize;
    if (pFormat) *pFormat = s_ActualFormat;
}

void OsalGlGetPicture(OSAL_GL_RECT* pPicture) {
    *pPicture = {0, 0, (i32)s_ActualSize.nWidth, (i32)s_ActualSize.nHeight};
}

void OsalGlGetSurfaceSize(OSAL_GL_SIZE* pSize) { *pSize = s_ActualSize; }

// WebGL reads RGBA bytes only: a row is read a run of pixels at a time and the alpha dropped.
void OsalGlReadSurface(u8* pPixels) {
    const u32 nWidth = s_ActualSize.nWidth, nHeight = s_ActualSize.nHeight;
    if (!s_Context) return;
    static const u32 RUN = 256;
    u8 rgba[4 * RUN];
    for (u32 y = 0; y < nHeight; y++) {
        for (u32 x0 = 0; x0 < nWidth; x0 += RUN) {
            const u32 n = nWidth - x0 < RUN ? nWidth - x0 : RUN;
            glReadPixels((GLint)x0, (GLint)y, (GLsizei)n, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
            u8* pOut = pPixels + ((size_t)y * nWidth + x0) * 3;
            for (u32 i = 0; i < n; i++) {
                pOut[3 * i] = rgba[4 * i];
                pOut[3 * i + 1] = rgba[4 * i + 1];
                pOut[3 * i + 2] = rgba[4 * i + 2];
            }
        }
    }
}

// The sound device needs no window in the browser; the context stands for it.
void* OsalGlGetPublishedWindow(void) { return s_Context ? (void*)&s_Context : nullptr; }

void OsalGlShowError(const char* pszText) {
    std::fprintf(stderr, "%s\n", pszText);
    WebGlShowError(pszText);
}
