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

// false (the default): OsalGlCreateWindow switches the display to the window's size, full
// screen. true: it opens an ordinary window of that size and leaves the display mode alone.
void OsalGlSetWindowed(bool bWindowed);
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
// (all zero when no window is open).
void OsalGlGetMode(OSAL_GL_SIZE* pSize, OSAL_GL_PIXELFORMAT* pFormat);
// The window for the sound device (natively the SDL_Window); null when there is none.
void* OsalGlGetPublishedWindow(void);

// True when a chosen surface is usable: double-buffered, colour bits a multiple of 8, at most
// 8 bits per channel, at least 16 depth bits.
bool OsalGlSurfaceAcceptable(const OSAL_GL_SURFACE* pSurface);

// Shows a start-up error: writes the text and a newline to standard error, then shows it in a
// message box with the caption "Error" (which waits for the user where there is a display).
void OsalGlShowError(const char* pszText);
