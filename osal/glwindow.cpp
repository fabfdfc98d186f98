// The full-screen OpenGL window on SDL2: the video subsystem stands for the window class, a
// full-screen SDL window for the display-mode switch and the window, SDL's GL context for the
// pixel format and rendering context, and the SDL event queue for the message queue.
#include "osal/glwindow.h"

#include <SDL2/SDL.h>
#include <GL/gl.h>
#include <cstdio>
#include <cstring>

static bool s_bVideo;               // the video subsystem is up (stands for the class atom)
static SDL_Window* s_pWindow;       // null when none
static SDL_GLContext s_pContext;    // null when none
static void* s_pPublished;          // the window as the sound device sees it
static OSAL_GL_SIZE s_ActualSize;
static OSAL_GL_PIXELFORMAT s_ActualFormat;
static bool s_bQuit;
static bool s_bClosePosted;         // a close request was queued by this pump
static int s_nSwapInterval = 1;     // asked for when a window opens: in step with the refresh

// Depth of the request, as the pixel format descriptor would give it.
static const int GL_WINDOW_DEPTH_BITS = 16;

//------------------------------------------------------------------------------------------------
// Window procedure and pump
//------------------------------------------------------------------------------------------------

// Asks for the window to close, as the close button would; the pump that posts it handles it.
static void PostClose(void) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    e.window.windowID = s_pWindow ? SDL_GetWindowID(s_pWindow) : 0;
    if (SDL_PushEvent(&e) == 1) {
        s_bClosePosted = true;
    } else {
        s_bQuit = true;  // the queue refused: leave at once instead
    }
}

// Turns quit requests, closing the window and Escape into the quit flag.
static void OsalGlWndProc(const SDL_Event* pEvent) {
    switch (pEvent->type) {
    case SDL_QUIT:
        s_bQuit = true;
        break;
    case SDL_WINDOWEVENT:
        if (pEvent->window.event == SDL_WINDOWEVENT_CLOSE) s_bQuit = true;
        break;
    case SDL_KEYDOWN:
        if (pEvent->key.keysym.sym == SDLK_ESCAPE) PostClose();
        break;
    default:
        break;
    }
}

// SDL_PollEvent stops at the events that were pending when the round began; a round that
// posted a close request is followed by another, so that the request is handled in this pump
// as it would be by a message loop that runs until the queue is empty.
void OsalGlPumpMessages(void) {
    if (!s_bVideo) return;
    SDL_Event e;
    do {
        s_bClosePosted = false;
        while (SDL_PollEvent(&e)) OsalGlWndProc(&e);
    } while (s_bClosePosted);
}

//------------------------------------------------------------------------------------------------
// Creation
//------------------------------------------------------------------------------------------------

bool OsalGlSurfaceAcceptable(const OSAL_GL_SURFACE* pSurface) {
    u32 nColourBits = pSurface->nRedBits + pSurface->nGreenBits + pSurface->nBlueBits;
    return pSurface->nDoubleBuffer == 1 && nColourBits % 8 == 0 && pSurface->nRedBits <= 8 &&
           pSurface->nGreenBits <= 8 && pSurface->nBlueBits <= 8 && pSurface->nDepthBits >= 16;
}

// A display mode of exactly nWidth x nHeight at 32, else 24, else 16 bits per pixel, counted
// as bytes per pixel x 8 (a 24-bit colour mode stored in 4 bytes is a 32-bit mode). False
// when there is none.
static bool FindDisplayMode(OSAL_GL_SIZE size, SDL_DisplayMode* pMode) {
    static const int s_nBitsTried[3] = {32, 24, 16};
    int nModes = SDL_GetNumDisplayModes(0);
    for (int nBits : s_nBitsTried) {
        for (int i = 0; i < nModes; i++) {
            SDL_DisplayMode mode;
            if (SDL_GetDisplayMode(0, i, &mode) != 0) continue;
            if (mode.w == size.nWidth && mode.h == size.nHeight &&
                (int)SDL_BYTESPERPIXEL(mode.format) * 8 == nBits) {
                *pMode = mode;
                return true;
            }
        }
    }
    return false;
}

// SDL falls back to drivers that show nothing on any screen; for a full-screen program they
// mean there is no display.
static bool HasDisplay(void) {
    const char* pszDriver = SDL_GetCurrentVideoDriver();
    return pszDriver && strcmp(pszDriver, "offscreen") != 0 && strcmp(pszDriver, "dummy") != 0 &&
           strcmp(pszDriver, "evdev") != 0;
}

// The surface request: the channel bits of the format, no alpha, 16 depth bits, no stencil,
// no accumulation buffer, double-buffered. Must precede the window, whose visual it selects.
static void RequestSurface(const OSAL_GL_PIXELFORMAT* pFormat) {
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, pFormat->nRedBits);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, pFormat->nGreenBits);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, pFormat->nBlueBits);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, GL_WINDOW_DEPTH_BITS);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
}

// Reads back the surface the system chose (the context must be current). False on failure.
static bool ReadSurface(OSAL_GL_SURFACE* pSurface) {
    int nDouble, nRed, nGreen, nBlue, nDepth;
    if (SDL_GL_GetAttribute(SDL_GL_DOUBLEBUFFER, &nDouble) != 0 || SDL_GL_GetAttribute(SDL_GL_RED_SIZE, &nRed) != 0 ||
        SDL_GL_GetAttribute(SDL_GL_GREEN_SIZE, &nGreen) != 0 || SDL_GL_GetAttribute(SDL_GL_BLUE_SIZE, &nBlue) != 0 ||
        SDL_GL_GetAttribute(SDL_GL_DEPTH_SIZE, &nDepth) != 0)
        return false;
    if (nDouble < 0 || nRed < 0 || nGreen < 0 || nBlue < 0 || nDepth < 0) return false;
    *pSurface = {(u32)nDouble, (u32)nRed, (u32)nGreen, (u32)nBlue, (u32)nDepth};
    return true;
}

// The actual size and format. Channels are taken as packed red highest, blue at bit 0.
static bool TakeActualMode(const OSAL_GL_SURFACE* pSurface) {
    int nWidth = 0, nHeight = 0;
    SDL_GL_GetDrawableSize(s_pWindow, &nWidth, &nHeight);
    if (nWidth <= 0 || nHeight <= 0 || nWidth > 0xFFFF || nHeight > 0xFFFF) return false;
    s_ActualSize = {(u16)nWidth, (u16)nHeight};
    u32 nColourBits = pSurface->nRedBits + pSurface->nGreenBits + pSurface->nBlueBits;
    s_ActualFormat = {1,
                      (u8)(nColourBits / 8),
                      (u8)pSurface->nRedBits,
                      (u8)(pSurface->nGreenBits + pSurface->nBlueBits),
                      (u8)pSurface->nGreenBits,
                      (u8)pSurface->nBlueBits,
                      (u8)pSurface->nBlueBits,
                      0};
    return true;
}

// Opens the video system, the display mode, the window and its context; false at the first
// failure, which the caller undoes.
static bool OpenWindow(const OSAL_GL_PIXELFORMAT* pFormat, const char* pszTitle, OSAL_GL_SIZE size) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    s_bVideo = true;
    if (!HasDisplay()) return false;

    SDL_DisplayMode mode;
    if (!FindDisplayMode(size, &mode)) {
        OsalGlShowError("Can't init full screen.");
        return false;
    }

    RequestSurface(pFormat);
    s_pWindow = SDL_CreateWindow(pszTitle, 0, 0, size.nWidth, size.nHeight,
                                 SDL_WINDOW_OPENGL | SDL_WINDOW_FULLSCREEN | SDL_WINDOW_HIDDEN);
    if (!s_pWindow) return false;
    if (SDL_SetWindowDisplayMode(s_pWindow, &mode) != 0) return false;
    SDL_ShowCursor(SDL_DISABLE);
    s_pPublished = s_pWindow;
    if (SDL_GetWindowDisplayIndex(s_pWindow) < 0) return false;

    s_pContext = SDL_GL_CreateContext(s_pWindow);  // also makes it current
    if (!s_pContext) return false;
    SDL_GL_SetSwapInterval(s_nSwapInterval);  // a display without it presents as it can
    OSAL_GL_SURFACE surface;
    if (!ReadSurface(&surface) || !OsalGlSurfaceAcceptable(&surface)) return false;
    if (!TakeActualMode(&surface)) return false;

    SDL_ShowWindow(s_pWindow);
    SDL_RaiseWindow(s_pWindow);  // foreground and keyboard focus
    glClear(GL_COLOR_BUFFER_BIT);
    return true;
}

u32 OsalGlCreateWindow(const OSAL_GL_PIXELFORMAT* pFormat, const char* pszTitle, OSAL_GL_SIZE size) {
    OsalGlDestroyWindow();  // one window at a time; a no-op when none is open
    s_bQuit = false;
    s_ActualSize = {};
    s_ActualFormat = {};
    if (OpenWindow(pFormat, pszTitle, size)) return 0;
    OsalGlDestroyWindow();
    return 1;
}

//------------------------------------------------------------------------------------------------
// Use and release
//------------------------------------------------------------------------------------------------

u32 OsalGlDestroyWindow(void) {
    // The display mode comes back by itself when the full-screen window goes.
    if (s_bVideo) SDL_ShowCursor(SDL_ENABLE);
    if (s_pContext) {
        SDL_GL_MakeCurrent(s_pWindow, nullptr);
        SDL_GL_DeleteContext(s_pContext);
        s_pContext = nullptr;
    }
    OsalGlPumpMessages();
    if (s_pWindow) {
        SDL_DestroyWindow(s_pWindow);
        s_pWindow = nullptr;
        s_pPublished = nullptr;
    }
    OsalGlPumpMessages();
    if (s_bVideo) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        s_bVideo = false;
    }
    s_ActualSize = {};
    s_ActualFormat = {};
    return 0;
}

void OsalGlSwapBuffers(void) {
    if (s_pWindow) SDL_GL_SwapWindow(s_pWindow);
    OsalGlPumpMessages();
}

u32 OsalGlSetSwapInterval(int nInterval) {
    s_nSwapInterval = nInterval;
    if (!s_pContext) return 1;
    return SDL_GL_SetSwapInterval(nInterval) == 0 ? 0 : 1;
}

bool OsalGlIsClosing(void) { return !s_pWindow || s_bQuit; }

void OsalGlGetMode(OSAL_GL_SIZE* pSize, OSAL_GL_PIXELFORMAT* pFormat) {
    if (pSize) *pSize = s_ActualSize;
    if (pFormat) *pFormat = s_ActualFormat;
}

void* OsalGlGetPublishedWindow(void) { return s_pPublished; }

void OsalGlShowError(const char* pszText) {
    std::fprintf(stderr, "%s\n", pszText);
    std::fflush(stderr);
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Error", pszText, nullptr);
}
