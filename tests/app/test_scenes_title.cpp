#include <gtest/gtest.h>

#include <SDL2/SDL.h>
#include <vector>

#include "app/scene.h"
#include "app/scenes.h"
#include "entrytest.h"
#include "support/sceneframe.h"

namespace {

//------------------------------------------------------------------------------------------------
// What every scene shares
//------------------------------------------------------------------------------------------------

TEST(SceneFramework, AStartStampLaterThanNowIsLoweredToNow) {
    struct Case {
        u32 nStart, nNow, nElapsed, nStartAfter;
    } cases[] = {
        {100, 250, 150, 100},
        {250, 250, 0, 250},
        {300, 250, 0, 250},
        {0xFFFFFFFFu, 5, 0, 5},
    };
    for (const Case& c : cases) {
        u32 nStart = c.nStart;
        EXPECT_EQ(ElapsedSince(&nStart, c.nNow), c.nElapsed) << c.nStart << " " << c.nNow;
        EXPECT_EQ(nStart, c.nStartAfter) << c.nStart << " " << c.nNow;
    }
}

TEST(SceneFramework, PlaceUnderRootHangsTheMeshAloneUnderAMatrixOnlyRoot) {
    SIMPLEMESH other{}, mesh{};
    mesh.pFirstChild = &other;  // left over from an earlier use: cut off
    mesh.pNextSibling = &other;
    mesh.fMatrix[0] = 5.0f;
    mesh.nTriangles = 7;        // its geometry stays
    g_RootNode.pVertices = (VEC3*)&other;  // so does nothing of the root's
    g_RootNode.nTriangles = 3;
    PlaceUnderRoot(&mesh, -7.0f);

    EXPECT_EQ(g_RootNode.pFirstChild, &mesh);
    EXPECT_EQ(g_RootNode.pNextSibling, nullptr);
    EXPECT_EQ(g_RootNode.pParent, nullptr);
    EXPECT_EQ(g_RootNode.pVertices, nullptr);
    EXPECT_EQ(g_RootNode.pNormals, nullptr);
    EXPECT_EQ(g_RootNode.pTriangles, nullptr);
    EXPECT_EQ(g_RootNode.nVertices + g_RootNode.nTriangles, 0u);
    EXPECT_EQ(g_RootNode.nFlags, SIMPLEMESH_MATRIX);
    for (int i = 0; i < 16; i++) EXPECT_EQ(g_RootNode.fMatrix[i], i == 14 ? -7.0f : g_IdentityMatrix[i]) << i;

    EXPECT_EQ(mesh.pFirstChild, nullptr);
    EXPECT_EQ(mesh.pNextSibling, nullptr);
    EXPECT_EQ(mesh.pParent, &g_RootNode);
    EXPECT_EQ(mesh.nDepth, 1u);
    EXPECT_EQ(mesh.nFlags & SIMPLEMESH_MATRIX, SIMPLEMESH_MATRIX);
    EXPECT_EQ(mesh.nTriangles, 7u);
    for (int i = 0; i < 16; i++) EXPECT_EQ(mesh.fMatrix[i], g_IdentityMatrix[i]) << i;
}

//------------------------------------------------------------------------------------------------
// The opening and closing scenes on a scripted clock
//------------------------------------------------------------------------------------------------

// A word is two blocks: the record and its block mesh.
const u32 WORD_BLOCKS = 2;
// The scene SceneIntro hands over to.
const SCENE_PROC AFTER_INTRO = SceneCube;

// Runs the scene of this pass at scene time e (from t0), as the frame loop would.
void RunPassAt(u32 t0, u32 e) {
    SceneClock::MoveTo(t0 + e);
    g_pfnScene(false);
}

TEST_F(TitleTest, SceneIntroMakesItsSecondWordAt3500msAndHandsOverWhenBothHaveFlown) {
    g_pfnScene = SceneIntro;
    const u32 t0 = SceneClock::Now();
    RunPassAt(t0, 0);
    EXPECT_EQ(LiveBlocks(), nBaseBlocks + WORD_BLOCKS);
    EXPECT_EQ(ClearColour(), (RGB{26, 51, 77}));
    FRAME f = ReadFrame();
    EXPECT_EQ(f.At(0, 0), f.background) << "cleared";
    EXPECT_NEAR(f.background.g, 51, 1);
    RunPassAt(t0, 3499);
    EXPECT_EQ(LiveBlocks(), nBaseBlocks + WORD_BLOCKS);
    RunPassAt(t0, 3500);
    EXPECT_EQ(LiveBlocks(), nBaseBlocks + 2 * WORD_BLOCKS);
    // The second word, 64 x 6, ends 20 x 68 + 4000 ms after its making; the first has ended.
    RunPassAt(t0, 8859);
    EXPECT_EQ(g_pfnScene, SceneIntro);
    RunPassAt(t0, 8860);
    EXPECT_EQ(g_pfnScene, AFTER_INTRO) << "hands over in the pass in which both words are finished";
    EXPECT_EQ(LiveBlocks(), nBaseBlocks) << "both words freed, the next scene not yet started";
    SceneIntro(true);  // a second release finds nothing to free
    EXPECT_EQ(LiveBlocks(), nBaseBlocks);
}

TEST_F(TitleTest, SceneEndShowsItsWordForItsLifeAndRaisesQuitAt12100ms) {
    g_pfnScene = SceneEnd;
    const u32 t0 = SceneClock::Now();
    RunPassAt(t0, 0);
    EXPECT_EQ(LiveBlocks(), nBaseBlocks + WORD_BLOCKS);
    EXPECT_EQ(ClearColour(), (RGB{128, 77, 26}));
    RunPassAt(t0, 4480);
    EXPECT_GT(ReadFrame().CountLit(), 0);
    RunPassAt(t0, 8960);  // 43 x 7: the last cell ends 20 x 48 + 8000 ms after the making
    EXPECT_EQ(ReadFrame().CountLit(), 0);
    RunPassAt(t0, 12099);
    EXPECT_EQ(g_bQuit, 0);
    RunPassAt(t0, 12100);
    EXPECT_EQ(g_bQuit, 1);
    EXPECT_EQ(g_pfnScene, SceneEnd);
    SceneEnd(true);
    EXPECT_EQ(LiveBlocks(), nBaseBlocks);
    SceneEnd(true);
    EXPECT_EQ(LiveBlocks(), nBaseBlocks);
}

// Heap requests of the scene's passes at the given scene times, with nothing refused.
u32 CountRequests(SCENE_PROC pfnScene, std::initializer_list<u32> times) {
    g_pfnScene = pfnScene;
    const u32 t0 = SceneClock::Now();
    FailingHeap::Install(0);
    for (u32 e : times) RunPassAt(t0, e);
    FailingHeap::Remove();
    pfnScene(true);
    return FailingHeap::nRequests;
}

TEST_F(TitleTest, SceneIntroWithoutItsFirstWordStaysUntilTheUserLeavesAndRetriesItsSecond) {
    const u32 nFirst = CountRequests(SceneIntro, {0});
    ASSERT_GT(nFirst, 0u);
    for (u32 k = 1;; k++) {
        g_pfnScene = SceneIntro;
        const u32 t0 = SceneClock::Now();
        FailingHeap::Install(k);
        // The second word is made at 3500 ms, or again at 3600 ms; either is finished by 9000.
        for (u32 e : {0u, 3500u, 3600u, 9000u, 20000u})
            if (g_pfnScene == SceneIntro) RunPassAt(t0, e);
        const bool bRefused = FailingHeap::nRequests >= k;
        FailingHeap::Remove();
        if (!bRefused) {
            EXPECT_EQ(g_pfnScene, AFTER_INTRO);
            EXPECT_GT(k, nFirst) << "both words were made";
            break;
        }
        if (k <= nFirst) {
            EXPECT_EQ(g_pfnScene, SceneIntro) << "request " << k << ": no first word, no hand-over";
            EXPECT_EQ(LiveBlocks(), nBaseBlocks + WORD_BLOCKS) << "request " << k << ": the second word lives";
            SceneIntro(true);
        } else {
            EXPECT_EQ(g_pfnScene, AFTER_INTRO) << "request " << k << ": the second word made one pass later";
        }
        EXPECT_EQ(LiveBlocks(), nBaseBlocks) << "request " << k;
    }
}

TEST_F(TitleTest, SceneEndWithoutItsWordMakesAShorterLivedOneAt5000ms) {
    const u32 nFirst = CountRequests(SceneEnd, {0});
    ASSERT_GT(nFirst, 0u);
    struct Case {
        u32 nFailAt;
        bool bFailAfter;
    };
    std::vector<Case> cases;
    for (u32 k = 1; k <= nFirst; k++) cases.push_back({k, false});
    cases.push_back({1, true});  // no word at all
    for (const Case& c : cases) {
        g_pfnScene = SceneEnd;
        g_bQuit = 0;
        const u32 t0 = SceneClock::Now();
        FailingHeap::Install(c.nFailAt, c.bFailAfter);
        RunPassAt(t0, 0);
        EXPECT_EQ(LiveBlocks(), nBaseBlocks) << "request " << c.nFailAt << ": nothing left of the word";
        RunPassAt(t0, 4999);
        EXPECT_EQ(LiveBlocks(), nBaseBlocks);
        RunPassAt(t0, 5000);
        const bool bWord = !c.bFailAfter;
        EXPECT_EQ(LiveBlocks(), nBaseBlocks + (bWord ? WORD_BLOCKS : 0)) << "request " << c.nFailAt;
        RunPassAt(t0, 8000);
        EXPECT_EQ(ReadFrame().CountLit() > 0, bWord) << "request " << c.nFailAt;
        RunPassAt(t0, 9960);  // made at 5000 with 4000 ms of life: over 20 x 48 + 4000 ms later
        EXPECT_EQ(ReadFrame().CountLit(), 0) << "request " << c.nFailAt;
        RunPassAt(t0, 12100);
        EXPECT_EQ(g_bQuit, 1);
        FailingHeap::Remove();
        SceneEnd(true);
        EXPECT_EQ(LiveBlocks(), nBaseBlocks) << "request " << c.nFailAt;
    }
}

//------------------------------------------------------------------------------------------------
// The whole program
//------------------------------------------------------------------------------------------------

// The entry with the real scenes and a demo clock that moves 200 ms in every pass.
class TitleChainTest : public EntryTest {
  protected:
    static inline std::vector<SCENE_PROC> s_Passes;  // g_pfnScene at the end of each pass
    static inline u32 s_nEscapeAt;                    // the pass that presses Escape (0: none)

    static u32 EndOfPass(void) {
        s_Passes.push_back(g_pfnScene);
        if (s_Passes.size() == s_nEscapeAt) {
            SDL_Event e;
            SDL_zero(e);
            e.type = SDL_KEYDOWN;
            e.key.keysym.sym = SDLK_ESCAPE;
            SDL_PushEvent(&e);
        }
        SceneClock::Advance(200);
        return 0;
    }
    void SetUp() override {
        EntryTest::SetUp();
        OsalTimerShutdown();
        ScriptedClock::Install(true, 1, 1);
        OsalTimerInit();
        SceneClock::Advance(1);
        g_DemoLinks.pfnFirstScene = SceneIntro;
        g_DemoLinks.pfnDrawOverlay = EndOfPass;
        s_Passes.clear();
        s_nEscapeAt = 0;
    }
    void TearDown() override {
        OsalTimerShutdown();
        EntryTest::TearDown();
    }
};

// The scenes in the order of their first passes, and how many passes each ran.
std::vector<std::pair<SCENE_PROC, u32>> Runs(const std::vector<SCENE_PROC>& passes) {
    std::vector<std::pair<SCENE_PROC, u32>> runs;
    for (SCENE_PROC p : passes) {
        if (runs.empty() || runs.back().first != p) runs.push_back({p, 0});
        runs.back().second++;
    }
    return runs;
}

TEST_F(TitleChainTest, PlaysFromTheFirstCaptionToTheQuitFlagAndFreesEverything) {
    const u32 nLive = LiveBlocks();
    ASSERT_EQ(DemoMain(), 0);
    // SceneIntro: its second word is made at 3600 ms and finished 5360 ms later, so the pass at
    // 9000 ms hands over (pass 46). SceneEnd raises the quit flag in its pass at 12200 ms: the
    // pass that hands over to it, 61 more, and the last.
    const auto runs = Runs(s_Passes);
    const std::vector<SCENE_PROC> order = {SceneIntro, SceneCube, SceneCubePieces, SceneShapes, SceneEnd};
    ASSERT_EQ(runs.size(), order.size());
    for (size_t i = 0; i < order.size(); i++) EXPECT_EQ(runs[i].first, order[i]) << i;
    EXPECT_EQ(runs.front().second, 45u);
    EXPECT_EQ(runs.back().second, 1u + 61u + 1u);
    EXPECT_EQ(g_bQuit, 1);
    EXPECT_EQ(LiveBlocks(), nLive) << "no block live after the run";
}

TEST_F(TitleChainTest, EscapeInEitherSceneEndsTheProgramAfterThatPass) {
    // In SceneIntro, and in SceneCube, which runs 70 passes from pass 46.
    for (auto [nPass, pfnScene] : {std::pair<u32, SCENE_PROC>{10u, SceneIntro}, {60u, SceneCube}}) {
        s_Passes.clear();
        s_nEscapeAt = nPass;
        g_bQuit = 0;
        const u32 nLive = LiveBlocks();
        ASSERT_EQ(DemoMain(), 0);
        ASSERT_EQ(s_Passes.size(), nPass);
        EXPECT_EQ(s_Passes.back(), pfnScene);
        EXPECT_EQ(LiveBlocks(), nLive) << "pass " << nPass << ": the current scene released";
    }
}

}  // namespace
