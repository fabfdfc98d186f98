// The full-screen OpenGL window on SDL2: the video subsystem stands for the window class, a
// full-screen SDL window for the display-mode switch and the window, SDL's GL context for the
// pixel format and rendering context, and the SDL event queue for the message queue.
#include "osal/glwindow.h"

#include <SDL2/SDL.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <cstdio>
#include <cstring>

#include "osal/glframebuffer.h"

static bool s_bVideo;               // the video subsystem is up (stands for the class atom)
static SDL_Window* s_pWindow;       // null when none
static SDL_GLContext s_pContext;    // null when none
static void* s_pPublished;          // the window as the sound device sees it
static OSAL_GL_SIZE s_ActualSize;   // the picture's size
static OSAL_GL_SIZE s_Surface;      // the whole drawable or framebuffer object
static OSAL_GL_RECT s_Picture;      // the picture within it
static OSAL_GL_FRAMEBUFFER s_Framebuffer;  // the surface when off-screen
static OSAL_GL_PIXELFORMAT s_ActualFormat;
static bool s_bQuit;
static bool s_bClosePosted;         // a close request was queued by this pump
static u32 s_nPlacement = OSAL_GL_FULL_SCREEN;
static OSAL_GL_SIZE s_PlacementSize;  // of the resizable window or the framebuffer; 0: as asked
static bool s_bModeMissing;         // the last creation found no display mode of its size
static int s_nSwapInterval = 1;     // asked for when a window opens: in step with the refresh

// Depth of the request, as the pixel format descriptor would give it.
static const int GL_WINDOW_DEPTH_BITS = 16;
// The hidden window that holds the context of an off-screen surface.
static const int OFFSCREEN_WINDOW_WIDTH = 64, OFFSCREEN_WINDOW_HEIGHT = 48;

//------------------------------------------------------------------------------------------------
// The picture within the surface
//------------------------------------------------------------------------------------------------

OSAL_GL_RECT OsalGlFitPicture(OSAL_GL_SIZE surface) {
    u32 k = surface.nWidth / 4u < surface.nHeight / 3u ? surface.nWidth / 4u : surface.nHeight / 3u;
    if (k == 0) k = 1;
    const i32 nWidth = (i32)(4 * k), nHeight = (i32)(3 * k);
    return {((i32)surface.nWidth - nWidth) / 2, ((i32)surface.nHeight - nHeight) / 2, nWidth, nHeight};
}

// The placements that fit a 4:3 picture into whatever surface they get.
static bool IsFitted(void) { return s_nPlacement >= OSAL_GL_DESKTOP; }

static bool HasBars(void) {
    return s_Picture.nX != 0 || s_Picture.nY != 0 || s_Picture.nWidth != s_Surface.nWidth ||
           s_Picture.nHeight != s_Surface.nHeight;
}

// Clears what lies outside the picture to black, one bar at a time, keeping the clear colour.
// The back buffer's contents are undefined after a present, so this follows every present.
static void ClearBars(void) {
    if (!s_pContext || !IsFitted() || !HasBars()) return;
    GLfloat savedColour[4];
    glGetFloatv(GL_COLOR_CLEAR_VALUE, savedColour);
    glClearColor(0, 0, 0, 0);
    const OSAL_GL_RECT& p = s_Picture;
    const i32 w = s_Surface.nWidth, h = s_Surface.nHeight;
    const OSAL_GL_RECT bars[4] = {{0, 0, p.nX, h},
                                  {p.nX + p.nWidth, 0, w - p.nX - p.nWidth, h},
                                  {p.nX, 0, p.nWidth, p.nY},
                                  {p.nX, p.nY + p.nHeight, p.nWidth, h - p.nY - p.nHeight}};
    for (const OSAL_GL_RECT& bar : bars) {
        if (bar.nWidth <= 0 || bar.nHeight <= 0) continue;
        glScissor(bar.nX, bar.nY, bar.nWidth, bar.nHeight);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glScissor(p.nX, p.nY, p.nWidth, p.nHeight);
    glClearColor(savedColour[0], savedColour[1], savedColour[2], savedColour[3]);
}

// Points the viewport at the picture and holds every clear and drawing inside it.
static void ApplyPicture(void) {
    if (!s_pContext || !IsFitted()) return;
    const OSAL_GL_RECT& p = s_Picture;
    glViewport(p.nX, p.nY, p.nWidth, p.nHeight);
    glScissor(p.nX, p.nY, p.nWidth, p.nHeight);
    if (HasBars()) {
        glEnable(GL_SCISSOR_TEST);
    } else {
        glDisable(GL_SCISSOR_TEST);
    }
    ClearBars();
}

// The surface's size in pixels and the picture in it. False when the size is unusable.
static bool TakeSurfaceSize(void) {
    int nWidth = 0, nHeight = 0;
    if (s_Framebuffer.nFramebuffer) {
        nWidth = s_Framebuffer.size.nWidth;
        nHeight = s_Framebuffer.size.nHeight;
    } else {
        SDL_GL_GetDrawableSize(s_pWindow, &nWidth, &nHeight);
    }
    if (nWidth <= 0 || nHeight <= 0 || nWidth > 0xFFFF || nHeight > 0xFFFF) return false;
    s_Surface = {(u16)nWidth, (u16)nHeight};
    s_Picture = IsFitted() ? OsalGlFitPicture(s_Surface) : OSAL_GL_RECT{0, 0, nWidth, nHeight};
    s_ActualSize = {(u16)s_Picture.nWidth, (u16)s_Picture.nHeight};
    return true;
}

// A window that changed its size takes the picture along.
static void FollowResize(void) {
    if (!s_pContext || (s_nPlacement != OSAL_GL_RESIZABLE && s_nPlacement != OSAL_GL_DESKTOP)) return;
    if (TakeSurfaceSize()) ApplyPicture();
}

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
        if (pEvent->window.event == SDL_WINDOWEVENT_SIZE_CHANGED) FollowResize();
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
    if (!TakeSurfaceSize()) return false;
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
    if (s_nPlacement == OSAL_GL_FULL_SCREEN && !FindDisplayMode(size, &mode)) {
        s_bModeMissing = true;
        OsalGlShowError("Can't init full screen.");
        return false;
    }
    const OSAL_GL_SIZE placed = s_PlacementSize.nWidth && s_PlacementSize.nHeight ? s_PlacementSize : size;

    RequestSurface(pFormat);
    const u32 nFlags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN;
    switch (s_nPlacement) {
    case OSAL_GL_WINDOWED:
        s_pWindow = SDL_CreateWindow(pszTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, size.nWidth,
                                     size.nHeight, nFlags);
        break;
    case OSAL_GL_DESKTOP: {
        // Made at the desktop's size from the start: without a window manager to carry out the
        // full-screen request, the window keeps the size it was created with.
        SDL_Rect bounds = {0, 0, size.nWidth, size.nHeight};
        SDL_GetDisplayBounds(0, &bounds);
        s_pWindow = SDL_CreateWindow(pszTitle, bounds.x, bounds.y, bounds.w, bounds.h,
                                     nFlags | SDL_WINDOW_FULLSCREEN_DESKTOP | SDL_WINDOW_ALLOW_HIGHDPI);
        break;
    }
    case OSAL_GL_RESIZABLE:
        s_pWindow = SDL_CreateWindow(pszTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, placed.nWidth,
                                     placed.nHeight, nFlags | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
        break;
    case OSAL_GL_OFFSCREEN:
        s_pWindow = SDL_CreateWindow(pszTitle, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                     OFFSCREEN_WINDOW_WIDTH, OFFSCREEN_WINDOW_HEIGHT, nFlags);
        break;
    default:
        s_pWindow = SDL_CreateWindow(pszTitle, 0, 0, size.nWidth, size.nHeight, nFlags | SDL_WINDOW_FULLSCREEN);
        if (s_pWindow && SDL_SetWindowDisplayMode(s_pWindow, &mode) != 0) return false;
        break;
    }
    if (!s_pWindow) return false;
    SDL_ShowCursor(SDL_DISABLE);
    s_pPublished = s_pWindow;
    if (SDL_GetWindowDisplayIndex(s_pWindow) < 0) return false;

    s_pContext = SDL_GL_CreateContext(s_pWindow);  // also makes it current
    if (!s_pContext) return false;
    SDL_GL_SetSwapInterval(s_nSwapInterval);  // a display without it presents as it can
    OSAL_GL_SURFACE surface;
    if (!ReadSurface(&surface) || !OsalGlSurfaceAcceptable(&surface)) return false;
    if (s_nPlacement == OSAL_GL_OFFSCREEN) {
        // The same depth precision as the window's own buffer, so that the same frames come out.
        GLint nDepthBits = 0;
        glGetIntegerv(GL_DEPTH_BITS, &nDepthBits);
        if (OsalGlFramebufferCreate(&s_Framebuffer, placed, (u32)nDepthBits) != OSAL_GL_FRAMEBUFFER_OK) return false;
    }
    if (!TakeActualMode(&surface)) return false;

    if (s_nPlacement != OSAL_GL_OFFSCREEN) {
        SDL_ShowWindow(s_pWindow);
        SDL_RaiseWindow(s_pWindow);  // foreground and keyboard focus
    }
    glClear(GL_COLOR_BUFFER_BIT);
    ApplyPicture();
    return true;
}

void OsalGlSetPlacement(u32 nPlacement, OSAL_GL_SIZE size) {
    s_nPlacement = nPlacement <= OSAL_GL_OFFSCREEN ? nPlacement : OSAL_GL_FULL_SCREEN;
    s_PlacementSize = size;
}

u32 OsalGlCreateWindow(const OSAL_GL_PIXELFORMAT* pFormat, const char* pszTitle, OSAL_GL_SIZE size) {
    OsalGlDestroyWindow();  // one window at a time; a no-op when none is open
    s_bQuit = false;
    s_bModeMissing = false;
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
        OsalGlFramebufferDestroy(&s_Framebuffer);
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
    s_Surface = {};
    s_Picture = {};
    s_ActualFormat = {};
    return 0;
}

// An off-screen surface has nothing to present: its frame stays for reading back.
void OsalGlSwapBuffers(void) {
    if (s_pWindow && !s_Framebuffer.nFramebuffer) SDL_GL_SwapWindow(s_pWindow);
    OsalGlPumpMessages();
    ClearBars();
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

void OsalGlGetPicture(OSAL_GL_RECT* pPicture) { *pPicture = s_Picture; }

void OsalGlGetSurfaceSize(OSAL_GL_SIZE* pSize) { *pSize = s_Surface; }

void OsalGlReadSurface(u8* pPixels) {
    glReadBuffer(s_Framebuffer.nFramebuffer ? GL_COLOR_ATTACHMENT0 : GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, s_Surface.nWidth, s_Surface.nHeight, GL_RGB, GL_UNSIGNED_BYTE, pPixels);
}

bool OsalGlModeMissing(void) { return s_bModeMissing; }

u32 OsalGlOffscreenLimit(u32* pnMax) {
    if (s_pWindow) return 1;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return 1;
    u32 nResult = 1;
    if (HasDisplay()) {
        static const OSAL_GL_PIXELFORMAT s_Format = {1, 3, 8, 16, 8, 8, 8, 0};
        RequestSurface(&s_Format);
        SDL_Window* pWindow = SDL_CreateWindow("", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                               OFFSCREEN_WINDOW_WIDTH, OFFSCREEN_WINDOW_HEIGHT,
                                               SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        SDL_GLContext pContext = pWindow ? SDL_GL_CreateContext(pWindow) : nullptr;
        if (pContext) {
            *pnMax = OsalGlFramebufferMaxSize();
            nResult = 0;
            SDL_GL_MakeCurrent(pWindow, nullptr);
            SDL_GL_DeleteContext(pContext);
        }
        if (pWindow) SDL_DestroyWindow(pWindow);
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nResult;
}

void* OsalGlGetPublishedWindow(void) { return s_pPublished; }

void OsalGlShowError(const char* pszText) {
    std::fprintf(stderr, "%s\n", pszText);
    std::fflush(stderr);
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Error", pszText, nullptr);
}
