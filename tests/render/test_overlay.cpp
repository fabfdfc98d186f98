#include <gtest/gtest.h>

#include <GL/glew.h>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "audio/analysis.h"
#include "audio/music.h"
#include "osal/memory.h"
#include "render/colour.h"
#include "render/overlay.h"
#include "support/gltest.h"

namespace {

typedef std::array<u8, 3> RGB;
typedef std::array<RGB, OVERLAY_TEXTURE_WIDTH> ROW;

// One band's bins: {a, b} for red, green and blue.
typedef std::array<std::array<f32, 2>, 3> BINS;

void SetBand(f32* pSpectrum, u32 j, const BINS& bins) {
    for (u32 i = 0; i < 3; i++) {
        pSpectrum[2 * j + 20 * i] = bins[i][0];
        pSpectrum[2 * j + 1 + 20 * i] = bins[i][1];
    }
}

// The same colour on texels 1..6 between the black ends.
ROW Flat(RGB c) { return {RGB{}, c, c, c, c, c, c, RGB{}}; }

RGB TexelOf(const u8* pTexels, u32 k, u32 j) {
    const u8* p = pTexels + (j * OVERLAY_TEXTURE_WIDTH + k) * 3;
    return {p[0], p[1], p[2]};
}

const f32 NaN = std::numeric_limits<f32>::quiet_NaN();

// The texels a band gets from its bins; every other band is black, and the bins after the 60
// the overlay reads (here all bright) change nothing.
TEST(OverlayTexels, EachBandIsAGradientBetweenItsTwoDesaturatedEndColours) {
    ASSERT_EQ(MemInit(), 0u);
    ASSERT_EQ(GfxTablesInit(), 0u);
    struct Case {
        const char* pszWhat;
        BINS bins;
        ROW expected;
    } cases[] = {
        {"silence", {{{0, 0}, {0, 0}, {0, 0}}}, Flat({0, 0, 0})},
        {"equal neighbours: flat, desaturated", {{{200, 200}, {100, 100}, {50, 50}}}, Flat({200, 126, 89})},
        {"200 and 0: clamped to 255 and 0",
         {{{200, 0}, {200, 0}, {200, 0}}},
         {{{0, 0, 0}, {218, 218, 218}, {182, 182, 182}, {145, 145, 145}, {109, 109, 109}, {72, 72, 72},
           {36, 36, 36}, {0, 0, 0}}}},
        {"saturation 39 becomes grey of the same value", {{{200, 200}, {180, 180}, {170, 170}}}, Flat({200, 200, 200})},
        {"green alone", {{{0, 0}, {120, 120}, {0, 0}}}, Flat({24, 120, 24})},
        {"red falls and blue rises across the band",
         {{{100, 50}, {0, 0}, {50, 100}}},
         {{{0, 0, 0}, {132, 30, 47}, {115, 30, 64}, {98, 30, 81}, {81, 30, 98}, {64, 30, 115}, {47, 30, 132},
           {0, 0, 0}}}},
        {"one-sided: truncating division by 7",
         {{{100, 50}, {0, 0}, {0, 0}}},
         {{{0, 0, 0}, {128, 25, 25}, {107, 21, 21}, {85, 17, 17}, {64, 12, 12}, {42, 8, 8}, {21, 4, 4}, {0, 0, 0}}}},
        {"0.6 rounds up", {{{0.6f, 0.6f}, {0.6f, 0.6f}, {0.6f, 0.6f}}}, Flat({1, 1, 1})},
        {"0.4 rounds down", {{{0.4f, 0.4f}, {0.4f, 0.4f}, {0.4f, 0.4f}}}, Flat({0, 0, 0})},
        {"negative values are black", {{{-5, -5}, {-80, -80}, {-1, -1}}}, Flat({0, 0, 0})},
        {"far beyond the byte scale clamps like 200 and 0",
         {{{1e30f, 0}, {1e30f, 0}, {1e30f, 0}}},
         {{{0, 0, 0}, {218, 218, 218}, {182, 182, 182}, {145, 145, 145}, {109, 109, 109}, {72, 72, 72},
           {36, 36, 36}, {0, 0, 0}}}},
        {"NaN counts as 0", {{{NaN, NaN}, {NaN, NaN}, {NaN, NaN}}}, Flat({0, 0, 0})},
    };
    u32 nCase = 0;
    for (const Case& c : cases) {
        const u32 j = nCase++ % OVERLAY_BANDS;  // each case on another band
        f32 spectrum[128] = {};
        for (u32 n = OVERLAY_SPECTRUM_BINS; n < 128; n++) spectrum[n] = 250.0f;
        SetBand(spectrum, j, c.bins);
        u8 texels[OVERLAY_TEXTURE_BYTES];
        memset(texels, 0xAB, sizeof texels);
        ASSERT_EQ(BuildOverlayTexels(texels, spectrum), 0u);
        for (u32 row = 0; row < OVERLAY_TEXTURE_HEIGHT; row++)
            for (u32 k = 0; k < OVERLAY_TEXTURE_WIDTH; k++)
                EXPECT_EQ(TexelOf(texels, k, row), row == j ? c.expected[k] : RGB{})
                    << c.pszWhat << ": texel " << k << " of row " << row << " (band " << j << ")";
    }
}

bool Yes(void) { return true; }
bool No(void) { return false; }

std::vector<u8> ReadFrame() {
    std::vector<u8> frame(DEMO_SIZE.nWidth * DEMO_SIZE.nHeight * 3);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, DEMO_SIZE.nWidth, DEMO_SIZE.nHeight, GL_RGB, GL_UNSIGNED_BYTE, frame.data());
    return frame;
}

std::vector<u8> ReadTexture() {
    std::vector<u8> texels(OVERLAY_TEXTURE_BYTES);
    glBindTexture(GL_TEXTURE_2D, OVERLAY_TEXTURE_NAME);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
    return texels;
}

// The window pixel at texel position (k, j) of the overlay quad, in texels from its bottom
// left corner: (k + 0.5, j + 0.5) is the centre of texel k of row j.
std::array<int, 2> TexelPoint(f32 k, f32 j) {
    POINT3 p = WindowPoint(g_IdentityMatrix, {-2.3f + 4.6f * k / (f32)OVERLAY_TEXTURE_WIDTH,
                                              -1.25f + 2.5f * j / (f32)OVERLAY_BANDS, -3.0f});
    return {(int)std::lround(p[0] - 0.5f), (int)std::lround(p[1] - 0.5f)};
}

std::array<int, 2> TexelCentre(u32 k, u32 j) { return TexelPoint(k + 0.5f, j + 0.5f); }

// The demo's window and shared state with the extension loader run, a soundtrack as far as
// the overlay can tell, its texture started, and a silent spectrum.
class Overlay : public GlTest {
  protected:
    void SetUp() override {
        GlTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(glewInit(), (GLenum)GLEW_OK);
        g_OverlayHost = {Yes, g_OverlayHostDefault.pfnHasGl14};
        ASSERT_EQ(OverlayStart(), 0u);
        memset(g_fSpectrum, 0, sizeof g_fSpectrum);
        SetClearColor(0.1f, 0.2f, 0.3f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    void TearDown() override {
        if (SDL_GL_GetCurrentContext()) OverlayStop();
        g_OverlayHost = g_OverlayHostDefault;
        memset(g_fSpectrum, 0, sizeof g_fSpectrum);
        GlTest::TearDown();
    }
    // Something for the overlay to put back: a moved modelview and blending on.
    static void DisturbState() {
        glLoadIdentity();
        glTranslatef(0.5f, 0.25f, -1.0f);
        glEnable(GL_BLEND);
    }
};

GLint BoundTexture() {
    GLint n = -1;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &n);
    return n;
}

// The texture lives from OverlayStart to OverlayStop, and only with a soundtrack; a second
// start or stop changes nothing.
TEST_F(Overlay, TextureLivesFromStartToStopWithTheSoundtrack) {
    EXPECT_EQ(BoundTexture(), (GLint)OVERLAY_TEXTURE_NAME) << "bound by the start";
    ASSERT_EQ(DrawOverlay(), 0u);
    glBindTexture(GL_TEXTURE_2D, 0);
    ASSERT_EQ(OverlayStart(), 0u);
    EXPECT_EQ(BoundTexture(), 0) << "started already";
    ASSERT_EQ(OverlayStop(), 0u);
    EXPECT_FALSE(glIsTexture(OVERLAY_TEXTURE_NAME));
    ASSERT_EQ(OverlayStop(), 0u);

    // Without a soundtrack the start binds nothing, so the stop deletes nothing, not even a
    // texture of that name made otherwise.
    g_OverlayHost = {No, Yes};
    ASSERT_EQ(OverlayStart(), 0u);
    EXPECT_EQ(BoundTexture(), 0);
    glBindTexture(GL_TEXTURE_2D, OVERLAY_TEXTURE_NAME);
    const std::vector<u8> image(OVERLAY_TEXTURE_BYTES, 7);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, OVERLAY_TEXTURE_WIDTH, OVERLAY_TEXTURE_HEIGHT, 0, GL_RGB, GL_UNSIGNED_BYTE,
                 image.data());
    ASSERT_EQ(OverlayStop(), 0u);
    EXPECT_TRUE(glIsTexture(OVERLAY_TEXTURE_NAME));
    glDeleteTextures(1, std::array<GLuint, 1>{OVERLAY_TEXTURE_NAME}.data());
}

TEST_F(Overlay, SilentSpectrumUploadsABlackTextureAndLeavesTheFrameUnchanged) {
    std::vector<u8> before = ReadFrame();
    ASSERT_EQ(DrawOverlay(), 0u);
    EXPECT_EQ(ReadTexture(), std::vector<u8>(OVERLAY_TEXTURE_BYTES, 0));
    EXPECT_TRUE(ReadFrame() == before);
}

TEST_F(Overlay, BandsAreAddedToTheFrameAndTheStateIsLeftAsTheScenesExpect) {
    SetBand(g_fSpectrum, 2, {{{200, 200}, {100, 100}, {50, 50}}});  // flat (200, 126, 89)
    SetBand(g_fSpectrum, 6, {{{200, 0}, {200, 0}, {200, 0}}});      // 218 falling to 36
    const std::array<int, 3> clear = ReadPixel(0, 0);
    DisturbState();
    ASSERT_EQ(DrawOverlay(), 0u);

    std::vector<u8> texels = ReadTexture();
    for (u32 k = 1; k <= 6; k++) EXPECT_EQ(TexelOf(texels.data(), k, 2), (RGB{200, 126, 89})) << "texel " << k;
    EXPECT_EQ(TexelOf(texels.data(), 1, 6), (RGB{218, 218, 218}));
    EXPECT_EQ(TexelOf(texels.data(), 6, 6), (RGB{36, 36, 36}));
    for (u32 j : {2u, 6u}) {
        EXPECT_EQ(TexelOf(texels.data(), 0, j), RGB{});
        EXPECT_EQ(TexelOf(texels.data(), 7, j), RGB{});
    }

    // The frame gets the texel added to what was there, clamped at 255; half-way between two
    // texel centres, the mean of the two (linear filtering).
    struct Probe {
        f32 k, j;
        RGB texel;
    } probes[] = {{3.5f, 2.5f, {200, 126, 89}}, {1.5f, 6.5f, {218, 218, 218}}, {6.5f, 6.5f, {36, 36, 36}},
                  {3.5f, 4.5f, {0, 0, 0}}, {2.0f, 6.5f, {200, 200, 200}}};
    for (const Probe& p : probes) {
        std::array<int, 2> xy = TexelPoint(p.k, p.j);
        std::array<int, 3> pixel = ReadPixel(xy[0], xy[1]);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(pixel[i], std::min(255, clear[i] + p.texel[i]), 3)
                << "texel " << p.k << " of row " << p.j << " at (" << xy[0] << ", " << xy[1] << "), channel " << i;
    }

    EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    std::array<f32, 16> modelview = CurrentModelview();
    for (int i = 0; i < 16; i++) EXPECT_EQ(modelview[i], g_IdentityMatrix[i]) << "modelview element " << i;
}

TEST_F(Overlay, QuadCoversTheWholeView) {
    for (u32 j = 0; j < OVERLAY_BANDS; j++) SetBand(g_fSpectrum, j, {{{100, 100}, {100, 100}, {100, 100}}});
    SetClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ASSERT_EQ(DrawOverlay(), 0u);
    // The corners lie where the bands fade into their black ends, but all of them get some.
    const int w = DEMO_SIZE.nWidth - 1, h = DEMO_SIZE.nHeight - 1;
    for (std::array<int, 2> xy : {std::array<int, 2>{0, 0}, {w, 0}, {0, h}, {w, h}}) {
        std::array<int, 3> pixel = ReadPixel(xy[0], xy[1]);
        EXPECT_GT(pixel[0], 0) << "(" << xy[0] << ", " << xy[1] << ")";
        EXPECT_EQ(pixel[0], pixel[1]);
        EXPECT_EQ(pixel[0], pixel[2]);
    }
    EXPECT_NEAR(ReadPixel(w / 2, h / 2)[0], 100, 1);
}

TEST_F(Overlay, DrawsNothingWithoutTheSoundtrackOrWithoutOpenGl14) {
    struct Case {
        const char* pszWhat;
        OVERLAY_HOST host;
    } cases[] = {
        {"no soundtrack", {No, Yes}},
        {"no OpenGL 1.4", {Yes, No}},
    };
    for (const Case& c : cases) {
        for (u32 j = 0; j < OVERLAY_BANDS; j++) SetBand(g_fSpectrum, j, {{{100, 100}, {100, 100}, {100, 100}}});
        const std::vector<u8> image(OVERLAY_TEXTURE_BYTES, 7);
        glBindTexture(GL_TEXTURE_2D, OVERLAY_TEXTURE_NAME);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, OVERLAY_TEXTURE_WIDTH, OVERLAY_TEXTURE_HEIGHT, 0, GL_RGB,
                     GL_UNSIGNED_BYTE, image.data());
        DisturbState();
        const std::array<f32, 16> modelview = CurrentModelview();
        const std::vector<u8> before = ReadFrame();
        g_OverlayHost = c.host;

        ASSERT_EQ(DrawOverlay(), 0u);
        EXPECT_TRUE(ReadFrame() == before) << c.pszWhat;
        EXPECT_EQ(ReadTexture(), image) << c.pszWhat;
        EXPECT_EQ(CurrentModelview(), modelview) << c.pszWhat;
        EXPECT_TRUE(glIsEnabled(GL_BLEND)) << c.pszWhat;
    }
}

// By default the overlay draws while the spectrum analysis runs, as it does while the music plays.
TEST_F(Overlay, DefaultSoundtrackTestFollowsTheMusicImage) {
    g_OverlayHost = g_OverlayHostDefault;
    SetBand(g_fSpectrum, 5, {{{100, 100}, {100, 100}, {100, 100}}});
    const std::array<int, 2> xy = TexelCentre(3, 5);
    const std::array<int, 3> clear = ReadPixel(xy[0], xy[1]);

    ASSERT_EQ(g_pMusicData, nullptr);
    DrawOverlay();
    EXPECT_EQ(ReadPixel(xy[0], xy[1]), clear) << "no soundtrack image: nothing drawn";

    u8 image = 0;
    g_pMusicData = &image;  // a soundtrack is loaded
    DrawOverlay();
    g_pMusicData = nullptr;
    EXPECT_NEAR(ReadPixel(xy[0], xy[1])[0], clear[0] + 100, 3);
}

}  // namespace
