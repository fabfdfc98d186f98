/*
 * Runs DemoMain with scenes and links that log each call and take snapshots of the program's
 * state. The tests cover the order of start-up and shut-down, the GL state the first frame sees,
 * and the frame loop with its hand-over from one scene to the next. They also cover leaving by
 * Escape or a window close, start-up that fails early, and where the lights sit for a given demo
 * time. Each scene is called with false to draw a frame and with true to be released; raising
 * g_bQuit ends the loop once the current pass is done.
 */
#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <GL/gl.h>
#include <cmath>

#include "app/democlock.h"
#include "app/entry.h"
#include "entrytest.h"
#include "osal/glwindow.h"
#include "osal/host.h"
#include "render/camera.h"
#include "render/meshdraw.h"

namespace {

typedef std::vector<std::string> LOG;

//------------------------------------------------------------------------------------------------
// Start-up and shut-down order
//------------------------------------------------------------------------------------------------

// What each step saw of the program's state.
struct SEEN {
    // Window still open, clock lock made, colour tables built, shadow vertex buffer held, depth
    // test on, a GL context current.
    bool bWindowOpen, bClockLock, bTables, bShadowBuffer, bDepthTest, bContext;
};
// One snapshot for each step of start-up and shut-down, taken by the recording links and
// SceneObserving.
SEEN g_AtMusicStart, g_AtOverlayStart, g_AtFirstFrame, g_AtRelease, g_AtOverlayStop, g_AtMusicStop;
GLint g_nFrontFace, g_nShadeModel, g_nModelviewDepth;
GLboolean g_bLighting, g_bLight0, g_bLight1, g_bCullFace;
f32 g_Projection[16], g_Modelview[16];
u8 g_ClearAtFirstFrame[3];
u32 g_nShadowCapacity;
const char* g_pszShadowName;

// The window counts as open while OsalGlIsClosing is false; the tables are judged by g_pHueTable
// alone.
SEEN See() {
    return {!OsalGlIsClosing(), g_pDemoClockLock != nullptr, g_pHueTable != nullptr, g_pShadowVertices != nullptr,
            glIsEnabled(GL_DEPTH_TEST) == GL_TRUE, SDL_GL_GetCurrentContext() != nullptr};
}

// A first scene that records what the first frame sees, then quits after one pass; when released
// it records the state again.
u32 SceneObserving(bool bRelease) {
    if (bRelease) {
        g_CallLog.push_back("release");
        g_AtRelease = See();
        return 0;
    }
    g_CallLog.push_back("draw");
    g_AtFirstFrame = See();
    glGetIntegerv(GL_FRONT_FACE, &g_nFrontFace);
    glGetIntegerv(GL_SHADE_MODEL, &g_nShadeModel);
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &g_nModelviewDepth);
    g_bLighting = glIsEnabled(GL_LIGHTING);
    g_bLight0 = glIsEnabled(GL_LIGHT0);
    g_bLight1 = glIsEnabled(GL_LIGHT1);
    g_bCullFace = glIsEnabled(GL_CULL_FACE);
    glGetFloatv(GL_PROJECTION_MATRIX, g_Projection);
    glGetFloatv(GL_MODELVIEW_MATRIX, g_Modelview);
    // A copy of the clear colour as bytes, checked later as 0, 0, 77.
    for (int i = 0; i < 3; i++) g_ClearAtFirstFrame[i] = g_ClearColorRGB[i];
    g_nShadowCapacity = g_nShadowVertices;
    g_pszShadowName = MemBlockName(g_pShadowVertices);
    // The pass still ends: Spectrum and Overlay follow "draw" in the log before the release.
    g_bQuit = 1;
    return 0;
}

TEST_F(EntryTest, StartsUpAndShutsDownInOrder) {
    g_DemoLinks.pfnFirstScene = SceneObserving;
    g_DemoLinks.pfnMusicStart = [] {
        g_CallLog.push_back("MusicStart");
        g_AtMusicStart = See();
        return 0u;
    };
    g_DemoLinks.pfnMusicStop = [] {
        g_CallLog.push_back("MusicStop");
        g_AtMusicStop = See();
        return 0u;
    };
    g_DemoLinks.pfnOverlayStart = [] {
        g_CallLog.push_back("OverlayStart");
        g_AtOverlayStart = See();
        return 0u;
    };
    g_DemoLinks.pfnOverlayStop = [] {
        g_CallLog.push_back("OverlayStop");
        g_AtOverlayStop = See();
        return 0u;
    };
    // Blocks live before the run, so the run itself must give back everything it allocates.
    u32 nLive = LiveBlocks();
    ASSERT_EQ(DemoMain(), 0);
    EXPECT_EQ(g_CallLog, (LOG{"MusicStart", "OverlayStart", "draw", "Spectrum", "Overlay", "release", "OverlayStop",
                              "MusicStop"}));

    // Music starts with the window, tables and clock up, before the shared state and the buffer.
    EXPECT_TRUE(g_AtMusicStart.bWindowOpen && g_AtMusicStart.bContext);
    EXPECT_TRUE(g_AtMusicStart.bClockLock && g_AtMusicStart.bTables);
    EXPECT_FALSE(g_AtMusicStart.bDepthTest);
    EXPECT_FALSE(g_AtMusicStart.bShadowBuffer);
    // The overlay's texture follows the music at once, in the same context.
    EXPECT_TRUE(g_AtOverlayStart.bWindowOpen && g_AtOverlayStart.bContext);
    EXPECT_FALSE(g_AtOverlayStart.bDepthTest || g_AtOverlayStart.bShadowBuffer);

    // The first frame sees the shared state.
    EXPECT_TRUE(g_AtFirstFrame.bDepthTest && g_AtFirstFrame.bShadowBuffer);
    EXPECT_EQ(g_pszShadowName, std::string("Shadow vertices"));
    EXPECT_EQ(g_nShadowCapacity, 1000u);
    // Clockwise front faces and smooth shading are what the scenes draw with.
    EXPECT_EQ(g_nFrontFace, GL_CW);
    EXPECT_EQ(g_nShadeModel, GL_SMOOTH);
    EXPECT_TRUE(g_bCullFace && g_bLight0 && g_bLight1);
    EXPECT_FALSE(g_bLighting) << "scenes turn lighting on around their drawing";
    // One matrix on the modelview stack, and it is the identity: the scenes start from a clean
    // view.
    EXPECT_EQ(g_nModelviewDepth, 1);
    for (int i = 0; i < 16; i++) EXPECT_EQ(g_Modelview[i], g_IdentityMatrix[i]);
    // The ratio of the projection's y and x scales gives a 4:3 aspect.
    EXPECT_NEAR(g_Projection[5] / g_Projection[0], 4.0 / 3.0, 1e-6);
    // A y scale of 1 / tan(22.5 degrees) means a vertical field of view of 45 degrees.
    EXPECT_NEAR(g_Projection[5], 1.0 / std::tan(22.5 * M_PI / 180.0), 1e-5);
    EXPECT_EQ(g_ClearAtFirstFrame[0], 0);
    EXPECT_EQ(g_ClearAtFirstFrame[1], 0);
    EXPECT_EQ(g_ClearAtFirstFrame[2], 77);

    // The scene goes first, then the shadow buffer, then the overlay's texture and the music,
    // then the window.
    EXPECT_TRUE(g_AtRelease.bShadowBuffer && g_AtRelease.bWindowOpen && g_AtRelease.bContext);
    EXPECT_FALSE(g_AtOverlayStop.bShadowBuffer);
    EXPECT_TRUE(g_AtOverlayStop.bWindowOpen && g_AtOverlayStop.bContext);
    EXPECT_FALSE(g_AtMusicStop.bShadowBuffer);
    EXPECT_TRUE(g_AtMusicStop.bWindowOpen && g_AtMusicStop.bContext) << "the window outlives the music";
    // The window has been unpublished by the end of the run.
    EXPECT_EQ(OsalGlGetPublishedWindow(), nullptr);
    EXPECT_EQ(g_pDemoClockLock, nullptr);
    EXPECT_EQ(LiveBlocks(), nLive) << "everything the run allocated is freed";
}

//------------------------------------------------------------------------------------------------
// The frame loop and the scene chain
//------------------------------------------------------------------------------------------------

u32 g_nFrames;
// Declared here so that SceneFirst can hand the loop over to it.
u32 SceneSecond(bool bRelease);

// Draws two frames, then hands over to SceneSecond.
u32 SceneFirst(bool bRelease) {
    g_CallLog.push_back(bRelease ? "first release" : "first draw");
    // On its second draw the scene releases itself and sets g_pfnScene, so the next pass draws
    // SceneSecond; the loop does not release SceneFirst a second time.
    if (!bRelease && ++g_nFrames == 2) {
        SceneFirst(true);
        g_pfnScene = SceneSecond;
    }
    return 0;
}

// Raises the quit flag in its third frame.
u32 SceneSecond(bool bRelease) {
    g_CallLog.push_back(bRelease ? "second release" : "second draw");
    // g_nFrames carries on from 2, so the fifth frame is SceneSecond's third draw.
    if (!bRelease && ++g_nFrames == 5) g_bQuit = 1;
    return 0;
}

TEST_F(EntryTest, LoopFinishesThePassThatRaisesQuitAndReleasesTheCurrentSceneOnce) {
    g_nFrames = 0;
    g_DemoLinks.pfnFirstScene = SceneFirst;
    ASSERT_EQ(DemoMain(), 0);
    const LOG pass = {"Spectrum", "Overlay"};
    // Each pass draws the scene, then runs Spectrum and Overlay: two passes of SceneFirst, three
    // of SceneSecond, and the quitting pass ends with Spectrum and Overlay before the release.
    LOG expected = {"MusicStart", "OverlayStart", "first draw"};
    expected.insert(expected.end(), pass.begin(), pass.end());
    expected.insert(expected.end(), {"first draw", "first release"});
    for (int i = 0; i < 3; i++) {
        expected.insert(expected.end(), pass.begin(), pass.end());
        expected.push_back("second draw");
    }
    expected.insert(expected.end(), pass.begin(), pass.end());
    expected.insert(expected.end(), {"second release", "OverlayStop", "MusicStop"});
    EXPECT_EQ(g_CallLog, expected);
}

// Pushes a user event in its second frame: the loop ends after that pass. (Quits by itself
// in its tenth, so that a loop that missed the event shows in the log rather than hanging.)
SDL_Event g_UserEvent;
u32 SceneUserLeaves(bool bRelease) {
    g_CallLog.push_back(bRelease ? "release" : "draw");
    if (!bRelease && ++g_nFrames == 2) {
        // Aims the event at the demo's own window, which the window-close case needs.
        g_UserEvent.window.windowID = SDL_GetWindowID((SDL_Window*)OsalGlGetPublishedWindow());
        SDL_PushEvent(&g_UserEvent);
    }
    // Only reached if the pushed event was missed; the log then shows ten draws.
    if (!bRelease && g_nFrames == 10) g_bQuit = 1;
    return 0;
}

TEST_F(EntryTest, EscapeOrClosingEndsTheLoopAfterTheCurrentPass) {
    SDL_Event escape, close;
    SDL_zero(escape);
    SDL_zero(close);
    escape.type = SDL_KEYDOWN;
    escape.key.keysym.sym = SDLK_ESCAPE;
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    for (const SDL_Event& e : {escape, close}) {
        g_CallLog.clear();
        g_nFrames = 0;
        g_UserEvent = e;
        g_DemoLinks.pfnFirstScene = SceneUserLeaves;
        ASSERT_EQ(DemoMain(), 0) << "leaving is an ordinary end";
        // Two full passes, the second being the one in which the event was pushed, then one
        // release and the shutdown.
        EXPECT_EQ(g_CallLog, (LOG{"MusicStart", "OverlayStart", "draw", "Spectrum", "Overlay", "draw", "Spectrum",
                                  "Overlay", "release", "OverlayStop", "MusicStop"}))
            << "event " << e.type;
    }
}

TEST_F(EntryTest, RunsWithoutTheLaterLinks) {
    g_nFrames = 0;
    // All links null, the scene's included; only the scene is set again, so music, overlay,
    // spectrum and overlay drawing are all skipped.
    g_DemoLinks = DEMO_LINKS{};
    g_DemoLinks.pfnFirstScene = SceneFirst;
    ASSERT_EQ(DemoMain(), 0);
    EXPECT_EQ(g_CallLog, (LOG{"first draw", "first draw", "first release", "second draw", "second draw",
                              "second draw", "second release"}));
}

//------------------------------------------------------------------------------------------------
// Start-up failures
//------------------------------------------------------------------------------------------------

u32 SceneRecording(bool bRelease) {
    // Quits at its first draw, so one pass is all the loop gets.
    g_CallLog.push_back(bRelease ? "release" : "draw");
    g_bQuit = 1;
    return 0;
}

TEST_F(EntryTest, AFailedWindowShowsItsMessageAndShutsDownWithoutDrawing) {
    g_DemoLinks.pfnFirstScene = SceneRecording;
    u32 nLive = LiveBlocks();
    int nStatus;
    std::string err;
    {
        // With no display the window cannot be made; the guard ends with this block, before the
        // checks.
        NoDisplay noDisplay;
        testing::internal::CaptureStderr();
        nStatus = DemoMain();
        err = testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(nStatus, 1);
    EXPECT_NE(err.find("Can't initialize window.  OpenGL 1.2 is required.\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("Can't init full screen."), std::string::npos) << "no display is not a display mode";
    // Music and overlay have already started when the window fails; nothing is drawn, but the
    // scene is still released and both are stopped.
    EXPECT_EQ(g_CallLog, (LOG{"MusicStart", "OverlayStart", "release", "OverlayStop", "MusicStop"}));
    EXPECT_EQ(LiveBlocks(), nLive);
    EXPECT_EQ(g_pDemoClockLock, nullptr);
}

// A host allocator that refuses every request.
void* RefuseRuntime(size_t) { return nullptr; }

TEST_F(EntryTest, MissingTablesOrClockLockEndStartUpAtOnce) {
    struct Case {
        const char* pszWhat;
        void (*pfnBreak)(void);
    } cases[] = {
        {"colour tables", [] {
             GfxTablesFree();
             // Tables freed and the heap set to refuse, so that DemoMain's own GfxTablesInit
             // fails.
             FailingHeap::Install(1, true);
         }},
        {"clock lock", [] {
             ASSERT_EQ(GfxTablesInit(), 0u);
             // Tables back in place, but the runtime allocator refuses, so the clock lock cannot
             // be created.
             g_HostRuntime.pfnAlloc = RefuseRuntime;
         }},
    };
    g_DemoLinks.pfnFirstScene = SceneRecording;
    for (const Case& c : cases) {
        g_CallLog.clear();
        c.pfnBreak();
        u32 nLive = LiveBlocks();
        testing::internal::CaptureStderr();
        int nStatus = DemoMain();
        std::string err = testing::internal::GetCapturedStderr();
        // Puts the host hooks back before checking, so that the next case and later tests start
        // from the defaults.
        HostResetDefaults();
        EXPECT_EQ(nStatus, 1) << c.pszWhat;
        EXPECT_EQ(err, "") << c.pszWhat << ": no message";
        // These failures come before the music and overlay links, so the log stays empty.
        EXPECT_TRUE(g_CallLog.empty()) << c.pszWhat << ": nothing else started";
        EXPECT_EQ(OsalGlGetPublishedWindow(), nullptr);
        EXPECT_EQ(g_pDemoClockLock, nullptr);
        EXPECT_EQ(LiveBlocks(), nLive) << c.pszWhat;
    }
}

TEST(EntryDeathTest, WithoutMemoryTheProgramSaysSoAndFails) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no memory manager yet
    EXPECT_EXIT(
        {
            NoDisplay noDisplay;                     // the message box returns at once
            g_HostRuntime.pfnAlloc = RefuseRuntime;  // the manager's lock cannot be had
            std::exit(DemoMain());
        },
        testing::ExitedWithCode(1), "Can't start application\\.\n");
}

//------------------------------------------------------------------------------------------------
// Lights
//------------------------------------------------------------------------------------------------

TEST_F(EntryTest, LightsCircleTheViewerWithTheDemoTime) {
    // The light state lives in a GL context, so a window is made just for this test.
    ASSERT_EQ(OsalGlCreateWindow(&DEMO_WINDOW_FORMAT, "lights", DEMO_WINDOW_SIZE), 0u);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    struct Case {
        u32 t1, t2;
        f32 x, y;
    } cases[] = {
        {0, 0, -0.4f, -2.4f},                    // the first frame
        {9425, 9425, 1.6f, -0.4f},               // a quarter turn: 6000 pi / 2 ms
        {0, 18850, -0.4f, 1.6f},                 // x follows the first reading, y the second
        {37699, 37699, -0.4f, -2.4f},            // a whole turn: 12000 pi ms
        {0xFFFFFFFFu, 0xFFFFFFFFu, (f32)(2.0 * std::sin(4294967295.0 / 6000.0) - 0.4),
         (f32)(-0.4 - 2.0 * std::cos(4294967295.0 / 6000.0))},  // unsigned to the end
    };
    for (const Case& c : cases) {
        PlaceLights(c.t1, c.t2);
        f32 position[4];
        glGetLightfv(GL_LIGHT1, GL_POSITION, position);
        EXPECT_NEAR(position[0], c.x, 1e-3) << c.t1;
        EXPECT_NEAR(position[1], c.y, 1e-3) << c.t2;
        EXPECT_EQ(position[2], 0.0f);
        EXPECT_EQ(position[3], 1.0f);
        // The shadows are cast from half the position of light 1, kept in the z = 0 plane.
        EXPECT_EQ(g_ShadowLight[0], 0.5f * position[0]);
        EXPECT_EQ(g_ShadowLight[1], 0.5f * position[1]);
        EXPECT_EQ(g_ShadowLight[2], 0.0f);
    }

    struct Light {
        GLenum nLight, nWhat;
        f32 value[4];
    } lights[] = {
        {GL_LIGHT0, GL_POSITION, {0, 0, 1, 0}},        {GL_LIGHT0, GL_AMBIENT, {0, 0, 0, 1}},
        {GL_LIGHT0, GL_DIFFUSE, {0, 0, 0, 1}},         {GL_LIGHT0, GL_SPECULAR, {1, 1, 1, 1}},
        {GL_LIGHT1, GL_AMBIENT, {0.5f, 0.6f, 0.7f, 1}}, {GL_LIGHT1, GL_DIFFUSE, {0.5f, 0.6f, 0.7f, 1}},
    };
    for (const Light& l : lights) {
        f32 value[4];
        glGetLightfv(l.nLight, l.nWhat, value);
        for (int i = 0; i < 4; i++) EXPECT_EQ(value[i], l.value[i]) << l.nLight << " " << l.nWhat << " " << i;
    }
    // Closes the window this test opened.
    OsalGlDestroyWindow();
}

}  // namespace
