// Support for the tests that draw captions and scenes: the demo's window as the entry opens
// it, with the entry's shared OpenGL state and shadow buffer; the demo clock on a scripted
// timer that moves only when the test moves it, in whole milliseconds; passes run as the
// entry runs them; and frames read back, with the background and shadow colours of the frame
// to tell lit pixels from.
#pragma once

#include <gtest/gtest.h>

#include <GL/gl.h>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <ostream>
#include <vector>

#include "app/democlock.h"
#include "app/entry.h"
#include "osal/glwindow.h"
#include "osal/lock.h"
#include "osal/memory.h"
#include "osal/timer.h"
#include "render/camera.h"
#include "render/colour.h"
#include "support/gltest.h"
#include "render/meshdraw.h"
#include "support/hostfake.h"
#include "support/scriptedclock.h"

struct RGB {
    int r, g, b;
    bool operator==(const RGB&) const = default;
    // Within one step per channel: the renderer may round a clear colour either way.
    bool Near(const RGB& o) const { return std::abs(r - o.r) <= 1 && std::abs(g - o.g) <= 1 && std::abs(b - o.b) <= 1; }
};

inline std::ostream& operator<<(std::ostream& os, const RGB& c) {
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// The clear colour last set, as SetClearColor stores it (g_ClearColorRGB).
inline RGB ClearColour() { return {g_ClearColorRGB[0], g_ClearColorRGB[1], g_ClearColorRGB[2]}; }

// The shadow tint of a clear colour: saturation and value cut to two thirds, as the shadows
// are drawn.
inline RGB ShadowTint(RGB clear) {
    u32 nHsv = 0;
    RgbToHsv(&nHsv, (u32)clear.r | (u32)clear.g << 8 | (u32)clear.b << 16);
    const u32 s = (nHsv >> 16 & 0xFF) * 2 / 3, v = (nHsv >> 24) * 2 / 3;
    u8 rgb[3];
    HsvToRgb(rgb, (nHsv & 0xFFFF) | s << 16 | v << 24);
    return {rgb[0], rgb[1], rgb[2]};
}

// One frame read back from the back buffer. Rows run from the bottom, as OpenGL has them.
struct FRAME {
    int nWidth = 0, nHeight = 0;
    std::vector<u8> rgb;
    RGB background;  // the clear colour as the frame buffer holds it
    RGB shadow;      // the shadow tint of the clear colour

    RGB At(int x, int y) const {
        const u8* p = &rgb[3 * ((size_t)y * nWidth + x)];
        return {p[0], p[1], p[2]};
    }
    bool IsBackground(int x, int y) const { return At(x, y) == background; }
    // A pixel of some mesh: inside the frame, neither background nor shadow.
    bool IsLit(int x, int y) const {
        if (x < 0 || y < 0 || x >= nWidth || y >= nHeight) return false;
        const RGB c = At(x, y);
        return c != background && c != shadow;
    }
    // Pixels in [x0, x1) x [y0, y1) for which fnTest(x, y) holds.
    template <class Test>
    int Count(int x0, int y0, int x1, int y1, Test fnTest) const {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) n += fnTest(x, y) ? 1 : 0;
        return n;
    }
    int CountLit(int x0, int y0, int x1, int y1) const {
        return Count(x0, y0, x1, y1, [this](int x, int y) { return IsLit(x, y); });
    }
    int CountLit() const { return CountLit(0, 0, nWidth, nHeight); }
    int CountShadow() const {
        return Count(0, 0, nWidth, nHeight, [this](int x, int y) { return At(x, y) == shadow; });
    }
    // The first and one past the last lit pixel of row y; {0, 0} when none.
    std::array<int, 2> LitRow(int y) const {
        std::array<int, 2> run = {0, 0};
        for (int x = 0; x < nWidth; x++)
            if (IsLit(x, y)) run = {run[1] ? run[0] : x, x + 1};
        return run;
    }
    // The bounding box of the lit pixels: {x0, y0, x1, y1} exclusive; all 0 when none.
    std::array<int, 4> LitBox() const {
        std::array<int, 4> box = {nWidth, nHeight, 0, 0};
        for (int y = 0; y < nHeight; y++)
            for (int x = 0; x < nWidth; x++)
                if (IsLit(x, y)) {
                    box[0] = std::min(box[0], x), box[1] = std::min(box[1], y);
                    box[2] = std::max(box[2], x + 1), box[3] = std::max(box[3], y + 1);
                }
        return box[2] ? box : std::array<int, 4>{0, 0, 0, 0};
    }
};

// Reads the whole back buffer. The background is found by clearing one pixel again after the
// read and reading it: the frame buffer's rounding of the float clear colour may differ from
// g_ClearColorRGB's by a step, while the shadows are drawn in the tint of g_ClearColorRGB.
inline FRAME ReadFrame() {
    FRAME frame;
    GLint viewport[4];
    glGetIntegerv(GL_VIEWPORT, viewport);
    frame.nWidth = viewport[2];
    frame.nHeight = viewport[3];
    frame.rgb.resize((size_t)frame.nWidth * frame.nHeight * 3);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, frame.nWidth, frame.nHeight, GL_RGB, GL_UNSIGNED_BYTE, frame.rgb.data());
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    u8 rgb[3];
    glReadPixels(0, 0, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    frame.background = {rgb[0], rgb[1], rgb[2]};
    frame.shadow = ShadowTint(ClearColour());
    return frame;
}

// Where the eye-space point p lands in the window, in whole pixels.
inline std::array<int, 2> PixelOf(POINT3 p) {
    const POINT3 w = WindowPoint(g_IdentityMatrix, p);
    return {(int)w[0], (int)w[1]};
}

// The demo clock on the scripted timer.
struct SceneClock {
    static void Advance(u32 nMs) { ScriptedClock::Advance(nMs); }
    static u32 Now() { return GetDemoTime(); }
    // Moves the demo time forward to nTime (which must not lie behind it).
    static void MoveTo(u32 nTime) {
        const u32 nNow = Now();
        EXPECT_GE(nTime, nNow) << "the clock does not run backwards";
        if (nTime > nNow) Advance(nTime - nNow);
        EXPECT_EQ(Now(), nTime);
    }
};

// The window, the shared state, the lights and the shadow buffer as the entry sets them up, the
// scripted clock, and a check that a test leaves no block behind. A pass is what the entry
// does before presenting: place the lights, call g_pfnScene. The clock only moves when a test
// moves it, so every reading in a pass (the lights, the scene, its captions) sees one time.
class SceneTest : public ::testing::Test {
  protected:
    HostGuard hostGuard;
    bool bOwnClockLock = false;
    u32 nBaseBlocks = 0;  // blocks live when the test began
    u32 nSceneStart = 0;  // demo time of the first frame of the scene being driven
    u32 nChainStart = 0;  // roughly where that scene starts in the whole demo (ms), for the lights

    void SetUp() override {
        ASSERT_EQ(MemInit(), 0u);
        ASSERT_EQ(GfxTablesInit(), 0u);
        OsalTimerShutdown();
        ScriptedClock::Install(true, 1, 1);
        OsalLockInit();
        OsalTimerInit();
        if (!g_pDemoClockLock) {
            g_pDemoClockLock = OsalLockCreate();
            ASSERT_NE(g_pDemoClockLock, nullptr);
            bOwnClockLock = true;
        }
        // The demo clock takes a timer reading of 0 for "not read yet": start it past that.
        SceneClock::Advance(1);
        SceneClock::Now();
        ASSERT_EQ(OsalGlCreateWindow(&DEMO_WINDOW_FORMAT, DEMO_WINDOW_TITLE, DEMO_WINDOW_SIZE), 0u)
            << "needs an X display of 1024 x 768 (xvfb-run -a -s \"-screen 0 1024x768x24\")";
        SetSharedGlState();
        PlaceLights(0, 0);
        g_pShadowVertices = (f32*)MemAlloc(1000 * 3 * sizeof(f32), "Shadow vertices");
        g_nShadowVertices = 1000;
        g_pfnScene = nullptr;
        g_bQuit = 0;
        nBaseBlocks = LiveBlocks();
    }

    void TearDown() override {
        FailingHeap::Remove();
        if (g_pfnScene) g_pfnScene(true);
        g_pfnScene = nullptr;
        EXPECT_EQ(LiveBlocks(), nBaseBlocks) << "blocks left live by the scenes";
        MemFree(g_pShadowVertices);
        g_pShadowVertices = nullptr;
        g_nShadowVertices = 0;
        OsalGlDestroyWindow();
        if (bOwnClockLock) {
            OsalLockDestroy(g_pDemoClockLock);
            g_pDemoClockLock = nullptr;
        }
        OsalTimerShutdown();
        g_bQuit = 0;
    }

    // Blocks live beyond what the test began with.
    u32 SceneBlocks() { return LiveBlocks() - nBaseBlocks; }

    // Scene time of the scene being driven.
    u32 SceneNow() { return GetDemoTime() - nSceneStart; }

    // One pass: the lights for the demo time the scene would have in the whole demo, then the
    // current scene.
    void Pass() {
        const u32 t = nChainStart + SceneNow();
        PlaceLights(t, t);
        g_pfnScene(false);
    }
    // Makes pfnScene current and runs its first pass at scene time 0.
    void Start(SCENE_PROC pfnScene, u32 nChainStartMs) {
        g_pfnScene = pfnScene;
        nChainStart = nChainStartMs;
        nSceneStart = GetDemoTime();
        Pass();
    }
    // Moves the clock on to scene time e (never back) and runs a pass.
    void PassAt(u32 e) {
        SceneClock::MoveTo(nSceneStart + e);
        Pass();
    }
    // After a hand-over within a pass, the next scene's time counts from that pass.
    void FollowHandOver(u32 nChainStartMs) {
        nSceneStart = GetDemoTime();
        nChainStart = nChainStartMs;
    }

    // Runs the pass at scene time e (the clock standing there) once for every heap request
    // it makes, refusing that request; each refused pass must leave exactly nKeptBlocks
    // live, and the pass after it, at the same time, with nothing refused, must draw (a
    // lit pixel somewhere) when bDraws. Returns the number of requests of a full pass.
    u32 SweepPass(u32 e, u32 nKeptBlocks, bool bDraws) {
        PassAt(e);
        FailingHeap::Install(0);
        Pass();
        const u32 nRequests = FailingHeap::nRequests;
        FailingHeap::Remove();
        for (u32 k = 1; k <= nRequests; k++) {
            FailingHeap::Install(k);
            Pass();
            FailingHeap::Remove();
            EXPECT_EQ(SceneBlocks(), nKeptBlocks) << "e " << e << ", request " << k << " refused";
            if (SceneBlocks() != nKeptBlocks) break;
        }
        Pass();
        EXPECT_EQ(SceneBlocks(), nKeptBlocks) << "e " << e;
        if (bDraws) {
            EXPECT_GT(ReadFrame().CountLit(), 0) << "e " << e << ": the pass after the refusals";
        }
        return nRequests;
    }
};

// The fixture as the tests of the captions and of the title scenes name it (one name for
// both files: a test fixture is one class per name).
using TitleTest = SceneTest;
