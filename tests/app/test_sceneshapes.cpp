#include <gtest/gtest.h>

#include <GL/gl.h>

#include "app/captions.h"
#include "app/entry.h"
#include "app/scenes.h"
#include "support/sceneframe.h"

namespace {

const u32 SHAPES_CHAIN_START = 38900;  // about where the star scene starts in the demo
const RGB SHAPES_BACKGROUND = {26, 128, 77};

// The first caption stays in a band at the bottom of the view (below row 200) while its
// blocks fly in; the prism stands in the middle.
const int CAPTION_BAND_TOP = 200;
const int W = DEMO_WINDOW_SIZE.nWidth, H = DEMO_WINDOW_SIZE.nHeight;

bool HasCells(const GFXIMAGE* pImage) {
    for (int y = 0; y < pImage->nHeight; y++)
        for (int x = 0; x < pImage->nWidth; x++)
            if (ImageCell(pImage, x, y)) return true;
    return false;
}

class SceneShapesTest : public SceneTest {};

TEST_F(SceneShapesTest, TheFirstStarIsWipedInFromTheTopFrom500Ms) {
    Start(SceneShapes, SHAPES_CHAIN_START);
    EXPECT_EQ(SceneBlocks(), 2u) << "the first caption: its record and its block";
    for (u32 e : {499u, 500u}) {
        PassAt(e);
        const FRAME frame = ReadFrame();
        EXPECT_TRUE(frame.At(0, H - 1).Near(SHAPES_BACKGROUND)) << "e " << e << ": " << frame.At(0, H - 1);
        EXPECT_EQ(frame.CountLit(0, CAPTION_BAND_TOP, W, H), 0) << "e " << e << ": nothing of the prism yet";
        if (HasCells(&g_ShapesWord1)) {
            EXPECT_GT(frame.CountLit(0, 0, W, CAPTION_BAND_TOP), 0) << "e " << e << ": the first caption";
        }
    }

    // At 1500 ms the plane stands at y = 4/3: only the top of the star shows, above the
    // middle of the view; at 2500 ms, at y = -4/3, the middle shows too.
    PassAt(1500);
    FRAME top = ReadFrame();
    EXPECT_EQ(top.CountLit(0, CAPTION_BAND_TOP, W, 500), 0);
    EXPECT_GT(top.CountLit(0, 500, W, H), 10000);
    EXPECT_GT(top.CountShadow(), 5000) << "the shadow on the back plane, in the darkened clear colour";
    PassAt(2500);
    EXPECT_TRUE(ReadFrame().IsLit(512, 384));
}

TEST_F(SceneShapesTest, TheFirstStarIsWipedOutFromTheTopFrom9500Ms) {
    Start(SceneShapes, SHAPES_CHAIN_START);
    PassAt(9500);  // the plane at y = 4 keeps everything below it
    const FRAME whole = ReadFrame();
    EXPECT_GT(whole.CountLit(0, 400, W, H), 10000);
    EXPECT_GT(whole.CountLit(0, 0, W, 368), 10000);
    PassAt(11000);  // the plane at y = 0: no caption lives now, only the lower half shows
    const FRAME lower = ReadFrame();
    EXPECT_EQ(lower.CountLit(0, 386, W, H), 0);
    EXPECT_GT(lower.CountLit(0, 0, W, 382), 10000);
    PassAt(12499);
    EXPECT_EQ(ReadFrame().CountLit(), 0) << "wiped out";
}

TEST_F(SceneShapesTest, MakesTheSecondCaptionAt12500MsAndHandsOverInThePassAfter25000Ms) {
    Start(SceneShapes, SHAPES_CHAIN_START);
    f32 ambient[4];
    glGetMaterialfv(GL_FRONT, GL_AMBIENT, ambient);
    EXPECT_EQ(ambient[0], 1.0f);
    EXPECT_EQ(ambient[1], 0.9f);
    EXPECT_EQ(ambient[2], 0.8f);

    PassAt(12499);
    EXPECT_EQ(SceneBlocks(), 2u);
    PassAt(12500);
    EXPECT_EQ(SceneBlocks(), 4u) << "both captions";
    PassAt(14500);  // the second star, cut at y = -4/3
    EXPECT_TRUE(ReadFrame().IsLit(512, 384));
    PassAt(24500);
    EXPECT_EQ(ReadFrame().CountLit(0, 0, W, H), 0) << "between the acts: no prism, both captions over";

    PassAt(25000);
    EXPECT_EQ(g_pfnScene, SceneShapes);
    PassAt(25001);
    const FRAME last = ReadFrame();
    EXPECT_EQ(g_pfnScene, SceneEnd);
    EXPECT_TRUE(last.At(0, 0).Near(SHAPES_BACKGROUND)) << "the closing scene starts in the next pass";
    EXPECT_EQ(SceneBlocks(), 0u) << "both captions released, the closing caption not made yet";
    glGetMaterialfv(GL_FRONT, GL_AMBIENT, ambient);
    EXPECT_EQ(ambient[1], 0.9f) << "the material stays for the scene after";
}

TEST_F(SceneShapesTest, RefusedAllocationsSkipThatFramesPrismOrCaptionAndLeakNothing) {
    // Without its first caption (made only in the first frame) the scene goes on.
    FailingHeap::Install(1);
    Start(SceneShapes, SHAPES_CHAIN_START);
    FailingHeap::Remove();
    EXPECT_EQ(SceneBlocks(), 0u);
    PassAt(2500);
    EXPECT_TRUE(ReadFrame().IsLit(512, 384));
    EXPECT_EQ(SceneBlocks(), 0u);
    g_pfnScene(true);

    // Wiped, bevelled, wiped out.
    Start(SceneShapes, SHAPES_CHAIN_START);
    for (u32 e : {2000u, 5000u, 10000u}) EXPECT_GT(SweepPass(e, 2, true), 0u) << "e " << e;
    g_pfnScene(true);

    // The pass at 12500 ms makes the second caption and cuts the second star: a refusal in
    // the caption leaves it to the next pass, one in the prism only skips this frame's prism.
    Start(SceneShapes, SHAPES_CHAIN_START);
    PassAt(12500);
    g_pfnScene(true);
    EXPECT_EQ(SceneBlocks(), 0u);
    for (u32 k = 1;; k++) {
        Start(SceneShapes, SHAPES_CHAIN_START);
        FailingHeap::Install(k);
        PassAt(12500);
        const bool bRefused = FailingHeap::nRequests >= k;
        FailingHeap::Remove();
        const u32 nBlocks = SceneBlocks();
        EXPECT_TRUE(nBlocks == 2u || nBlocks == 4u) << "request " << k << ": " << nBlocks << " blocks";
        PassAt(12550);
        EXPECT_EQ(SceneBlocks(), 4u) << "request " << k;
        g_pfnScene(true);
        EXPECT_EQ(SceneBlocks(), 0u) << "request " << k;
        if (!bRefused) break;
    }
}

}  // namespace
