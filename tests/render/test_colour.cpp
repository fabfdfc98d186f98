#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "osal/memory.h"
#include "render/colour.h"
#include "support/hostfake.h"

namespace {

u32 Rgb(u32 r, u32 g, u32 b) { return r | g << 8 | b << 16; }
u32 Hsv(u32 h, u32 s, u32 v) { return h | s << 16 | v << 24; }
u32 HueOf(u32 hsv) { return hsv & 0xFFFF; }
u32 SatOf(u32 hsv) { return (hsv >> 16) & 0xFF; }
u32 ValOf(u32 hsv) { return hsv >> 24; }

class Colour : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(MemInit(), 0u);
        ASSERT_EQ(GfxTablesInit(), 0u);
    }
    static u32 Mul(u32 a, u32 b) { return g_pMulTable[a * 256 + b]; }
    static u32 Div(u32 a, u32 b) { return g_pDivTable[a * 256 + b]; }
};

TEST_F(Colour, TablesHoldTheirBlocksAndEntries) {
    EXPECT_STREQ(MemBlockName(g_pHueTable), "color/CreateHueTable");
    EXPECT_GE(MemBlockSize(g_pHueTable), 2560u);
    EXPECT_STREQ(MemBlockName(g_pMulTable), "GFXLUT Table");
    EXPECT_STREQ(MemBlockName(g_pDivTable), "GFXLUT Table");

    // The seven runs of the hue table, at both ends of each.
    const std::array<std::array<u32, 2>, 14> hue = {{{0, 0}, {511, 0}, {512, 0}, {767, 255}, {768, 255},
                                                     {1279, 255}, {1280, 255}, {1535, 0}, {1536, 0},
                                                     {2047, 0}, {2048, 0}, {2303, 255}, {2304, 255},
                                                     {2559, 255}}};
    for (auto [nIndex, nValue] : hue) EXPECT_EQ(g_pHueTable[nIndex], nValue) << "hue table byte " << nIndex;
    EXPECT_EQ(g_pHueTable[512 + 100], 100);
    EXPECT_EQ(g_pHueTable[1280 + 100], 155);

    for (u32 b = 0; b < 256; b++) ASSERT_EQ(Mul(255, b), b);
    EXPECT_EQ(Mul(128, 128), 64u);
    EXPECT_EQ(Mul(0, 255), 0u);
    EXPECT_EQ(Div(1, 255), 1u);
    EXPECT_EQ(Div(200, 100), 255u);  // clamped from 510
    EXPECT_EQ(Div(100, 200), 127u);
    EXPECT_EQ(Div(0, 0), 0u);
    for (u32 a = 1; a < 256; a++) ASSERT_EQ(Div(a, 0), 255u);
}

TEST_F(Colour, HsvToRgbFollowsTheColourWheel) {
    struct Case {
        u32 h, s, v;
        std::array<u8, 3> rgb;
    } cases[] = {
        {0, 255, 255, {255, 0, 0}},     {256, 255, 255, {255, 255, 0}}, {512, 255, 255, {0, 255, 0}},
        {768, 255, 255, {0, 255, 255}}, {1024, 255, 255, {0, 0, 255}},  {1280, 255, 255, {255, 0, 255}},
        {128, 255, 255, {255, 128, 0}}, {1024, 170, 51, {17, 17, 51}},  {0, 0, 77, {77, 77, 77}},
        {700, 0, 200, {200, 200, 200}}, {1535, 0, 9, {9, 9, 9}},
        {1536 + 256, 255, 255, {255, 255, 0}},  // hues wrap around the wheel
    };
    for (const Case& c : cases) {
        std::array<u8, 3> rgb = {1, 2, 3};
        EXPECT_EQ(HsvToRgb(rgb.data(), Hsv(c.h, c.s, c.v)), 0u);
        EXPECT_EQ(rgb, c.rgb) << "hue " << c.h << " s " << c.s << " v " << c.v;
    }
}

TEST_F(Colour, RgbToHsvFindsHueSaturationAndValue) {
    struct Case {
        u32 r, g, b;
        u32 h, s, v;
    } cases[] = {
        {255, 0, 0, 0, 255, 255},    {0, 255, 0, 512, 255, 255},    {0, 0, 255, 1024, 255, 255},
        // Where two channels tie as largest, the tie-break puts the hue one step into the
        // neighbouring sector: yellow is 257, cyan 769.
        {255, 255, 0, 257, 255, 255}, {0, 255, 255, 769, 255, 255},
        {255, 0, 255, 1279, 255, 255},  // blue counts as the largest when it equals red
        {0, 0, 0, 1024, 255, 0},        // black is not grey here: full saturation, hue 1024
        {0, 0, 77, 1024, 255, 77},      {255, 128, 0, 128, 255, 255},
    };
    for (const Case& c : cases) {
        u32 hsv = 0xFFFFFFFF;
        EXPECT_EQ(RgbToHsv(&hsv, Rgb(c.r, c.g, c.b)), 0u);
        EXPECT_EQ(HueOf(hsv), c.h) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(SatOf(hsv), c.s) << c.r << "," << c.g << "," << c.b;
        EXPECT_EQ(ValOf(hsv), c.v) << c.r << "," << c.g << "," << c.b;
    }

    // Grey has no hue: saturation 0 and the value are written, the hue field is left alone.
    for (u32 v : {255u, 170u, 1u}) {
        u32 hsv = 0xFFFFABCD;
        RgbToHsv(&hsv, Rgb(v, v, v) | 0x7F000000);  // bits 24-31 of the input are ignored
        EXPECT_EQ(hsv, Hsv(0xABCD, 0, v));
    }
}

// Over every RGB colour, back and forth through HSV: the largest and the smallest channel
// values come back exactly (they are V and V - chroma); the middle channel passes through
// three truncating table steps (its ratio to the largest, its place in the sector, and the
// scaling by the chroma), each losing less than one unit, so every channel comes back
// within 3, and 3 is reached.
TEST_F(Colour, RoundTripOverAllColoursStaysWithinTheTableRounding) {
    const int BOUND = 3;
    int nWorst = 0;
    u32 nWorstColour = 0, nExtremesChanged = 0;
    for (u32 nRgb = 0; nRgb < (1u << 24); nRgb++) {
        u32 hsv = 0;
        RgbToHsv(&hsv, nRgb);
        u8 out[3];
        HsvToRgb(out, hsv);
        const int in[3] = {(int)(nRgb & 0xFF), (int)((nRgb >> 8) & 0xFF), (int)(nRgb >> 16)};
        if (std::max({in[0], in[1], in[2]}) != std::max({out[0], out[1], out[2]}) ||
            std::min({in[0], in[1], in[2]}) != std::min({out[0], out[1], out[2]}))
            nExtremesChanged++;
        for (int i = 0; i < 3; i++)
            if (abs(out[i] - in[i]) > nWorst) nWorst = abs(out[i] - in[i]), nWorstColour = nRgb;
    }
    EXPECT_EQ(nExtremesChanged, 0u) << "colours whose largest or smallest value changed";
    EXPECT_EQ(nWorst, BOUND) << "worst colour " << std::hex << nWorstColour;
}

TEST_F(Colour, TablesAreReferenceCounted) {
    GfxTablesFree();  // start with no users
    struct Lut {
        u8* (*pfnAcquire)(void);
        u32 (*pfnRelease)(void);
    } luts[] = {{GfxLutMulAcquire, GfxLutMulRelease}, {GfxLutDivAcquire, GfxLutDivRelease}};
    for (const Lut& lut : luts) {
        u32 nLive = LiveBlocks();
        u8* p = lut.pfnAcquire();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(lut.pfnAcquire(), p) << "a second user shares the table";
        EXPECT_EQ(LiveBlocks(), nLive + 1);
        EXPECT_EQ(lut.pfnRelease(), 0u);
        EXPECT_STREQ(MemBlockName(p), "GFXLUT Table") << "one user left: the table stays";
        EXPECT_EQ(lut.pfnRelease(), 0u);
        EXPECT_EQ(LiveBlocks(), nLive) << "the last release frees it";
        EXPECT_EQ(lut.pfnRelease(), 1u) << "no users left";
    }
}

TEST_F(Colour, AFailedAcquireLeavesTheCountAndTheNextOneWorks) {
    GfxTablesFree();
    HostGuard guard;
    u32 nLive = LiveBlocks();
    FailingHeap::Install(1, true);
    EXPECT_EQ(GfxLutMulAcquire(), nullptr);
    FailingHeap::Remove();
    EXPECT_EQ(GfxLutMulRelease(), 1u) << "the failed acquire left no user behind";
    u8* p = GfxLutMulAcquire();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[200 * 256 + 100], 200 * 100 / 255);
    EXPECT_EQ(GfxLutMulRelease(), 0u);
    EXPECT_EQ(LiveBlocks(), nLive);
}

TEST_F(Colour, TheCountStopsAt255Users) {
    GfxTablesFree();
    u8* p = GfxLutDivAcquire();
    for (int i = 1; i < 255; i++) ASSERT_EQ(GfxLutDivAcquire(), p);
    EXPECT_EQ(GfxLutDivAcquire(), nullptr) << "a 256th user would wrap the u8 count";
    for (int i = 0; i < 254; i++) ASSERT_EQ(GfxLutDivRelease(), 0u);
    EXPECT_STREQ(MemBlockName(p), "GFXLUT Table");
    EXPECT_EQ(GfxLutDivRelease(), 0u);
    EXPECT_EQ(GfxLutDivRelease(), 1u);
}

TEST_F(Colour, InitFailsCleanlyWhenAnyTableCannotBeHad) {
    GfxTablesFree();
    HostGuard guard;
    u32 nRequests = SweepAllocationFailures([] { return GfxTablesInit(); }, [] { GfxTablesFree(); });
    EXPECT_EQ(nRequests, 3u);
    EXPECT_EQ(g_pHueTable, nullptr);
    EXPECT_EQ(GfxTablesInit(), 0u) << "built again after a failure";
    EXPECT_EQ(GfxTablesInit(), 0u);
    EXPECT_NE(g_pHueTable, nullptr);
}

}  // namespace
