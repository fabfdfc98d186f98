#include <gtest/gtest.h>

#include <GL/gl.h>

#include "app/entry.h"
#include "app/scenegeometry.h"
#include "app/scenes.h"
#include "support/sceneframe.h"

namespace {

const u32 PIECES_CHAIN_START = 22900;  // about where the sliced cube scene starts in the demo
const RGB PIECES_BACKGROUND = {77, 26, 51};
const RGB SHAPES_BACKGROUND = {26, 128, 77};

// The slices are told apart by their ambient colours under the entry's lights: a cyan end
// keeps red at most LIGHT1's diffuse share (0.4) and green at least 0.8; a white ring has red
// of at least 0.7 from the ambient terms alone; the black band has green of at most 0.48.
struct SLICE_COUNTS {
    int nCyan = 0, nWhite = 0, nBlack = 0, nOther = 0;
};

SLICE_COUNTS CountSlices(const FRAME& frame) {
    SLICE_COUNTS n;
    for (int y = 0; y < frame.nHeight; y++)
        for (int x = 0; x < frame.nWidth; x++) {
            if (!frame.IsLit(x, y)) continue;
            const RGB c = frame.At(x, y);
            if (c.r <= 105 && c.g >= 200) n.nCyan++;
            else if (c.r >= 175) n.nWhite++;
            else if (c.g <= 125) n.nBlack++;
            else n.nOther++;
        }
    return n;
}

class SceneCubePiecesTest : public SceneTest {};

TEST_F(SceneCubePiecesTest, CyanEndsWhiteRingsAndABlackBandUntil10000MsThenOnlyTheEnds) {
    Start(SceneCubePieces, PIECES_CHAIN_START);
    struct {
        u32 e;
        bool bInner;  // the rings and the band are drawn
    } cases[] = {{0, true}, {5000, true}, {9999, true}, {10000, false}, {12000, false}};
    for (const auto& c : cases) {
        PassAt(c.e);
        const FRAME frame = ReadFrame();
        EXPECT_TRUE(frame.At(0, 0).Near(PIECES_BACKGROUND)) << "e " << c.e << ": " << frame.At(0, 0);
        EXPECT_TRUE(frame.IsLit(512, 384)) << "e " << c.e;
        const SLICE_COUNTS n = CountSlices(frame);
        EXPECT_GT(n.nCyan, 10000) << "e " << c.e;
        EXPECT_EQ(n.nWhite > 0, c.bInner) << "e " << c.e << ": " << n.nWhite << " white ring pixels";
        EXPECT_EQ(n.nBlack > 0, c.bInner) << "e " << c.e << ": " << n.nBlack << " black band pixels";
        EXPECT_EQ(n.nOther, 0) << "e " << c.e << ": pixels of no slice's colour";
        EXPECT_GT(frame.CountShadow(), 10000) << "e " << c.e << ": the shadow on the back plane";
        EXPECT_EQ(SceneBlocks(), 1u) << "e " << c.e << ": only the sharp cube outlives its frame";
        // The next pass places its lights in whatever frame this one leaves loaded.
        f32 modelview[16];
        glGetFloatv(GL_MODELVIEW_MATRIX, modelview);
        for (int i = 0; i < 16; i++) EXPECT_EQ(modelview[i], g_IdentityMatrix[i]) << "e " << c.e << ", " << i;
    }
}

TEST_F(SceneCubePiecesTest, KeepsTheEntrysFieldOfViewWhenThePlanesStartTurning) {
    f32 entryProjection[16], projection[16];
    glGetFloatv(GL_PROJECTION_MATRIX, entryProjection);
    Start(SceneCubePieces, PIECES_CHAIN_START);
    PassAt(2999);
    auto before = ReadFrame().LitRow(384);
    PassAt(3000);
    auto after = ReadFrame().LitRow(384);
    glGetFloatv(GL_PROJECTION_MATRIX, projection);
    for (int i = 0; i < 16; i++) EXPECT_EQ(projection[i], entryProjection[i]) << i;
    ASSERT_GT(before[1], before[0]);
    EXPECT_NEAR((f64)(after[1] - after[0]) / (before[1] - before[0]), 1.0, 0.02);
}

TEST_F(SceneCubePiecesTest, EndsDropFrom15000MsAndTheStarsTakeOverInThePassAfter16000Ms) {
    Start(SceneCubePieces, PIECES_CHAIN_START);
    PassAt(15000);
    auto standing = ReadFrame().LitBox();
    PassAt(15300);  // dropped by 1 and pushed back by 1
    auto falling = ReadFrame().LitBox();
    EXPECT_LT(falling[1] + falling[3], standing[1] + standing[3] - 150) << "lower on screen";
    EXPECT_LT(falling[2] - falling[0], standing[2] - standing[0]) << "and further away";

    PassAt(16000);
    FRAME last = ReadFrame();
    EXPECT_EQ(g_pfnScene, SceneCubePieces);
    EXPECT_TRUE(last.At(0, 0).Near(PIECES_BACKGROUND)) << last.At(0, 0);
    EXPECT_EQ(last.CountLit(), 0) << "fallen out of view";
    EXPECT_EQ(SceneBlocks(), 1u);

    PassAt(16001);
    FRAME next = ReadFrame();
    EXPECT_EQ(g_pfnScene, SceneShapes);
    EXPECT_TRUE(next.At(0, 0).Near(SHAPES_BACKGROUND)) << next.At(0, 0);
    EXPECT_EQ(SceneBlocks(), 2u) << "the sharp cube is gone; the stars' first caption is made";
}

// The scene turns its cutting planes on the modelview stack; the property tests and the
// benchmark work the turn out with TurnMatrix. Both give the same matrix, so the same planes.
TEST_F(SceneCubePiecesTest, TheCuttingPlanesTurnOnTheMatrixStackAsTurnMatrixWorksItOut) {
    for (u32 e : {0u, 3000u, 3001u, 4321u, 7777u, 10000u, 16000u}) {
        const SCENE_TURN turn = SlicePlaneTurn(e);
        SIMPLEMESH holder = {};
        holder.nFlags = SIMPLEMESH_MATRIX;
        for (int i = 0; i < 16; i++) holder.fMatrix[i] = g_IdentityMatrix[i];
        RotateMeshNode(&holder, turn.fDegrees, turn.x, turn.y, turn.z);
        f32 onStack[16], worked[16];
        glGetFloatv(GL_MODELVIEW_MATRIX, onStack);
        TurnMatrix(worked, turn);
        for (int i = 0; i < 16; i++) {
            EXPECT_EQ(holder.fMatrix[i], onStack[i]) << "e " << e << ", " << i;
            EXPECT_NEAR(onStack[i], worked[i], 1e-6f) << "e " << e << ", " << i;
        }
        SPLITPLANE fromStack[4], fromTurn[4];
        SlicePlanes(onStack, fromStack);
        SlicePlanesAt(e, fromTurn);
        for (int k = 0; k < 4; k++)
            for (int i = 0; i < 3; i++) {
                EXPECT_NEAR(fromStack[k].fPoint[i], fromTurn[k].fPoint[i], 1e-6f) << "e " << e << ", plane " << k;
                EXPECT_NEAR(fromStack[k].fNormal[i], fromTurn[k].fNormal[i], 1e-6f) << "e " << e << ", plane " << k;
            }
    }
    glLoadIdentity();
}

TEST_F(SceneCubePiecesTest, RefusedAllocationsSkipThatFramesSlicesAndLeakNothing) {
    FailingHeap::Install(1);
    Start(SceneCubePieces, PIECES_CHAIN_START);
    FailingHeap::Remove();
    EXPECT_EQ(SceneBlocks(), 0u);
    EXPECT_EQ(ReadFrame().CountLit(), 0);
    PassAt(100);  // the sharp cube is built again
    EXPECT_TRUE(ReadFrame().IsLit(512, 384));
    EXPECT_EQ(SceneBlocks(), 1u);

    for (u32 e : {1000u, 12000u, 15500u}) EXPECT_GT(SweepPass(e, 1, true), 0u) << "e " << e;
}

}  // namespace
