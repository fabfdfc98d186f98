// The heaviest frame of a Blockword (an 80 x 8 word with every one of its 640 blocks alive:
// 640 tree draws of a box, and their projected shadows) against a frame that only clears and
// presents, in the demo's 1024 x 768 window under the entry's lights: once with each shadow
// drawn right after its box, once with the shadows gathered and drawn together after the last
// box, as the captions draw them. Needs an X display:
//   xvfb-run -a -s "-screen 0 1024x768x24" bench_draw
// Frames are timed by the wall clock (the software renderer works on threads of its own) and
// reported as frames per second, with the ratio of the two rates.
#include <benchmark/benchmark.h>

#include <GL/gl.h>
#include <cstdio>
#include <map>
#include <string>

#include "app/entry.h"
#include "geometry/extrude.h"
#include "geometry/mesh.h"
#include "geometry/simplifymesh.h"
#include "osal/glwindow.h"
#include "osal/memory.h"
#include "render/camera.h"
#include "render/colour.h"
#include "render/meshdraw.h"

namespace {

const u32 WORD_WIDTH = 80, WORD_HEIGHT = 8;  // cells: the largest word of the demo
const f32 WORD_SIZE = 2.0f;                  // width of the word, first to last block centre
const f32 WORD_Z = -3.0f;

SIMPLEMESH* g_pBlock;
SIMPLEMESH g_Root;

// One block as a Blockword makes it: a square of corner distance s extruded by 2s, centred.
SIMPLEMESH* MakeBlock(f32 s) {
    MESHPOLY* pSquare = (MESHPOLY*)MemAlloc(MeshPolyBytes(4), "bench square");
    VEC3 corners[4];
    const f32 u[3] = {0.707f, 0.707f, 0.0f}, v[3] = {0.707f, -0.707f, 0.0f};
    CreateStarPolygon(pSquare, 4, corners, s, s, u, v);
    COMPLEXMESH* pBox = nullptr;
    SIMPLEMESH* pBlock = nullptr;
    if (CreateExtrudedPolygon(&pBox, pSquare, corners, 0.0f, 0.0f, -2.0f * s, 0) == 0) {
        TranslateVertices(pBox->nVertices, pBox->pVertices, 0.0f, 0.0f, s);
        SimplifyMesh(&pBlock, pBox);
    }
    MemFree(pBox);
    MemFree(pSquare);
    return pBlock;
}

// The demo's window and shared state, as the entry sets them up.
bool OpenDemoWindow(void) {
    OsalGlSetSwapInterval(0);  // frames as fast as they can be drawn, not at the refresh rate
    if (MemInit() != 0 || GfxTablesInit() != 0 || OsalGlCreateWindow(&DEMO_WINDOW_FORMAT, DEMO_WINDOW_TITLE, DEMO_WINDOW_SIZE) != 0)
        return false;
    SetSharedGlState();
    g_nShadowVertices = 1000;
    g_pShadowVertices = (f32*)MemAlloc(12000, "Shadow vertices");
    g_pBlock = MakeBlock(WORD_SIZE / (WORD_WIDTH - 1));
    return g_pShadowVertices && g_pBlock;
}

void BeginFrame(void) {
    PlaceLights(0, 0);
    SetClearColor(0.1f, 0.2f, 0.3f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// Every cell fully present (scale 1, no fly offset), each block turned by its own angle; the
// shadows drawn after each block, or gathered and drawn after the last.
void DrawFullWord(u32 nFrame, bool bGathered) {
    const f32 hw = WORD_SIZE, hh = WORD_HEIGHT * WORD_SIZE / WORD_WIDTH;
    g_Root = {};
    g_Root.pFirstChild = g_pBlock;
    g_Root.nFlags = SIMPLEMESH_MATRIX;
    for (int i = 0; i < 16; i++) g_Root.fMatrix[i] = g_IdentityMatrix[i];
    g_pBlock->pFirstChild = g_pBlock->pNextSibling = nullptr;
    g_pBlock->nFlags = SIMPLEMESH_MATRIX;
    SetMeshTreeDepths(&g_Root);
    glColor3f(0.7f, 0.7f, 1.0f);
    glEnable(GL_LIGHTING);
    SHADOWBATCH shadows = {};
    for (u32 y = 0; y < WORD_HEIGHT; y++) {
        for (u32 x = 0; x < WORD_WIDTH; x++) {
            glLoadIdentity();
            glTranslatef(x * hw / (WORD_WIDTH - 1) - hw / 2, -(f32)y * hh / (WORD_HEIGHT - 1) + hh / 2, WORD_Z);
            glRotatef((nFrame * 16 + 20 * (x + y)) * 0.1f, 0.707f, 0.707f, 0.0f);
            glGetFloatv(GL_MODELVIEW_MATRIX, g_pBlock->fMatrix);
            if (bGathered) DrawMeshTreeBatched(&g_Root, &shadows);
            else DrawMeshTree(&g_Root);
        }
    }
    DrawShadowBatch(&shadows);
    glDisable(GL_LIGHTING);
}

// The worst frame with each shadow drawn after its block, or with the shadows gathered.
void BM_BlockwordWorstFrame(benchmark::State& state, bool bGathered) {
    u32 nFrame = 0;
    for (auto _ : state) {
        BeginFrame();
        DrawFullWord(nFrame++, bGathered);
        OsalGlSwapBuffers();
    }
}
BENCHMARK_CAPTURE(BM_BlockwordWorstFrame, shadow_by_shadow, false)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BlockwordWorstFrame, gathered, true)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ClearAndPresentFrame(benchmark::State& state) {
    for (auto _ : state) {
        BeginFrame();
        OsalGlSwapBuffers();
    }
}
BENCHMARK(BM_ClearAndPresentFrame)->UseRealTime()->Unit(benchmark::kMillisecond);

// Console output, plus the wall-clock time per frame of each benchmark by name.
class FrameReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> secondsPerFrame;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                secondsPerFrame[run.benchmark_name()] = run.real_accumulated_time / (double)run.iterations;
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!OpenDemoWindow()) {
        std::fprintf(stderr, "bench_draw: cannot open the %d x %d OpenGL window (run it under xvfb-run)\n",
                     DEMO_WINDOW_SIZE.nWidth, DEMO_WINDOW_SIZE.nHeight);
        return 1;
    }
    FrameReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto word = reporter.secondsPerFrame.find("BM_BlockwordWorstFrame/shadow_by_shadow/real_time");
    auto gathered = reporter.secondsPerFrame.find("BM_BlockwordWorstFrame/gathered/real_time");
    auto bare = reporter.secondsPerFrame.find("BM_ClearAndPresentFrame/real_time");
    const auto end = reporter.secondsPerFrame.end();
    if (word != end && gathered != end && bare != end) {
        std::printf("\nBlockword worst frame (640 boxes with shadows):  %8.1f frames/s\n", 1.0 / word->second);
        std::printf("The same, shadows gathered into one draw:        %8.1f frames/s\n", 1.0 / gathered->second);
        std::printf("Clear and present only:                         %8.1f frames/s\n", 1.0 / bare->second);
        std::printf("Ratio (clear-and-present rate / Blockword rate): %.2f, gathered %.2f\n",
                    bare->second > 0 ? word->second / bare->second : 0.0,
                    bare->second > 0 ? gathered->second / bare->second : 0.0);
        std::printf("Ratio (gathered rate / shadow-by-shadow rate):   %.2f\n",
                    gathered->second > 0 ? word->second / gathered->second : 0.0);
    }
    MemFree(g_pBlock);
    MemFree(g_pShadowVertices);
    g_pShadowVertices = nullptr;
    OsalGlDestroyWindow();
    benchmark::Shutdown();
    return 0;
}
