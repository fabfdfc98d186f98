#include "app/entry.h"

#include "render/gl.h"
#include <cmath>

#include "app/democlock.h"
#include "app/scenes.h"
#include "audio/analysis.h"
#include "audio/music.h"
#include "osal/glwindow.h"
#include "osal/lock.h"
#include "osal/memory.h"
#include "osal/timer.h"
#include "render/camera.h"
#include "render/colour.h"
#include "render/meshdraw.h"
#include "render/overlay.h"

SCENE_PROC g_pfnScene;
u8 g_bQuit;

// Filled in as the scene chain (SceneIntro), the music (MusicStart, MusicStop), the spectrum
// analysis (SpectrumUpdate) and the overlay (DrawOverlay) arrive.
DEMO_LINKS g_DemoLinks = {SceneIntro, MusicStart, MusicStop, SpectrumUpdate, DrawOverlay};

// 1024 x 768; 3 bytes per pixel, 8 bits of red at shift 16, green at 8, blue at 0.
static const OSAL_GL_SIZE WINDOW_SIZE = {1024, 768};
static const OSAL_GL_PIXELFORMAT WINDOW_FORMAT = {1, 3, 8, 16, 8, 8, 8, 0};
static const char WINDOW_TITLE[] = "Zorbla!";

static const u32 SHADOW_VERTICES_AT_START = 1000;

static void CallLink(u32 (*pfnLink)(void)) {
    if (pfnLink) pfnLink();
}

void PlaceLights(u32 t1, u32 t2) {
    // LIGHT1 circles (-0.4, -0.4) at radius 2; angles in radians, 6000 ms per radian.
    const f32 x = (f32)(2.0 * std::sin(t1 / 6000.0) - 0.4);
    const f32 y = (f32)(-0.4 - 2.0 * std::cos(t2 / 6000.0));
    g_ShadowLight[0] = 0.5f * x;
    g_ShadowLight[1] = 0.5f * y;
    g_ShadowLight[2] = 0.0f;

    static const f32 s_Light0Position[4] = {0, 0, 1, 0};  // directional, along the view axis
    static const f32 s_Black[4] = {0, 0, 0, 1};
    static const f32 s_Light1Colour[4] = {0.5f, 0.6f, 0.7f, 1};
    const f32 light1Position[4] = {x, y, 0, 1};
    glLightfv(GL_LIGHT0, GL_POSITION, s_Light0Position);
    glLightfv(GL_LIGHT0, GL_AMBIENT, s_Black);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, s_Black);
    glLightfv(GL_LIGHT1, GL_POSITION, light1Position);
    glLightfv(GL_LIGHT1, GL_AMBIENT, s_Light1Colour);
    glLightfv(GL_LIGHT1, GL_DIFFUSE, s_Light1Colour);
}

void SetSharedGlState(void) {
    SetPerspective(45.0f, 0.1f, 100.0f);
    glShadeModel(GL_SMOOTH);
    SetClearColor(0.0f, 0.0f, 0.3f, 0.0f);
    glClearDepth(1.0);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glCullFace(GL_BACK);
    glFrontFace(GL_CW);
    glEnable(GL_CULL_FACE);
    glEnable(GL_LIGHT0);
    glEnable(GL_LIGHT1);
}

void DemoDrawFrame(void) {
    const u32 t1 = GetDemoTime();
    const u32 t2 = GetDemoTime();
    PlaceLights(t1, t2);
    if (g_pfnScene) g_pfnScene(false);
    CallLink(g_DemoLinks.pfnSpectrumUpdate);
    CallLink(g_DemoLinks.pfnDrawOverlay);
}

// Both conditions are plain reads, so testing them together at the top of a pass is the same
// as testing the window before the first pass, the quit flag at the top and the window after
// presenting.
bool DemoRunning(void) { return !OsalGlIsClosing() && !g_bQuit; }

void DemoShutDown(void) {
    if (g_pfnScene) g_pfnScene(true);
    MemFree(g_pShadowVertices);
    g_pShadowVertices = nullptr;
    g_nShadowVertices = 0;
    CallLink(g_DemoLinks.pfnMusicStop);
    GlBackendStop();
    OsalGlDestroyWindow();
    OsalLockDestroy(g_pDemoClockLock);
    g_pDemoClockLock = nullptr;
}

u32 DemoStartUp(void) {
    OsalInit();
    if (MemInit() != 0) {
        OsalGlShowError("Can't start application.");
        return DEMO_START_ABORTED;
    }
    OsalLockInit();
    OsalTimerInit();
    if (GfxTablesInit() != 0) return DEMO_START_ABORTED;
    g_pDemoClockLock = OsalLockCreate();
    if (!g_pDemoClockLock) return DEMO_START_ABORTED;

    // Start-up goes on after a failed window: the loop is then skipped and all is undone. After
    // a failed extension loader the window is there and the demo runs; the status still tells.
    u32 nResult = DEMO_START_OK;
    if (OsalGlCreateWindow(&WINDOW_FORMAT, WINDOW_TITLE, WINDOW_SIZE) != 0 || glewInit() != GLEW_OK) {
        OsalGlShowError("Can't initialize window.  OpenGL 1.2 is required.");
        nResult = DEMO_START_NO_WINDOW;
    }
    GlBackendStart();  // a layer that cannot start leaves the drawing to fixed-function GL
    CallLink(g_DemoLinks.pfnMusicStart);
    SetSharedGlState();
    // A refused buffer counts as capacity 0: the shadow drawing allocates it when first needed.
    g_pShadowVertices = (f32*)MemAlloc(SHADOW_VERTICES_AT_START * 3 * sizeof(f32), "Shadow vertices");
    g_nShadowVertices = g_pShadowVertices ? SHADOW_VERTICES_AT_START : 0;
    g_pfnScene = g_DemoLinks.pfnFirstScene;
    g_bQuit = 0;
    return nResult;
}

int DemoMain(void) {
    const u32 nStart = DemoStartUp();
    if (nStart == DEMO_START_ABORTED) return 1;
    while (DemoRunning()) {
        DemoDrawFrame();
        OsalGlSwapBuffers();
    }
    DemoShutDown();
    return nStart == DEMO_START_OK ? 0 : 1;
}
