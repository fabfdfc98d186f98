// The full-screen OpenGL window and its message pump: on SDL2 natively (glwindow.cpp), on the
// page's canvas with WebGL in the browser (glwindowweb.cpp).
//
// One window at a time, owned by the main thread: it switches the display to the requested
// size, holds a double-buffered RGB surface with a depth buffer of at least 16 bits and a
// current OpenGL 1.x context, and hides the cursor. Escape, closing the window and a quit
// request set the quit flag; the window itself stays until OsalGlDestroyWindow.
#pragma once

#include "osal/types.h"

// Surface size in pixels.
struct OSAL_GL_SIZE {
    u16 nWidth;
    u16 nHeight;
};

// Colour layout of a pixel: bytes per pixel, then bits and shift of each channel.
struct OSAL_GL_PIXELFORMAT {
    u8 bValid;          // 1 when the record holds a format
    u8 nBytesPerPixel;
    u8 nRedBits;
    u8 nRedShift;
    u8 nGreenBits;
    u8 nGreenShift;
    u8 nBlueBits;
    u8 nBlueShift;
};
static_assert(sizeof(OSAL_GL_SIZE) == 4 && sizeof(OSAL_GL_PIXELFORMAT) == 8, "packed records");

// What the system says about the surface it chose, as the acceptance rule sees it.
struct OSAL_GL_SURFACE {
    u32 nDoubleBuffer;  // 1 when double-buffered
    u32 nRedBits;
    u32 nGreenBits;
    u32 nBlueBits;
    u32 nDepthBits;
};

// A rectangle of the surface in pixels, from its bottom-left corner as OpenGL counts.
struct OSAL_GL_RECT {
    i32 nX, nY;
    i32 nWidth, nHeight;
};

// Where OsalGlCreateWindow puts its surface. In the first two the picture is the whole surface.
// In the others the picture keeps a 4:3 frame: the largest 4k x 3k pixels that fit, centred,
// with black bars around it (see OsalGlFitPicture); OsalGlGetMode then reports the picture's
// size, so that a projection made from it is the same as at 1024 x 768.
enum : u32 {
    OSAL_GL_FULL_SCREEN = 0,  // the display switched to the requested size (the default)
    OSAL_GL_WINDOWED = 1,     // a window of the requested size; the display mode is left alone
    OSAL_GL_DESKTOP = 2,      // full screen at the desktop's current resolution, no mode switch
    OSAL_GL_RESIZABLE = 3,    // a resizable window; the picture follows its size
    OSAL_GL_OFFSCREEN = 4,    // a framebuffer object in a hidden window, whatever the screen's size
};
// Chooses the placement of the windows opened from now on. size: the window (OSAL_GL_RESIZABLE)
// or the framebuffer (OSAL_GL_OFFSCREEN); 0 x 0 takes the size OsalGlCreateWindow is asked for.
// Resizable and desktop windows take the drawable's pixels on scaled (HiDPI) desktops.
void OsalGlSetPlacement(u32 nPlacement, OSAL_GL_SIZE size);
// The 4:3 picture in a surface: 4k x 3k pixels with k = min(width / 4, height / 3), at least 1,
// centred (leftover pixels rounded down at the left and bottom). A 4:3 surface is its own picture.
OSAL_GL_RECT OsalGlFitPicture(OSAL_GL_SIZE surface);
// Opens the window at size (trying 32, 24 and 16 bits per pixel for the display mode) with
// the channel bits of *pFormat, and makes its OpenGL context current. 0 on success; 1 on
// failure, with everything undone. Shows "Can't init full screen." when the display has no
// mode of that size (full screen only); every other failure is silent.
u32 OsalGlCreateWindow(const OSAL_GL_PIXELFORMAT* pFormat, const char* pszTitle, OSAL_GL_SIZE size);
// Restores the display, shows the cursor and releases the context and the window. Safe in
// any state, any number of times. Returns 0.
u32 OsalGlDestroyWindow(void);
// Handles every pending event without waiting.
void OsalGlPumpMessages(void);
// Presents the back buffer, then pumps the events.
void OsalGlSwapBuffers(void);
// Sets the swap interval: 1 (the default) presents in step with the display's refresh, 0 at
// once. The demo is timed by its clock, not by the frame rate, so waiting for the refresh
// only spares the processor; benchmarks and tests may turn it off. Applies to the open window
// and to every window opened later. 0 when the open window took it; 1 when there is no window
// or the display does not offer it, which is not an error (frames are then presented as the
// display does by default).
u32 OsalGlSetSwapInterval(int nInterval);
// True when there is no window or the user asked to leave.
bool OsalGlIsClosing(void);
// Copies the size and format the window really got into whichever output is not null
// (all zero when no window is open). The size is the picture's (see OSAL_GL_DESKTOP).
void OsalGlGetMode(OSAL_GL_SIZE* pSize, OSAL_GL_PIXELFORMAT* pFormat);
// Where the picture lies in the surface: the viewport to draw it with. Outside it the surface
// is kept black: the picture's clears and drawing are held inside it (a scissor) and the bars
// are cleared again after every present. The whole surface when there are no bars.
void OsalGlGetPicture(OSAL_GL_RECT* pPicture);
// The whole surface: the window's drawable in pixels, or the framebuffer object.
void OsalGlGetSurfaceSize(OSAL_GL_SIZE* pSize);
// Reads the whole surface as it stands before presenting (the back buffer, or the framebuffer
// object) into pPixels: RGB bytes, rows bottom first, no padding.
void OsalGlReadSurface(u8* pPixels);
// True when the last OsalGlCreateWindow failed because the display had no mode of the
// requested size (after "Can't init full screen.").
bool OsalGlModeMissing(void);
// With no window open: opens a hidden one with a context for a moment and reads the largest
// width and height an OSAL_GL_OFFSCREEN surface may take (0 when the context has no
// framebuffer objects) into *pnMax. 0 on success; 1 when no window or context could be opened.
u32 OsalGlOffscreenLimit(u32* pnMax);
// The window for the sound device (natively the SDL_Window); null when there is none.
void* OsalGlGetPublishedWindow(void);

// True when a chosen surface is usable: double-buffered, colour bits a multiple of 8, at most
// 8 bits per channel, at least 16 depth bits.
bool OsalGlSurfaceAcceptable(const OSAL_GL_SURFACE* pSurface);

// Shows a start-up error: writes the text and a newline to standard error, then shows it in a
// message box with the caption "Error" (which waits for the user where there is a display).
void OsalGlShowError(const char* pszText);
