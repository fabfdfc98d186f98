#include <gtest/gtest.h>

#include <GL/gl.h>
#include <algorithm>
#include <vector>

#include "app/entry.h"
#include "app/scenes.h"
#include "osal/glwindow.h"
#include "osal/memory.h"
#include "osal/timer.h"
#include "render/camera.h"
#include "render/colour.h"
#include "render/overlay.h"
#include "support/hostfake.h"
#include "support/scriptedclock.h"

namespace {

const u32 STEP_MS = 50;

// What one pass left behind, seen after its scene: the colour the last scene to draw cleared
// with, the scene that comes next, and the blocks live.
struct PASS {
    u8 clear[3];
    SCENE_PROC pfnNext;
    u32 nBlocks;
};
std::vector<PASS> g_Passes;
u32 (*g_pfnRealSpectrumUpdate)(void);

// Runs where the spectrum update does, after the scene: records the pass and moves the
// scripted clock on by one step for the next.
u32 RecordPassAndStep(void) {
    if (g_pfnRealSpectrumUpdate) g_pfnRealSpectrumUpdate();
    // Nothing here reads pixels back: from the second pass on, only one pixel is rasterised,
    // which keeps the 1500 passes quick without changing what the scenes do.
    glScissor(0, 0, 1, 1);
    glEnable(GL_SCISSOR_TEST);
    g_Passes.push_back({{g_ClearColorRGB[0], g_ClearColorRGB[1], g_ClearColorRGB[2]}, g_pfnScene, LiveBlocks()});
    ScriptedClock::Advance(STEP_MS);
    return 0;
}

struct SCENE_RUN {
    const char* pszName;
    SCENE_PROC pfnScene;
    u8 clear[3];      // its clear colour as SetClearColor stores it
    u32 nKeepMin, nKeepMax;  // blocks it holds between frames
    u32 nPasses;      // passes it draws in; 0: not fixed
};

TEST(SceneChain, RunsFromTheFirstFrameToTheQuitFlagAndLeavesNothingLive) {
    HostGuard hostGuard;
    const DEMO_LINKS saved = g_DemoLinks;
    ASSERT_EQ(MemInit(), 0u);
    ASSERT_EQ(GfxTablesInit(), 0u);
    ScriptedClock::Install(true, 1, 1);
    OsalTimerInit();
    ScriptedClock::Advance(1);  // the clock takes a timer reading of 0 for "unread"
    g_pfnRealSpectrumUpdate = g_DemoLinks.pfnSpectrumUpdate;
    g_DemoLinks.pfnFirstScene = SceneIntro;
    g_DemoLinks.pfnSpectrumUpdate = RecordPassAndStep;
    // The overlay draws as with the soundtrack playing (the spectrum stays silent here).
    g_OverlayHost.pfnSoundtrackLoaded = [] { return true; };
    OsalGlSetSwapInterval(0);
    g_Passes.clear();
    const u32 nLive = LiveBlocks();

    const int nStatus = DemoMain();
    g_DemoLinks = saved;
    g_OverlayHost = g_OverlayHostDefault;
    OsalGlSetSwapInterval(1);
    ASSERT_EQ(nStatus, 0);
    EXPECT_EQ(LiveBlocks(), nLive) << "every scene released, nothing left live";

    // The scenes in order, each in one unbroken run of passes. The bevelled cube draws from
    // 0 to 13950 ms and hands over at 14000 within the pass, where the sliced cube draws its
    // 0; that draws up to 16000 ms, and at 16050 the stars draw their 0 in the same pass; they
    // draw up to 25000 ms and once more at 25050, when they hand over for the next pass; the
    // closing scene draws from 0 to 12100 ms.
    const SCENE_RUN runs[] = {{"SceneIntro", SceneIntro, {26, 51, 77}, 2, 4, 0},
                              {"SceneCube", SceneCube, {51, 77, 26}, 1, 1, 280},
                              {"SceneCubePieces", SceneCubePieces, {77, 26, 51}, 1, 1, 321},
                              {"SceneShapes", SceneShapes, {26, 128, 77}, 2, 4, 502},
                              {"SceneEnd", SceneEnd, {128, 77, 26}, 2, 2, 243}};
    ASSERT_FALSE(g_Passes.empty());
    const u32 nBase = g_Passes[0].nBlocks - 2;  // the first caption of the opening
    size_t i = 0;
    for (const SCENE_RUN& run : runs) {
        size_t nFrom = i;
        while (i < g_Passes.size() && std::equal(run.clear, run.clear + 3, g_Passes[i].clear)) {
            // A scene that hands over for the next pass has released everything in this one.
            const bool bReleased = g_Passes[i].pfnNext != run.pfnScene;
            const u32 nKept = g_Passes[i].nBlocks - nBase;
            EXPECT_TRUE(bReleased ? nKept == 0 : nKept >= run.nKeepMin && nKept <= run.nKeepMax)
                << run.pszName << ", its pass " << i - nFrom << ": " << nKept << " blocks live after it";
            i++;
        }
        EXPECT_GT(i, nFrom) << run.pszName << " never drew";
        if (run.nPasses) {
            EXPECT_EQ(i - nFrom, run.nPasses) << run.pszName;
        }
    }
    EXPECT_EQ(i, g_Passes.size()) << "passes after the closing scene, or a scene out of order";
    EXPECT_EQ(g_Passes.back().pfnNext, SceneEnd);
    EXPECT_EQ(g_bQuit, 1);
}

}  // namespace
