#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <GL/gl.h>
#include <array>
#include <vector>

#include "osal/glwindow.h"
#include "osal/memory.h"
#include "render/camera.h"
#include "support/gltest.h"

// Found by argument-dependent lookup: in the namespace of OSAL_GL_RECT, the global one.
static bool operator==(const OSAL_GL_RECT& a, const OSAL_GL_RECT& b) {
    return a.nX == b.nX && a.nY == b.nY && a.nWidth == b.nWidth && a.nHeight == b.nHeight;
}
static std::ostream& operator<<(std::ostream& out, const OSAL_GL_RECT& r) {
    return out << r.nWidth << "x" << r.nHeight << "+" << r.nX << "+" << r.nY;
}

// The 4:3 picture fitted into surfaces of other shapes: desktop, resizable and off-screen.
namespace {

TEST(PictureFit, TheLargest4To3PictureCentred) {
    struct CASE {
        OSAL_GL_SIZE surface;
        OSAL_GL_RECT picture;
    } cases[] = {
        {{1024, 768}, {0, 0, 1024, 768}},      // the demo's own size: the whole surface
        {{1920, 1080}, {240, 0, 1440, 1080}},  // wide: bars left and right
        {{2880, 2160}, {0, 0, 2880, 2160}},
        {{1280, 1024}, {0, 32, 1280, 960}},    // tall: bars below and above
        {{1366, 768}, {171, 0, 1024, 768}},    // an odd leftover: the extra pixel on the right
        {{1281, 961}, {0, 0, 1280, 960}},      // a pixel over both ways: exactly 4:3 inside
        {{3, 2}, {0, 0, 4, 3}},  // too small for any: the smallest picture, cut off
    };
    for (const CASE& c : cases) {
        const OSAL_GL_RECT r = OsalGlFitPicture(c.surface);
        EXPECT_EQ(r, c.picture) << c.surface.nWidth << "x" << c.surface.nHeight;
        EXPECT_EQ(r.nWidth * 3, r.nHeight * 4) << "exactly 4:3, so the projection never changes";
    }
}

typedef std::array<u8, 3> RGB;

struct SURFACE_PIXELS {
    OSAL_GL_SIZE size;
    std::vector<u8> rgb;
    RGB At(int x, int y) const {
        const u8* p = &rgb[3 * ((size_t)y * size.nWidth + x)];
        return {p[0], p[1], p[2]};
    }
    // Pixels in [x0, x1) x [y0, y1) that are not c.
    int CountOther(int x0, int y0, int x1, int y1, RGB c) const {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) n += At(x, y) != c;
        return n;
    }
};

SURFACE_PIXELS ReadSurface() {
    SURFACE_PIXELS s;
    OsalGlGetSurfaceSize(&s.size);
    s.rgb.resize((size_t)s.size.nWidth * s.size.nHeight * 3);
    OsalGlReadSurface(s.rgb.data());
    return s;
}

const RGB BLACK = {0, 0, 0}, WHITE = {255, 255, 255};

// Draws a frame as the demo does: the projection once, then each frame clears to white.
void DrawWhiteFrame() {
    SetClearColor(1, 1, 1, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// The picture is white and everything around it black.
void ExpectPictureBetweenBars(const SURFACE_PIXELS& s, const OSAL_GL_RECT& p) {
    EXPECT_EQ(s.CountOther(p.nX, p.nY, p.nX + p.nWidth, p.nY + p.nHeight, WHITE), 0) << "picture " << p;
    const int nBars = s.CountOther(0, 0, s.size.nWidth, s.size.nHeight, BLACK) - p.nWidth * p.nHeight;
    EXPECT_EQ(nBars, 0) << "non-black pixels outside the picture " << p;
}

class Placement : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(MemInit(), 0u);
        OsalGlDestroyWindow();
    }
    void TearDown() override {
        OsalGlDestroyWindow();
        OsalGlSetPlacement(OSAL_GL_FULL_SCREEN, {});
    }
};

TEST_F(Placement, AResizedWindowKeepsItsPictureFittedAt4To3) {
    OsalGlSetPlacement(OSAL_GL_RESIZABLE, {640, 480});
    ASSERT_EQ(OsalGlCreateWindow(&DEMO_FORMAT, "test", DEMO_SIZE), 0u) << SDL_GetError();
    SDL_Window* pWindow = (SDL_Window*)OsalGlGetPublishedWindow();
    EXPECT_TRUE(SDL_GetWindowFlags(pWindow) & SDL_WINDOW_RESIZABLE);
    EXPECT_FALSE(SDL_GetWindowFlags(pWindow) & SDL_WINDOW_FULLSCREEN);
    SetPerspective(45.0f, 0.1f, 100.0f);
    GLfloat projection[16];
    glGetFloatv(GL_PROJECTION_MATRIX, projection);

    struct STEP {
        int nWidth, nHeight;
        OSAL_GL_RECT picture;
    } steps[] = {
        {640, 480, {0, 0, 640, 480}},
        {900, 480, {130, 0, 640, 480}},  // wider: bars at the sides
        {400, 600, {0, 150, 400, 300}},  // taller: bars below and above
        {800, 600, {0, 0, 800, 600}},
    };
    for (const STEP& step : steps) {
        SDL_SetWindowSize(pWindow, step.nWidth, step.nHeight);
        // The X server answers the resize with an event that the pump hands to the window.
        OSAL_GL_SIZE surface = {};
        for (int i = 0; i < 200 && (surface.nWidth != step.nWidth || surface.nHeight != step.nHeight); i++) {
            SDL_Delay(10);
            OsalGlSwapBuffers();
            OsalGlGetSurfaceSize(&surface);
        }
        ASSERT_EQ(surface.nWidth, step.nWidth);
        ASSERT_EQ(surface.nHeight, step.nHeight);
        OSAL_GL_RECT picture;
        OsalGlGetPicture(&picture);
        EXPECT_EQ(picture, step.picture);
        OSAL_GL_SIZE size;
        OsalGlGetMode(&size, nullptr);
        EXPECT_EQ(size.nWidth, step.picture.nWidth) << "the mode reports the picture";
        GLint viewport[4];
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ((OSAL_GL_RECT{viewport[0], viewport[1], viewport[2], viewport[3]}), step.picture);
        GLfloat now[16];
        glGetFloatv(GL_PROJECTION_MATRIX, now);
        EXPECT_EQ(0, memcmp(now, projection, sizeof now)) << "the projection is the 4:3 one throughout";

        DrawWhiteFrame();
        ExpectPictureBetweenBars(ReadSurface(), step.picture);
        OsalGlSwapBuffers();  // and again after a present, whose back buffer starts undefined
        DrawWhiteFrame();
        ExpectPictureBetweenBars(ReadSurface(), step.picture);
    }
}

TEST_F(Placement, OffScreenTheSurfaceHasItsOwnSizeWhateverTheScreens) {
    u32 nMax = 0;
    ASSERT_EQ(OsalGlOffscreenLimit(&nMax), 0u);
    ASSERT_GE(nMax, 2048u);
    struct CASE {
        OSAL_GL_SIZE size;
        OSAL_GL_RECT picture;
    } cases[] = {
        {{1920, 1080}, {240, 0, 1440, 1080}},  // larger than the 1024 x 768 test screen
        {{320, 240}, {0, 0, 320, 240}},
    };
    for (const CASE& c : cases) {
        OsalGlSetPlacement(OSAL_GL_OFFSCREEN, c.size);
        ASSERT_EQ(OsalGlCreateWindow(&DEMO_FORMAT, "test", DEMO_SIZE), 0u) << SDL_GetError();
        EXPECT_FALSE(SDL_GetWindowFlags((SDL_Window*)OsalGlGetPublishedWindow()) & SDL_WINDOW_SHOWN);
        SetPerspective(45.0f, 0.1f, 100.0f);
        for (int nFrame = 0; nFrame < 2; nFrame++) {
            DrawWhiteFrame();
            const SURFACE_PIXELS s = ReadSurface();
            ASSERT_EQ(s.size.nWidth, c.size.nWidth);
            ASSERT_EQ(s.size.nHeight, c.size.nHeight);
            ExpectPictureBetweenBars(s, c.picture);
            OsalGlSwapBuffers();
        }
        EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        OsalGlDestroyWindow();
    }

    // Beyond what the context renders: refused, and nothing left open.
    OsalGlSetPlacement(OSAL_GL_OFFSCREEN, {(u16)(nMax < 0xFFFF ? nMax + 1 : 0xFFFF), 16});
    if (nMax < 0xFFFF) {
        EXPECT_EQ(OsalGlCreateWindow(&DEMO_FORMAT, "test", DEMO_SIZE), 1u);
        EXPECT_TRUE(OsalGlIsClosing());
        EXPECT_EQ(SDL_GL_GetCurrentContext(), nullptr);
    }
}

}  // namespace
