// The geometry one frame of each procedural scene builds, as the scenes build it: bevelling,
// cutting and conversion to triangles, with every mesh freed again (no drawing). Each
// iteration is one frame; successive iterations step the scene time at 60 Hz through the
// scene's range, so the figure is the average over the shapes the scene really makes.
// The Time column is microseconds per frame; after the runs, a table gives each scene's
// microseconds per frame and its share of a 60 Hz frame (16.7 ms) side by side.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "app/scenegeometry.h"
#include "geometry/simplifymesh.h"
#include "geometry/smoothmesh.h"
#include "geometry/splitmesh.h"
#include "osal/memory.h"

namespace {

constexpr double FRAME_MS = 1000.0 / 60;

// Scene times (ms) of successive frames in [nFrom, nTo), wrapping round.
struct FRAMECLOCK {
    u32 nFrom, nTo;
    double fOffset = 0;
    u32 Next() {
        u32 e = nFrom + (u32)fOffset;
        fOffset += FRAME_MS;
        if (nFrom + fOffset >= nTo) fOffset -= nTo - nFrom;
        return e;
    }
};

// Converts, then frees the triangle mesh; the per-frame tail of every scene.
bool SimplifyAndFree(const COMPLEXMESH* pMesh) {
    SIMPLEMESH* pSimple;
    if (SimplifyMesh(&pSimple, pMesh)) return false;
    benchmark::DoNotOptimize(pSimple->pTriangles);
    MemFree(pSimple);
    return true;
}

// Bevelled cube scene, frames with both bevel stages: two SmoothMesh and a SimplifyMesh.
void BM_BevelledCubeFrame(benchmark::State& state) {
    COMPLEXMESH* pCube;
    if (CreateSceneCube(&pCube, BEVELLED_CUBE)) return state.SkipWithError("no memory");
    u32 nBothFrom = 0;  // the first scene time at which the second stage runs
    while (BevelledCubeInsets(nBothFrom).fSecond <= BEVEL_STAGE_MIN_INSET) nBothFrom++;
    FRAMECLOCK clock = {nBothFrom, BEVELLED_CUBE_HANDOVER_MS};
    for (auto _ : state) {
        const CUBE_BEVELS insets = BevelledCubeInsets(clock.Next());
        COMPLEXMESH *pM1, *pM2;
        if (SmoothMesh(&pM1, pCube, insets.fFirst, 0, 0)) return state.SkipWithError("no memory");
        if (SmoothMesh(&pM2, pM1, insets.fSecond, 0, 0)) return state.SkipWithError("no memory");
        if (!SimplifyAndFree(pM2)) return state.SkipWithError("no memory");
        MemFree(pM1);
        MemFree(pM2);
    }
    MemFree(pCube);
}
BENCHMARK(BM_BevelledCubeFrame)->Unit(benchmark::kMicrosecond);

// Sliced cube scene, every frame: two SmoothMesh, four SplitMesh, five SimplifyMesh.
void BM_SlicedCubeFrame(benchmark::State& state) {
    COMPLEXMESH* pCube;
    if (CreateSceneCube(&pCube, SLICED_CUBE)) return state.SkipWithError("no memory");
    FRAMECLOCK clock = {0, SLICED_CUBE_LAST_MS + 1};
    for (auto _ : state) {
        SPLITPLANE planes[4];
        SlicePlanesAt(clock.Next(), planes);
        COMPLEXMESH* pRounded;
        COMPLEXMESH* pSlices[5];
        if (RoundSlicedCube(&pRounded, pCube)) return state.SkipWithError("no memory");
        const u32 nResult = CutIntoSlices(pRounded, planes, pSlices);
        MemFree(pRounded);
        if (nResult) return state.SkipWithError("no memory");
        for (COMPLEXMESH* pSlice : pSlices) {
            if (!SimplifyAndFree(pSlice)) return state.SkipWithError("no memory");
            MemFree(pSlice);
        }
    }
    MemFree(pCube);
}
BENCHMARK(BM_SlicedCubeFrame)->Unit(benchmark::kMicrosecond);

// Star prism scene, frames of one kind of act: the prism built from its outline, then cut
// (front part with its cover) or bevelled twice, then converted.
void StarPrismFrames(benchmark::State& state, bool bBevel) {
    FRAMECLOCK clock = {0, STAR_SCENE_LAST_MS};
    STAR_OUTLINE outline;
    for (auto _ : state) {
        u32 e;
        int nAct;
        do {
            e = clock.Next();
            nAct = StarActAt(e);
        } while (nAct < 0 || (STAR_ACTS[nAct].treatment == STAR_BEVEL) != bBevel);
        COMPLEXMESH *pPrism, *pPiece, *pM1;
        if (CreateStarPrism(&pPrism, &outline, nAct, e)) return state.SkipWithError("no memory");
        if (!bBevel) {
            if (SplitMesh(&pPiece, nullptr, pPrism, StarWipePlane(nAct, e), 1, 1))
                return state.SkipWithError("no memory");
        } else {
            const f32 s = StarBevelInset(e);
            if (SmoothMesh(&pM1, pPrism, s, 1, 1)) return state.SkipWithError("no memory");
            if (SmoothMesh(&pPiece, pM1, s / 3, 1, 1)) return state.SkipWithError("no memory");
            MemFree(pM1);
        }
        MemFree(pPrism);
        if (!SimplifyAndFree(pPiece)) return state.SkipWithError("no memory");
        MemFree(pPiece);
    }
}

void BM_StarPrismCutFrame(benchmark::State& state) { StarPrismFrames(state, false); }
BENCHMARK(BM_StarPrismCutFrame)->Unit(benchmark::kMicrosecond);

void BM_StarPrismBevelFrame(benchmark::State& state) { StarPrismFrames(state, true); }
BENCHMARK(BM_StarPrismBevelFrame)->Unit(benchmark::kMicrosecond);

// Console output (coloured only on a terminal), plus each benchmark's CPU time per iteration.
class FrameReporter : public benchmark::ConsoleReporter {
  public:
    FrameReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    std::map<std::string, double> cpuTime;  // in each benchmark's unit: microseconds here
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration) cpuTime[run.benchmark_name()] = run.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (MemInit()) return 1;
    benchmark::Initialize(&argc, argv);
    FrameReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-28s %14s %18s\n", "scene geometry per frame", "microseconds", "share of 16.7 ms");
    double fHeaviest = 0;
    for (const auto& [name, fMicros] : reporter.cpuTime) {
        std::printf("%-28s %14.1f %17.2f%%\n", name.c_str(), fMicros, fMicros / (FRAME_MS * 10));
        if (fMicros > fHeaviest) fHeaviest = fMicros;
    }
    std::printf("heaviest: %.2f%% of a 60 Hz frame (goal: under 2%%)\n", fHeaviest / (FRAME_MS * 10));
    benchmark::Shutdown();
    return 0;
}
