// The shader layer draws what fixed-function GL draws: frames of every scene at several times,
// with the overlay on top, drawn through both in the demo's window and compared pixel by pixel;
// faults injected into the layer must fail that comparison.
#include "render/gl.h"  // before scenedriver.h: GLEW's header must come before <GL/gl.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/scenes.h"
#include "audio/analysis.h"
#include "render/overlay.h"
#include "scenedriver.h"

namespace {

struct SHOT {
    SCENE_PROC pfnScene;
    u32 nChainStart;  // where the scene starts in the demo (ms), for the lights
    std::vector<u32> times;  // scene times of the frames compared
};

// Captions (intro, end, the shapes' words), the cube flat, bevelled once and twice, slices
// turning and falling, stars wiped in and bevelled.
const std::vector<SHOT> ALL_SHOTS = {
    {SceneIntro, 0, {1500, 3000, 6000}},
    {SceneCube, 8900, {1000, 5000, 9000}},
    {SceneCubePieces, 22900, {2000, 6000, 15200}},
    {SceneShapes, 38900, {2000, 6000, 13500, 17000}},
    {SceneEnd, 63900, {1500, 4000, 7000}},
};

// How far a layer frame is from its fixed-function frame.
struct DIFFERENCE {
    f64 fWithin2;     // share of pixels with every channel within 2
    int nFarInside;   // pixels off by more than 2 that are not at an edge of the fixed frame
    int nMax;         // the largest channel difference
};

// A pixel at an edge: some channel of the fixed frame changes by more than 24 towards a
// neighbour (a silhouette or a crease, where a half-pixel shift of rasterisation shows).
bool AtEdge(const FRAME& f, int x, int y) {
    const RGB c = f.At(x, y);
    for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++) {
            const int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= f.nWidth || ny >= f.nHeight) continue;
            const RGB n = f.At(nx, ny);
            if (std::abs(n.r - c.r) > 24 || std::abs(n.g - c.g) > 24 || std::abs(n.b - c.b) > 24) return true;
        }
    return false;
}

DIFFERENCE Compare(const FRAME& fixed, const FRAME& layer) {
    DIFFERENCE d = {0, 0, 0};
    int nWithin = 0;
    for (int y = 0; y < fixed.nHeight; y++)
        for (int x = 0; x < fixed.nWidth; x++) {
            const RGB a = fixed.At(x, y), b = layer.At(x, y);
            const int m = std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
            d.nMax = std::max(d.nMax, m);
            if (m <= 2) nWithin++;
            else if (!AtEdge(fixed, x, y)) d.nFarInside++;
        }
    d.fWithin2 = (f64)nWithin / ((f64)fixed.nWidth * fixed.nHeight);
    return d;
}

// The measure of a match: at least 99.5% of pixels within 2 per channel, and no pixel off by
// more than 2 away from an edge.
bool Matches(const DIFFERENCE& d) { return d.fWithin2 >= 0.995 && d.nFarInside == 0; }

class GlShadersTest : public SceneTest {
  protected:
    void SetUp() override {
        SceneTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(glewInit(), (GLenum)GLEW_OK);
        // The overlay draws as with the soundtrack playing, over a spectrum with colour in it.
        g_OverlayHost.pfnSoundtrackLoaded = [] { return true; };
        for (u32 i = 0; i < 64; i++) g_fSpectrum[i] = (f32)((i * 37) % 160);
    }
    void TearDown() override {
        if (g_pfnScene) g_pfnScene(true);
        g_pfnScene = nullptr;
        GlBackendStop();
        GlSetBackend(GL_BACKEND_FIXED);
        g_GlsFault = GLS_FAULT_NONE;
        g_OverlayHost = g_OverlayHostDefault;
        for (f32& f : g_fSpectrum) f = 0;
        SceneTest::TearDown();
    }

    // The frames of shots, in order, drawn through backend from the GL defaults on.
    std::vector<FRAME> Draw(GL_BACKEND backend, const std::vector<SHOT>& shots, GLenum nShadeModel = GL_SMOOTH) {
        GlSetBackend(backend);
        EXPECT_EQ(GlBackendStart(), 0u);
        EXPECT_EQ(g_bGlShaders, backend == GL_BACKEND_SHADERS);
        SetSharedGlState();
        glShadeModel(nShadeModel);
        std::vector<FRAME> frames;
        for (const SHOT& shot : shots) {
            Start(shot.pfnScene, shot.nChainStart);
            for (u32 e : shot.times) {
                PassAt(e);
                DrawOverlay();
                frames.push_back(ReadFrame());
            }
            g_pfnScene(true);
            g_pfnScene = nullptr;
        }
        return frames;
    }
};

TEST_F(GlShadersTest, EveryScenesFramesMatchFixedFunctionGl) {
    const std::vector<FRAME> fixed = Draw(GL_BACKEND_FIXED, ALL_SHOTS);
    const std::vector<FRAME> layer = Draw(GL_BACKEND_SHADERS, ALL_SHOTS);
    ASSERT_EQ(fixed.size(), layer.size());
    size_t k = 0;
    f64 fWorst = 1;
    for (const SHOT& shot : ALL_SHOTS)
        for (u32 e : shot.times) {
            const DIFFERENCE d = Compare(fixed[k], layer[k]);
            fWorst = std::min(fWorst, d.fWithin2);
            EXPECT_GT(fixed[k].CountLit(), 0) << "frame " << k << " shows something";
            EXPECT_TRUE(Matches(d)) << "scene " << k << " at " << e << " ms: " << 100 * d.fWithin2
                                    << "% within 2, " << d.nFarInside << " off away from edges, max " << d.nMax;
            std::printf("frame %2zu (chain %5u + %5u ms): %.4f%% within 2, %d off away from edges, max %d\n", k,
                        shot.nChainStart, e, 100 * d.fWithin2, d.nFarInside, d.nMax);
            k++;
        }
    std::printf("worst frame: %.4f%% of pixels within 2 per channel\n", 100 * fWorst);
}

TEST_F(GlShadersTest, FlatShadingMatchesFixedFunctionGl) {
    // The bevelled cube, whose rounded edges show every triangle when shaded flat.
    const std::vector<SHOT> shots = {{SceneCube, 8900, {9000}}};
    const FRAME smooth = Draw(GL_BACKEND_FIXED, shots)[0];
    const FRAME fixed = Draw(GL_BACKEND_FIXED, shots, GL_FLAT)[0];
    const FRAME layer = Draw(GL_BACKEND_SHADERS, shots, GL_FLAT)[0];
    EXPECT_FALSE(Matches(Compare(smooth, fixed))) << "flat shading shows in this frame";
    const DIFFERENCE d = Compare(fixed, layer);
    EXPECT_TRUE(Matches(d)) << 100 * d.fWithin2 << "% within 2, " << d.nFarInside << " off away from edges, max "
                            << d.nMax;
}

TEST_F(GlShadersTest, InjectedFaultsFailTheComparison) {
    // A caption of blocks scaled by their cells' levels, and the slices coloured by material.
    const std::vector<SHOT> shots = {{SceneIntro, 0, {3000}}, {SceneCubePieces, 22900, {6000}}};
    const std::vector<FRAME> fixed = Draw(GL_BACKEND_FIXED, shots);
    const struct {
        GLS_FAULT fault;
        const char* pszName;
    } FAULTS[] = {
        {GLS_FAULT_NONE, "none"},
        {GLS_FAULT_LIGHT_AT_DRAW, "light positions transformed at draw time"},
        {GLS_FAULT_POSITIONAL_AS_DIRECTION, "the point light lit as a directional one"},
        {GLS_FAULT_MATRIX_ORDER, "transforms multiplied on the wrong side"},
        {GLS_FAULT_NO_MATERIAL, "materials ignored"},
        {GLS_FAULT_RENORMALISE, "normals renormalised"},
    };
    for (const auto& f : FAULTS) {
        g_GlsFault = f.fault;
        const std::vector<FRAME> layer = Draw(GL_BACKEND_SHADERS, shots);
        g_GlsFault = GLS_FAULT_NONE;
        GlBackendStop();
        bool bAllMatch = true;
        std::string figures;
        for (size_t k = 0; k < fixed.size(); k++) {
            const DIFFERENCE d = Compare(fixed[k], layer[k]);
            bAllMatch = bAllMatch && Matches(d);
            char sz[96];
            std::snprintf(sz, sizeof sz, " [%.3f%%, %d, max %d]", 100 * d.fWithin2, d.nFarInside, d.nMax);
            figures += sz;
        }
        std::printf("fault %-42s:%s\n", f.pszName, figures.c_str());
        EXPECT_EQ(bAllMatch, f.fault == GLS_FAULT_NONE) << f.pszName << figures;
    }
}

}  // namespace
