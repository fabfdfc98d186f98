#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app/blockword.h"
#include "app/captions.h"
#include "app/scene.h"
#include "render/camera.h"
#include "render/meshdraw.h"
#include "support/sceneframe.h"

namespace {

const VEC3 ORIGIN = {0.0f, 0.0f, 0.0f};
const VEC3 AHEAD = {0.0f, 0.0f, -3.0f};

// Home of cell (x, y) of a word, as the drawing places it.
POINT3 Home(const Blockword* p, i32 x, i32 y) {
    const i32 w = p->pWordImage->nWidth, h = p->pWordImage->nHeight;
    const f32 hh = (f32)h * p->fWidth / (f32)w;
    return {p->vPosition[0] + (f32)x * p->fWidth / (f32)(w - 1) - p->fWidth / 2,
            p->vPosition[1] - (f32)y * hh / (f32)(h - 1) + hh / 2, p->vPosition[2]};
}

// Clears to black and draws the word. (Not white: a small block's normals grow by the inverse
// of its scale, which can light its front face to full white.)
void DrawOnBlack(Blockword* p) {
    SetClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    BlockwordDraw(p);
}

//------------------------------------------------------------------------------------------------
// Making a word
//------------------------------------------------------------------------------------------------

TEST_F(TitleTest, BlockwordCreateFillsTheWordAndBuildsOneBoxOfTwoCellSpacingsDepth) {
    const VEC3 out = {0.5f, 0.4f, 2.0f}, via = {0.3f, 0.4f, 1.0f};
    SceneClock::Advance(1234);
    Blockword* p = nullptr;
    ASSERT_EQ(BlockwordCreate(&g_ClosingWords, &p, AHEAD, 2.0f, out, via, 8000), 0u);
    EXPECT_STREQ(MemBlockName(p), "Blockword");
    EXPECT_EQ(p->pWordImage, &g_ClosingWords);
    EXPECT_EQ(p->nStartTime, SceneClock::Now());
    EXPECT_EQ(p->nDuration, 8000u);
    EXPECT_EQ(p->bFinished, 0);
    EXPECT_EQ(p->fWidth, 2.0f);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(p->vPosition[i], AHEAD[i]);
        EXPECT_EQ(p->vFlyOut[i], out[i]);
        EXPECT_EQ(p->vFlyVia[i], via[i]);
    }

    const SIMPLEMESH* b = p->pBlock;
    EXPECT_EQ(b->pFirstChild, nullptr);
    EXPECT_EQ(b->pNextSibling, nullptr);
    EXPECT_EQ(b->nFlags & SIMPLEMESH_MATRIX, SIMPLEMESH_MATRIX);
    for (int i = 0; i < 16; i++) EXPECT_EQ(b->fMatrix[i], g_IdentityMatrix[i]);
    EXPECT_EQ(b->nTriangles, 12u) << "a box of six flat faces";
    const f32 s = 2.0f / 42.0f;
    f32 lo[3] = {1e9f, 1e9f, 1e9f}, hi[3] = {-1e9f, -1e9f, -1e9f};
    for (u32 i = 0; i < b->nVertices; i++)
        for (int k = 0; k < 3; k++) lo[k] = std::min(lo[k], b->pVertices[i][k]), hi[k] = std::max(hi[k], b->pVertices[i][k]);
    const f32 half[3] = {0.707f * s, 0.707f * s, s};
    for (int k = 0; k < 3; k++) {
        EXPECT_NEAR(lo[k], -half[k], 1e-6) << "axis " << k;
        EXPECT_NEAR(hi[k], half[k], 1e-6) << "axis " << k;
    }
    BlockwordFree(&p);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(LiveBlocks(), nBaseBlocks);
}

TEST_F(TitleTest, BlockwordCreateRefusesImagesWithoutTwoRowsAndTwoColumns) {
    static const u8 cells[5] = {255, 255, 255, 255, 255};
    const GFXIMAGE row = {{3, 1}, 0, 5, 1, 5, cells}, column = {{3, 1}, 0, 1, 5, 1, cells};
    for (const GFXIMAGE* pImage : {&row, &column}) {
        Blockword* p = (Blockword*)&cells;  // must stay as it is
        EXPECT_EQ(BlockwordCreate(pImage, &p, AHEAD, 2.0f, ORIGIN, ORIGIN, 1000), 1u);
        EXPECT_EQ(p, (Blockword*)&cells);
        EXPECT_EQ(LiveBlocks(), nBaseBlocks);
    }
}

TEST_F(TitleTest, BlockwordCreateFreesWhatItMadeWhenAnyAllocationIsRefused) {
    Blockword* p = nullptr;
    const u32 nRequests = SweepAllocationFailures(
        [&] {
            Blockword* pBefore = p;
            u32 nResult = BlockwordCreate(&g_IntroWord1, &p, AHEAD, 2.0f, ORIGIN, ORIGIN, 4000);
            if (nResult != 0) {
                EXPECT_EQ(p, pBefore) << "out written on failure";
            }
            return nResult;
        },
        [&] { BlockwordFree(&p); });
    EXPECT_GE(nRequests, 3u) << "the word, the box and the block at least";
}

//------------------------------------------------------------------------------------------------
// Life of the cells
//------------------------------------------------------------------------------------------------

// Full cells two apart, so that a spinning block never reaches another's centre, and an empty
// bottom-right cell, which is the last to be born and lives on unseen.
const u8 SPARSE_CELLS[4 * 3] = {
    255, 0, 255, 0,  //
    0,   0, 0,   0,  //
    0, 255, 0,   0,
};
const GFXIMAGE SPARSE = {{3, 1}, 0, 4, 3, 4, SPARSE_CELLS};
struct CELL {
    i32 x, y;
};
const CELL SPARSE_FULL[] = {{0, 0}, {2, 0}, {1, 2}};  // born at 0, 40 and 60 ms

// Which full cells of the sparse word show at their homes: a bit per entry of SPARSE_FULL.
u32 VisibleSparseCells(const Blockword* p) {
    const FRAME f = ReadFrame();
    u32 nBits = 0;
    for (u32 i = 0; i < 3; i++) {
        auto [px, py] = PixelOf(Home(p, SPARSE_FULL[i].x, SPARSE_FULL[i].y));
        if (f.IsLit(px, py)) nBits |= 1u << i;
    }
    return nBits;
}

TEST_F(TitleTest, CellsAreBornOnTheirDiagonalDelayAndGoneAtTheirLife) {
    // The blocks stay at home (no fly curve), so a cell shows exactly while it lives.
    Blockword* p = nullptr;
    ASSERT_EQ(BlockwordCreate(&SPARSE, &p, AHEAD, 1.2f, ORIGIN, ORIGIN, 1000), 0u);
    const u32 t0 = p->nStartTime;
    struct STEP {
        u32 e, nVisible;
        u8 bFinished;
    } steps[] = {
        {0, 0b001, 0},    {39, 0b001, 0},   {40, 0b011, 0},   {60, 0b111, 0},
        {999, 0b111, 0},  {1000, 0b110, 0}, {1059, 0b100, 0}, {1060, 0b000, 0},
        {1099, 0b000, 0},  // the empty last cell, born at 100 ms, still lives
        {1100, 0b000, 1}, {5000, 0b000, 1},
    };
    for (const STEP& s : steps) {
        SceneClock::MoveTo(t0 + s.e);
        DrawOnBlack(p);
        EXPECT_EQ(VisibleSparseCells(p), s.nVisible) << "e = " << s.e;
        EXPECT_EQ(p->bFinished, s.bFinished) << "e = " << s.e;
    }
    BlockwordFree(&p);
}

TEST_F(TitleTest, AStartStampLaterThanNowIsLoweredAndTheWordStartsAgain) {
    Blockword* p = nullptr;
    ASSERT_EQ(BlockwordCreate(&SPARSE, &p, AHEAD, 1.2f, ORIGIN, ORIGIN, 1000), 0u);
    SceneClock::Advance(500);
    DrawOnBlack(p);
    ASSERT_EQ(VisibleSparseCells(p), 0b111u);
    p->nStartTime = SceneClock::Now() + 300;
    DrawOnBlack(p);
    EXPECT_EQ(p->nStartTime, SceneClock::Now());
    EXPECT_EQ(VisibleSparseCells(p), 0b001u) << "e = 0: only the first cell";
    BlockwordFree(&p);
}

//------------------------------------------------------------------------------------------------
// What a frame shows
//------------------------------------------------------------------------------------------------

// Bounds of the block pixels of a frame: x0, y0, x1, y1 (inclusive); x0 > x1 when none.
std::array<int, 4> BlockBounds(const FRAME& f) {
    std::array<int, 4> b = {1 << 20, 1 << 20, -1, -1};
    for (int y = 0; y < f.nHeight; y++)
        for (int x = 0; x < f.nWidth; x++)
            if (f.IsLit(x, y)) b = {std::min(b[0], x), std::min(b[1], y), std::max(b[2], x), std::max(b[3], y)};
    return b;
}

TEST_F(TitleTest, AtItsCreationAWordShowsOnlyItsTopLeftCellAtTheFlyOutOffsetScaledByItsLevel) {
    const VEC3 out = {0.3f, 0.1f, 0.5f}, via = {-1.0f, 0.9f, -3.0f};
    for (u8 nLevel : {255, 128}) {
        const u8 cells[3 * 2] = {nLevel, 255, 255, 255, 255, 255};
        const GFXIMAGE image = {{3, 1}, 0, 3, 2, 3, cells};
        Blockword* p = nullptr;
        ASSERT_EQ(BlockwordCreate(&image, &p, AHEAD, 0.4f, out, via, 4000), 0u);
        DrawOnBlack(p);  // no time has passed: e = 0, no spin yet
        const std::array<int, 4> drawn = BlockBounds(ReadFrame());

        // The box of cell (0, 0) at its level, moved by vFlyOut, seen through its eight corners.
        const POINT3 home = Home(p, 0, 0);
        const f32 s = 0.2f * nLevel / 255.0f;
        std::array<f32, 4> expected = {1e9f, 1e9f, -1e9f, -1e9f};
        for (f32 dx : {-0.707f * s, 0.707f * s})
            for (f32 dy : {-0.707f * s, 0.707f * s})
                for (f32 dz : {-s, s}) {
                    POINT3 w = WindowPoint(g_IdentityMatrix, {home[0] + out[0] + dx, home[1] + out[1] + dy,
                                                              home[2] + out[2] + dz});
                    expected = {std::min(expected[0], w[0]), std::min(expected[1], w[1]),
                                std::max(expected[2], w[0]), std::max(expected[3], w[1])};
                }
        for (int i = 0; i < 4; i++) EXPECT_NEAR(drawn[i], expected[i], 1.5) << "level " << (int)nLevel << " bound " << i;
        BlockwordFree(&p);
    }
}

// Text art of a word as its frames show it: '#' where a block covers a cell's home, '.' where
// not, for the cells of diagonals d0 to d0 + 5 only ('?' for the others).
std::vector<std::string> SeenCells(const Blockword* p, const FRAME& f, i32 d0, std::vector<std::string> art) {
    const GFXIMAGE* pImage = p->pWordImage;
    for (i32 y = 0; y < pImage->nHeight; y++)
        for (i32 x = 0; x < pImage->nWidth; x++) {
            if (x + y < d0 || x + y > d0 + 5) continue;
            auto [px, py] = PixelOf(Home(p, x, y));
            art[y][x] = f.IsLit(px, py) ? '#' : '.';
        }
    return art;
}

TEST_F(TitleTest, AtMidLifeEveryInkedCellOfEachCaptionIsABlockAndNoOtherIs) {
    // Blocks spin at 100 degrees per second and neighbouring diagonals are born 20 ms apart. At
    // 3600 ms of life a block has turned a whole round and stands square to the view, so six
    // diagonals at a time are read near that moment; with 8000 ms of life every cell of the
    // word is then at home. The frames are seen without perspective, so that the depth of a
    // block at the side of the view does not widen it over its neighbours' homes.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-1.05, 1.05, -0.7875, 0.7875, 0.1, 100.0);
    glMatrixMode(GL_MODELVIEW);
    for (const GFXIMAGE* pImage : {&g_IntroWord1, &g_IntroWord2, &g_ClosingWords, &g_ShapesWord1, &g_ShapesWord2}) {
        Blockword* p = nullptr;
        ASSERT_EQ(BlockwordCreate(pImage, &p, AHEAD, 2.0f, ORIGIN, ORIGIN, 8000), 0u);
        const u32 t0 = p->nStartTime;
        std::vector<std::string> expected, seen(pImage->nHeight, std::string(pImage->nWidth, '?'));
        for (i32 y = 0; y < pImage->nHeight; y++) {
            expected.push_back(std::string(pImage->nWidth, '.'));
            for (i32 x = 0; x < pImage->nWidth; x++)
                if (ImageCell(pImage, x, y) > 0) expected[y][x] = '#';
        }
        for (i32 d0 = 0; d0 <= pImage->nWidth + pImage->nHeight - 2; d0 += 6) {
            SceneClock::MoveTo(t0 + 3650 + 20 * (u32)d0);  // diagonals d0 .. d0 + 5 at 3550 .. 3650 ms
            DrawOnBlack(p);
            seen = SeenCells(p, ReadFrame(), d0, seen);
        }
        std::string text;
        for (const std::string& row : seen) text += row + "\n";
        EXPECT_EQ(seen, expected) << "as seen:\n" << text;
        BlockwordFree(&p);
    }
}

//------------------------------------------------------------------------------------------------
// Shadows drawn together
//------------------------------------------------------------------------------------------------

// The word drawn the plain way: cell by cell, each block's shadow right after it, lighting
// switched off and on again for every shadow. The drawing of the word must match it pixel for
// pixel.
void DrawCellByCell(Blockword* p) {
    const GFXIMAGE* pImage = p->pWordImage;
    const u32 e = SceneClock::Now() - p->nStartTime;
    SetRootNode(p->pBlock, 0.0f);
    glColor3f(0.7f, 0.7f, 1.0f);
    glEnable(GL_LIGHTING);
    for (i32 y = 0; y < pImage->nHeight; y++)
        for (i32 x = 0; x < pImage->nWidth; x++) {
            const u32 nDelay = 20 * (u32)(x + y);
            if (e < nDelay || e - nDelay >= p->nDuration) continue;
            const u32 lt = e - nDelay;
            const f32 fLevel = ImageCell(pImage, x, y) / 255.0f;
            f64 k;
            EaseCurve(&k, std::clamp(std::min(lt, p->nDuration - lt) / 1000.0, 0.0, 1.0), 2.0);
            const VEC3 curve[3] = {{0, 0, 0},
                                   {p->vFlyVia[0], p->vFlyVia[1], p->vFlyVia[2]},
                                   {p->vFlyOut[0], p->vFlyOut[1], p->vFlyOut[2]}};
            f32 B[3];
            EvalBezier(B, curve, 3, (f32)(1.0 - k));
            const POINT3 home = Home(p, x, y);
            glLoadIdentity();
            glTranslatef(home[0] + B[0], home[1] + B[1], home[2] + B[2]);
            glScalef(fLevel, fLevel, fLevel);
            glRotatef((f32)lt * 0.1f, 0.707f, 0.707f, 0.0f);
            glGetFloatv(GL_MODELVIEW_MATRIX, p->pBlock->fMatrix);
            DrawMeshTree(&g_RootNode);
        }
    glDisable(GL_LIGHTING);
}

TEST_F(TitleTest, ShadowsDrawnAfterAllTheBlocksGiveTheFrameOfShadowsDrawnCellByCell) {
    // The opening pair of words, as their scene places them: the second, drawn after the first,
    // also shows that the first leaves the lit state as it found it.
    const VEC3 pos1 = {-0.65f, -1.0f, -3.0f}, out1 = {0.5f, 0.4f, 2.0f}, via1 = {0.3f, 0.4f, 1.0f};
    const VEC3 pos2 = {0.0f, 0.0f, -3.0f}, out2 = {0.6f, -0.4f, 2.0f}, via2 = {-1.0f, 0.9f, -3.0f};
    Blockword *p1 = nullptr, *p2 = nullptr;
    ASSERT_EQ(BlockwordCreate(&g_IntroWord1, &p1, pos1, 2.0f, out1, via1, 4000), 0u);
    SceneClock::Advance(3500);
    ASSERT_EQ(BlockwordCreate(&g_IntroWord2, &p2, pos2, 2.0f, out2, via2, 4000), 0u);
    const u32 t0 = p1->nStartTime;
    // Flying in; the first word staying as the second flies in; both flying out.
    for (u32 e : {3600u, 4300u, 6900u}) {
        SceneClock::MoveTo(t0 + e);
        glLoadIdentity();
        PlaceLights(e, e);
        FRAME frames[2];
        for (int nBatched = 0; nBatched < 2; nBatched++) {
            ClearScene(0.1f, 0.2f, 0.3f);
            for (Blockword* p : {p1, p2}) nBatched ? (void)BlockwordDraw(p) : DrawCellByCell(p);
            frames[nBatched] = ReadFrame();
        }
        const int nDiffering = frames[0].Count(0, 0, frames[0].nWidth, frames[0].nHeight, [&](int x, int y) {
            return frames[0].At(x, y) != frames[1].At(x, y);
        });
        EXPECT_GT(frames[0].CountLit(), 10000) << "e = " << e;
        EXPECT_GT(frames[0].CountShadow(), 10000) << "e = " << e;
        EXPECT_EQ(nDiffering, 0) << "e = " << e;
    }
    BlockwordFree(&p1);
    BlockwordFree(&p2);
}

}  // namespace
