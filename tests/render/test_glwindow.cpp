#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <GL/gl.h>
#include <cstdlib>
#include <cstring>
#include <string>

#include "osal/glwindow.h"
#include "support/gltest.h"
#include "support/nodisplay.h"

namespace {

// Pushes one event into the queue as the window system would deliver it.
void PushKey(SDL_Keycode nKey) {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = nKey;
    e.key.windowID = SDL_GetWindowID((SDL_Window*)OsalGlGetPublishedWindow());
    ASSERT_EQ(SDL_PushEvent(&e), 1);
}

void PushWindowClose() {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    e.window.windowID = SDL_GetWindowID((SDL_Window*)OsalGlGetPublishedWindow());
    ASSERT_EQ(SDL_PushEvent(&e), 1);
}

void PushQuit() {
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
}

using GlWindow = GlTest;

TEST_F(GlWindow, OpensFullScreenWithContextAndDepthBuffer) {
    SDL_Window* pWindow = (SDL_Window*)OsalGlGetPublishedWindow();
    ASSERT_NE(pWindow, nullptr);
    EXPECT_TRUE(SDL_GetWindowFlags(pWindow) & SDL_WINDOW_FULLSCREEN);
    EXPECT_TRUE(SDL_GetWindowFlags(pWindow) & SDL_WINDOW_SHOWN);
    EXPECT_EQ(SDL_GetWindowTitle(pWindow), std::string("test"));
    EXPECT_NE(SDL_GL_GetCurrentContext(), nullptr);
    EXPECT_NE(glGetString(GL_VERSION), nullptr);
    GLint nDepthBits = 0;
    GLboolean bDouble = GL_FALSE;
    glGetIntegerv(GL_DEPTH_BITS, &nDepthBits);
    glGetBooleanv(GL_DOUBLEBUFFER, &bDouble);
    EXPECT_GE(nDepthBits, 16);
    EXPECT_TRUE(bDouble);
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    EXPECT_FALSE(OsalGlIsClosing());
}

TEST_F(GlWindow, ReportsTheSizeAndFormatItGot) {
    OSAL_GL_SIZE size;
    OSAL_GL_PIXELFORMAT format;
    OsalGlGetMode(&size, &format);
    EXPECT_EQ(size.nWidth, 1024);
    EXPECT_EQ(size.nHeight, 768);
    GLint nRed, nGreen, nBlue;
    glGetIntegerv(GL_RED_BITS, &nRed);
    glGetIntegerv(GL_GREEN_BITS, &nGreen);
    glGetIntegerv(GL_BLUE_BITS, &nBlue);
    EXPECT_EQ(format.bValid, 1);
    EXPECT_EQ(format.nRedBits, nRed);
    EXPECT_EQ(format.nGreenBits, nGreen);
    EXPECT_EQ(format.nBlueBits, nBlue);
    EXPECT_EQ(format.nBytesPerPixel, (nRed + nGreen + nBlue) / 8);
    EXPECT_EQ(format.nRedShift, nGreen + nBlue);
    EXPECT_EQ(format.nGreenShift, nBlue);
    EXPECT_EQ(format.nBlueShift, 0);
    // On the 24-bit test screen that is exactly the format asked for.
    if (nRed == 8 && nGreen == 8 && nBlue == 8) {
        EXPECT_EQ(0, memcmp(&format, &DEMO_FORMAT, sizeof format));
    }

    OsalGlGetMode(nullptr, nullptr);  // nothing to write to: nothing happens
    OsalGlGetMode(&size, nullptr);
    EXPECT_EQ(size.nWidth, 1024);
}

TEST_F(GlWindow, EscapeSetsTheQuitFlagAtTheNextPumpAndKeepsTheWindow) {
    PushKey(SDLK_a);
    OsalGlPumpMessages();
    EXPECT_FALSE(OsalGlIsClosing()) << "only Escape asks to leave";

    PushKey(SDLK_ESCAPE);
    EXPECT_FALSE(OsalGlIsClosing()) << "nothing happens before the pump";
    OsalGlPumpMessages();
    EXPECT_TRUE(OsalGlIsClosing());
    EXPECT_NE(OsalGlGetPublishedWindow(), nullptr) << "the window stays until it is destroyed";
    EXPECT_NE(SDL_GL_GetCurrentContext(), nullptr);
    OsalGlSwapBuffers();  // presenting still works while closing
    EXPECT_TRUE(OsalGlIsClosing());
}

TEST_F(GlWindow, CloseAndQuitRequestsSetTheQuitFlag) {
    for (void (*pfnPush)() : {PushWindowClose, PushQuit}) {
        ASSERT_EQ(OsalGlCreateWindow(&DEMO_FORMAT, "test", DEMO_SIZE), 0u);
        pfnPush();
        EXPECT_FALSE(OsalGlIsClosing());
        OsalGlSwapBuffers();  // presents, then pumps
        EXPECT_TRUE(OsalGlIsClosing());
        EXPECT_NE(OsalGlGetPublishedWindow(), nullptr);
    }
}

TEST_F(GlWindow, DestroyTwiceThenOpenAgain) {
    EXPECT_EQ(OsalGlDestroyWindow(), 0u);
    EXPECT_EQ(OsalGlDestroyWindow(), 0u);
    EXPECT_TRUE(OsalGlIsClosing());
    EXPECT_EQ(OsalGlGetPublishedWindow(), nullptr);
    EXPECT_EQ(SDL_GL_GetCurrentContext(), nullptr);
    OSAL_GL_SIZE size;
    OsalGlGetMode(&size, nullptr);
    EXPECT_EQ(size.nWidth, 0);

    ASSERT_EQ(OsalGlCreateWindow(&DEMO_FORMAT, "test", DEMO_SIZE), 0u);
    EXPECT_FALSE(OsalGlIsClosing()) << "a new window starts without the old quit request";
    OsalGlGetMode(&size, nullptr);
    EXPECT_EQ(size.nWidth, 1024);
}

// Puts the swap interval back to the default for the tests that follow.
struct SwapIntervalRestore {
    ~SwapIntervalRestore() { OsalGlSetSwapInterval(1); }
};

// Whether the display offers swap control depends on it (Xvfb does not): where it does, the
// interval asked for is the one the window has; where it does not, the window opens anyway.
TEST_F(GlWindow, WindowsPresentWithTheSwapIntervalAskedForWhereTheDisplayOffersIt) {
    SwapIntervalRestore restore;
    const int nAtCreation = SDL_GL_GetSwapInterval();  // the fixture opened with the default
    const bool bOffered = OsalGlSetSwapInterval(1) == 0;
    if (bOffered) {
        EXPECT_EQ(nAtCreation, 1) << "in step with the refresh from the start";
    }

    // Turned off for the open window and for the next one.
    EXPECT_EQ(OsalGlSetSwapInterval(0), bOffered ? 0u : 1u);
    if (bOffered) {
        EXPECT_EQ(SDL_GL_GetSwapInterval(), 0);
    }
    ASSERT_EQ(OsalGlCreateWindow(&DEMO_FORMAT, "test", DEMO_SIZE), 0u);
    if (bOffered) {
        EXPECT_EQ(SDL_GL_GetSwapInterval(), 0);
    }

    // An interval the display may refuse (late swaps torn) does not stop a window opening.
    OsalGlSetSwapInterval(-1);
    ASSERT_EQ(OsalGlCreateWindow(&DEMO_FORMAT, "test", DEMO_SIZE), 0u);
    EXPECT_FALSE(OsalGlIsClosing());
    OsalGlSwapBuffers();

    OsalGlDestroyWindow();
    EXPECT_EQ(OsalGlSetSwapInterval(1), 1u) << "no window to take it";
    ASSERT_EQ(OsalGlCreateWindow(&DEMO_FORMAT, "test", DEMO_SIZE), 0u);
    if (bOffered) {
        EXPECT_EQ(SDL_GL_GetSwapInterval(), 1) << "kept for the next window";
    }
}

TEST(GlWindowFailure, WithoutADisplayCreationFailsSilentlyAndDestroyIsHarmless) {
    OsalGlDestroyWindow();
    NoDisplay noDisplay;
    testing::internal::CaptureStderr();
    EXPECT_EQ(OsalGlCreateWindow(&DEMO_FORMAT, "test", DEMO_SIZE), 1u);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Can't"), std::string::npos) << err;
    EXPECT_TRUE(OsalGlIsClosing());
    EXPECT_EQ(OsalGlGetPublishedWindow(), nullptr);
    OSAL_GL_PIXELFORMAT format;
    OsalGlGetMode(nullptr, &format);
    EXPECT_EQ(format.bValid, 0);
    EXPECT_EQ(OsalGlDestroyWindow(), 0u);
    EXPECT_EQ(OsalGlDestroyWindow(), 0u);
    OsalGlPumpMessages();
    OsalGlSwapBuffers();
}

TEST(GlWindowFormat, AcceptsOnlyDoubleBufferedByteChannelsWithADepthBuffer) {
    struct Case {
        OSAL_GL_SURFACE surface;
        bool bAccepted;
    } cases[] = {
        {{1, 8, 8, 8, 16}, true},
        {{1, 8, 8, 8, 24}, true},
        {{1, 5, 6, 5, 16}, true},   // 16-bit colour
        {{1, 8, 8, 8, 15}, false},  // depth below 16 bits
        {{0, 8, 8, 8, 24}, false},  // single-buffered
        {{1, 5, 5, 5, 16}, false},  // 15 colour bits: not a multiple of 8
        {{1, 10, 10, 4, 24}, false}, // more than 8 bits in a channel
    };
    for (const Case& c : cases)
        EXPECT_EQ(OsalGlSurfaceAcceptable(&c.surface), c.bAccepted)
            << c.surface.nDoubleBuffer << " " << c.surface.nRedBits << "/" << c.surface.nGreenBits << "/"
            << c.surface.nBlueBits << " depth " << c.surface.nDepthBits;
}

}  // namespace
