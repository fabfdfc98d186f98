#include <gtest/gtest.h>

#include <GL/gl.h>
#include <cmath>

#include "app/scenes.h"
#include "support/sceneframe.h"

namespace {

const u32 CUBE_CHAIN_START = 8900;  // about where the cube scene starts in the demo
const RGB CUBE_BACKGROUND = {51, 77, 26};
const RGB PIECES_BACKGROUND = {77, 26, 51};

class SceneCubeTest : public SceneTest {};

TEST_F(SceneCubeTest, SlidesInFromTheRightAndStandsCentredWithItsShadowBehind) {
    Start(SceneCube, CUBE_CHAIN_START);
    FRAME start = ReadFrame();
    EXPECT_TRUE(start.At(0, 0).Near(CUBE_BACKGROUND)) << start.At(0, 0);
    EXPECT_TRUE(start.At(start.nWidth - 1, start.nHeight - 1).Near(CUBE_BACKGROUND)) << start.At(start.nWidth - 1, start.nHeight - 1);
    EXPECT_EQ(start.CountLit(), 0) << "the cube starts outside the view on the right";

    PassAt(850);
    FRAME halfway = ReadFrame();
    auto box = halfway.LitBox();
    EXPECT_GT(box[0], 512) << "half way in, the cube is right of the centre";
    EXPECT_EQ(box[2], halfway.nWidth) << "and still cut by the right edge";

    PassAt(1700);
    FRAME centred = ReadFrame();
    box = centred.LitBox();
    EXPECT_NEAR((box[0] + box[2]) / 2.0, 512, 40) << "centred after 1700 ms";
    EXPECT_NEAR((box[1] + box[3]) / 2.0, 384, 60);
    EXPECT_TRUE(centred.IsLit(512, 384));
    EXPECT_GT(centred.CountShadow(), 2000) << "its shadow on the back plane, in the darkened clear colour";
    EXPECT_EQ(SceneBlocks(), 1u) << "only the sharp cube outlives its frame";
}

TEST_F(SceneCubeTest, ZoomsFrom3000MsAndRestoresTheProjectionForWhatFollows) {
    f32 entryProjection[16], projection[16];
    glGetFloatv(GL_PROJECTION_MATRIX, entryProjection);
    Start(SceneCube, CUBE_CHAIN_START);
    PassAt(2999);
    auto wide = ReadFrame().LitRow(384);
    PassAt(3000);
    auto zoomed = ReadFrame().LitRow(384);
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    for (int i = 0; i < 16; i++) EXPECT_EQ(projection[i], entryProjection[i]) << i;

    // 45 degrees down to 29: the cube, turned by a fiftieth of a degree in between, grows about
    // the centre of the view by the ratio of the tangents of the half angles.
    const f64 fRatio = std::tan(22.5 * M_PI / 180) / std::tan(14.5 * M_PI / 180);
    ASSERT_GT(wide[1], wide[0]);
    EXPECT_NEAR((f64)(zoomed[1] - zoomed[0]) / (wide[1] - wide[0]), fRatio, 0.02);
    EXPECT_NEAR((zoomed[0] - 512.0) / (wide[0] - 512.0), fRatio, 0.02);
}

TEST_F(SceneCubeTest, HandsOverAt14000MsAndDrawsTheSlicedCubeInTheSamePass) {
    Start(SceneCube, CUBE_CHAIN_START);
    PassAt(13999);
    FRAME last = ReadFrame();
    EXPECT_EQ(g_pfnScene, SceneCube);
    EXPECT_TRUE(last.At(0, 0).Near(CUBE_BACKGROUND)) << last.At(0, 0);
    EXPECT_EQ(last.CountLit(), 0) << "slid out to the left";

    PassAt(14000);
    FRAME next = ReadFrame();
    EXPECT_EQ(g_pfnScene, SceneCubePieces);
    EXPECT_TRUE(next.At(0, 0).Near(PIECES_BACKGROUND)) << next.At(0, 0);
    EXPECT_TRUE(next.IsLit(512, 384)) << "the sliced cube's first frame";
    EXPECT_EQ(SceneBlocks(), 1u) << "the bevelled cube's block is gone, the sliced cube's is kept";

    // The sliced cube's clock starts in the hand-over pass.
    FollowHandOver(CUBE_CHAIN_START + 14000);
    PassAt(16000);
    EXPECT_EQ(g_pfnScene, SceneCubePieces);
    PassAt(16001);
    EXPECT_EQ(g_pfnScene, SceneShapes);
}

TEST_F(SceneCubeTest, RefusedAllocationsSkipThatFramesCubeAndLeakNothing) {
    // The first frame's cube is built again in the next frame; the scene's clock is kept.
    FailingHeap::Install(1);
    Start(SceneCube, CUBE_CHAIN_START);
    FailingHeap::Remove();
    EXPECT_EQ(SceneBlocks(), 0u);
    PassAt(1700);
    EXPECT_TRUE(ReadFrame().IsLit(512, 384));
    EXPECT_EQ(SceneBlocks(), 1u);

    // Sharp, one bevel, two bevels, two bevels under the zoom.
    const u32 nSharp = SweepPass(2000, 1, true);
    const u32 nOneBevel = SweepPass(5000, 1, true);
    const u32 nTwoBevels = SweepPass(9000, 1, true);
    SweepPass(12000, 1, true);
    EXPECT_LT(nSharp, nOneBevel) << "no bevel before 3500 ms";
    EXPECT_LT(nOneBevel, nTwoBevels);
}

}  // namespace
