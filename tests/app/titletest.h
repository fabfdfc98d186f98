// Support for the tests of the captions and the scenes made of them: the demo's window with
// the entry's shared OpenGL state and lights, the shadow buffer as the entry makes it, a demo
// clock that the test moves by hand, and read-back of whole frames that tells the blocks from
// the background and from their shadows.
#pragma once

#include <gtest/gtest.h>

#include <GL/gl.h>
#include <array>
#include <vector>

#include "app/democlock.h"
#include "app/entry.h"
#include "osal/lock.h"
#include "osal/memory.h"
#include "osal/timer.h"
#include "render/colour.h"
#include "render/gltest.h"
#include "render/meshdraw.h"
#include "support/hostfake.h"
#include "support/scriptedclock.h"

// The demo clock on a scripted timer: it moves only when the test moves it, in whole ms.
struct SceneClock {
    static void Advance(u32 nMs) {
        ScriptedClock::nCounter += (u64)nMs * 1000000u;
        ScriptedClock::nTick += nMs;
    }
    static u32 Now() { return GetDemoTime(); }
    // Moves the demo time forward to nTime (which must not lie behind it).
    static void MoveTo(u32 nTime) {
        const u32 nNow = Now();
        EXPECT_GE(nTime, nNow);
        if (nTime > nNow) Advance(nTime - nNow);
        EXPECT_EQ(Now(), nTime);
    }
};

class TitleTest : public GlTest {
  protected:
    HostGuard hostGuard;
    u32 nLiveAtStart = 0;

    void SetUp() override {
        GlTest::SetUp();
        if (HasFatalFailure()) return;
        SetSharedGlState();
        PlaceLights(0, 0);
        OsalTimerShutdown();
        ScriptedClock::Install(true, 1, 1);
        OsalLockInit();
        OsalTimerInit();
        g_pDemoClockLock = OsalLockCreate();
        ASSERT_NE(g_pDemoClockLock, nullptr);
        SceneClock::Advance(1);  // the clock takes a timer reading of 0 for "no reading yet"
        SceneClock::Now();
        g_pShadowVertices = (f32*)MemAlloc(1000 * 3 * sizeof(f32), "Shadow vertices");
        g_nShadowVertices = 1000;
        g_bQuit = 0;
        nLiveAtStart = LiveBlocks();
    }
    void TearDown() override {
        MemFree(g_pShadowVertices);
        g_pShadowVertices = nullptr;
        g_nShadowVertices = 0;
        OsalLockDestroy(g_pDemoClockLock);
        g_pDemoClockLock = nullptr;
        OsalTimerShutdown();
        g_bQuit = 0;
        g_pfnScene = nullptr;
        GlTest::TearDown();
    }
};

typedef std::array<int, 3> CAPTION_RGB;

inline CAPTION_RGB ClearColour() { return {g_ClearColorRGB[0], g_ClearColorRGB[1], g_ClearColorRGB[2]}; }

// The colour shadows are drawn in: the clear colour at two thirds of its saturation and value.
inline CAPTION_RGB ShadowColour() {
    u32 nHsv = 0;
    RgbToHsv(&nHsv, g_ClearColorRGB[0] | (u32)g_ClearColorRGB[1] << 8 | (u32)g_ClearColorRGB[2] << 16);
    u8 rgb[3];
    HsvToRgb(rgb, (nHsv & 0xFFFF) | (((nHsv >> 16) & 0xFF) * 2 / 3) << 16 | ((nHsv >> 24) * 2 / 3) << 24);
    return {rgb[0], rgb[1], rgb[2]};
}

// The whole back buffer (rows from the bottom), with the clear and shadow colours of its frame.
struct CAPTION_FRAME {
    std::vector<u8> rgb;
    CAPTION_RGB background, shadow;
    CAPTION_RGB At(int x, int y) const {
        const size_t i = 3 * ((size_t)y * DEMO_SIZE.nWidth + x);
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// Reads the back buffer. The background is the clear colour as the frame buffer holds it (its
// rounding of the float colour may differ from g_ClearColorRGB's): one pixel is cleared again
// after the read to see it.
inline CAPTION_FRAME ReadFrame() {
    CAPTION_FRAME f;
    f.shadow = ShadowColour();
    f.rgb.resize(3 * (size_t)DEMO_SIZE.nWidth * DEMO_SIZE.nHeight);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, (GLsizei)DEMO_SIZE.nWidth, (GLsizei)DEMO_SIZE.nHeight, GL_RGB, GL_UNSIGNED_BYTE, f.rgb.data());
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    u8 rgb[3];
    glReadPixels(0, 0, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    f.background = {rgb[0], rgb[1], rgb[2]};
    return f;
}

// A lit block shows at (x, y): neither the background nor a shadow.
inline bool IsBlock(const CAPTION_FRAME& f, int x, int y) {
    if (x < 0 || y < 0 || x >= (int)DEMO_SIZE.nWidth || y >= (int)DEMO_SIZE.nHeight) return false;
    const CAPTION_RGB c = f.At(x, y);
    return c != f.background && c != f.shadow;
}

inline u32 CountBlockPixels(const CAPTION_FRAME& f) {
    u32 n = 0;
    for (int y = 0; y < (int)DEMO_SIZE.nHeight; y++)
        for (int x = 0; x < (int)DEMO_SIZE.nWidth; x++) n += IsBlock(f, x, y);
    return n;
}

// Where the eye-space point p lands in the window, in whole pixels.
inline std::array<int, 2> PixelOf(POINT3 p) {
    const POINT3 w = WindowPoint(g_IdentityMatrix, p);
    return {(int)w[0], (int)w[1]};
}
