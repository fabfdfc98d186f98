// The process entry: start-up and shut-down in their fixed order, the frame loop over the
// current scene callback, the two lights, the shadow buffer and the quit flag.
//
// Each pass of the loop: test g_bQuit; place the lights from the demo time; call g_pfnScene
// (which clears, draws and may hand over); update the spectrum; draw the overlay; present and
// pump the window's events; leave when the window is closing.
#pragma once

#include "osal/glwindow.h"
#include "osal/types.h"

// The window DemoStartUp opens: 1024 x 768 pixels of 3 bytes, 8 bits of red at shift 16,
// green at 8 and blue at 0, under the demo's title. Tests and benchmarks open the same one.
inline constexpr OSAL_GL_SIZE DEMO_WINDOW_SIZE = {1024, 768};
inline constexpr OSAL_GL_PIXELFORMAT DEMO_WINDOW_FORMAT = {1, 3, 8, 16, 8, 8, 8, 0};
inline constexpr char DEMO_WINDOW_TITLE[] = "Zorbla!";

// A scene callback. bRelease false: draw one frame (set the clear colour with SetClearColor,
// clear colour and depth, draw; may hand over by releasing itself and storing the next scene
// in g_pfnScene). bRelease true: free everything the scene allocated; a released scene is
// never called again. Returns 0.
typedef u32 (*SCENE_PROC)(bool bRelease);

// The scene that draws the next frame.
extern SCENE_PROC g_pfnScene;
// Set to 1 by the last scene; the loop ends at the top of the next pass.
extern u8 g_bQuit;

// What the entry calls beyond the platform layer: the first scene of the chain, the music,
// the overlay's texture, the spectrum and the overlay. Tests and tools replace entries to
// watch or stand in for them; a null entry is skipped (no first scene: the loop still runs,
// and shut-down has nothing to release).
struct DEMO_LINKS {
    SCENE_PROC pfnFirstScene;        // SceneIntro
    u32 (*pfnMusicStart)(void);      // MusicStart: result ignored, the demo runs silently without
    u32 (*pfnMusicStop)(void);       // MusicStop
    u32 (*pfnOverlayStart)(void);    // OverlayStart, right after MusicStart
    u32 (*pfnOverlayStop)(void);     // OverlayStop, right before MusicStop
    u32 (*pfnSpectrumUpdate)(void);  // SpectrumUpdate, once per pass after the scene
    u32 (*pfnDrawOverlay)(void);     // DrawOverlay, once per pass before presenting
};
extern DEMO_LINKS g_DemoLinks;

// Places GL_LIGHT0 (directional, along the view axis) and GL_LIGHT1 (a point light circling
// the viewer in z = 0, radius 2 about (-0.4, -0.4), one turn every 12000 pi ms) from two demo
// time readings t1 and t2 in ms, and sets g_ShadowLight to half of LIGHT1's position. The
// positions are taken in the current modelview frame.
void PlaceLights(u32 t1, u32 t2);

// The program in its three stages, which DemoMain runs in order and a recorder may drive one
// frame at a time:
//     if (DemoStartUp() != DEMO_START_ABORTED) {
//         while (DemoRunning()) { DemoDrawFrame(); OsalGlSwapBuffers(); }
//         DemoShutDown();
//     }
enum : u32 {
    DEMO_START_OK = 0,         // everything is up: run the loop
    DEMO_START_NO_WINDOW = 1,  // the window or OpenGL failed after its message; the rest is up,
                               // the loop does not run (DemoRunning is false), shut down
    DEMO_START_ABORTED = 2,    // no memory, colour tables or clock lock: nothing to shut down
};
// Start-up in its fixed order, up to the first scene stored in g_pfnScene and g_bQuit clear.
// Returns one of the three above.
u32 DemoStartUp(void);
// True while the frame loop goes on: the window is open and not closing, and g_bQuit is clear.
bool DemoRunning(void);
// One pass of the loop up to presenting: the lights from two demo time readings, the current
// scene, the spectrum and the overlay, all into the back buffer.
void DemoDrawFrame(void);
// Releases the current scene, frees the shadow buffer, deletes the overlay's texture, stops
// the music, destroys the window and the clock lock. Needs a DemoStartUp that did not abort.
void DemoShutDown(void);

// Runs the whole program: start-up, the frame loop, shut-down. The process exit status: 0
// after an ordinary end (the last scene, Escape or closing the window), 1 when start-up
// failed (no memory, no colour tables, no clock lock, no window or OpenGL), after its message.
int DemoMain(void);
