// The whole demo, every frame it draws on a 60 Hz clock, in its 1024 x 768 window: the entry's
// own loop runs the scene chain from the first frame to the quit flag on a scripted demo clock
// that advances 1/60 s per pass, so the run draws exactly the frames a 60 Hz display would
// show, however long each takes here. The overlay draws in every pass, as with the soundtrack
// playing (its spectrum stays silent), and presenting does not wait for the refresh. A second
// run of the same loop with a scene that only clears, and no overlay, gives the cost of a bare
// clear-and-present frame in the same window, side by side; a third adds the overlay to it.
// Needs an X display:
//   LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1024x768x24 -noreset" bench_demo
// With --gl=compare it runs the whole demo twice instead, through fixed-function GL and
// through the shader layer, and prints each scene's frame and scene-part times side by side.
// (-noreset: the server must not regenerate when a run closes its window, or the next run
// finds no display.)
//
// Each pass is split at two points: after the scene (the spectrum update runs there) and at
// the next pass's first clock reading (after presenting). Per scene it prints the median and
// 99th percentile of the whole pass, the scene's own part (wall and main-thread CPU time:
// lights, geometry, GL calls) and the rest (overlay, present, events), in milliseconds.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "app/entry.h"
#include "app/scenes.h"
#include "osal/glwindow.h"
#include "osal/host.h"
#include "osal/lock.h"
#include "osal/memory.h"
#include "osal/timer.h"
#include "render/camera.h"
#include "render/colour.h"
#include "render/gl.h"
#include "render/overlay.h"

namespace {

const u64 NS_PER_FRAME = 1000000000ull / 60;  // 16.67 ms of demo time per pass
const u32 CLEAR_ONLY_FRAMES = 600;

f64 WallMs(void) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec * 1e-6;
}
f64 ThreadCpuMs(void) {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec * 1e-6;
}

struct PASS_TIMES {
    SCENE_PROC pfnScene;  // current at the start of the pass
    f64 fPass, fScene, fSceneCpu, fPresent;
};

// The scripted clock and the split points of the pass being measured.
struct {
    u64 nCounter = 1000000;  // ns; starts past 0, which the demo clock takes for "unread"
    bool bPassOpen = false;  // a pass started and its scene has not returned yet
    bool bSceneDone = false; // the scene returned; the next clock reading starts a new pass
    f64 fPassStart, fSceneCpuStart, fSceneEnd, fSceneCpu;
    SCENE_PROC pfnScene;
    std::vector<PASS_TIMES> passes;
    u32 (*pfnRealSpectrumUpdate)(void);
} s_Run;

// The first clock reading of a pass (the lights take it) closes the previous pass.
void MarkPassStart(void) {
    const f64 fNow = WallMs();
    if (s_Run.bSceneDone) {
        s_Run.passes.push_back({s_Run.pfnScene, fNow - s_Run.fPassStart, s_Run.fSceneEnd - s_Run.fPassStart,
                                s_Run.fSceneCpu, fNow - s_Run.fSceneEnd});
        s_Run.bSceneDone = false;
    }
    if (!s_Run.bPassOpen) {
        s_Run.bPassOpen = true;
        s_Run.fPassStart = fNow;
        s_Run.fSceneCpuStart = ThreadCpuMs();
        s_Run.pfnScene = g_pfnScene;
    }
}

bool QueryCounter(u64* p) {
    MarkPassStart();
    *p = s_Run.nCounter;
    return true;
}
bool QueryFrequency(u64* p) {
    *p = 1000000000u;
    return true;
}
u32 TickCount(void) { return (u32)(s_Run.nCounter / 1000000u); }

// Runs right after the scene: closes the scene's part and moves the clock on one frame.
u32 SceneDone(void) {
    s_Run.fSceneEnd = WallMs();
    s_Run.fSceneCpu = ThreadCpuMs() - s_Run.fSceneCpuStart;
    s_Run.bPassOpen = false;
    s_Run.bSceneDone = true;
    s_Run.nCounter += NS_PER_FRAME;
    return s_Run.pfnRealSpectrumUpdate ? s_Run.pfnRealSpectrumUpdate() : 0;
}

// A frame that only clears; quits after CLEAR_ONLY_FRAMES passes.
u32 SceneClearOnly(bool bRelease) {
    static u32 s_nFrames;
    if (bRelease) return s_nFrames = 0;
    SetClearColor(0.1f, 0.2f, 0.3f, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (++s_nFrames == CLEAR_ONLY_FRAMES) g_bQuit = 1;
    return 0;
}

// Runs the entry's loop from pfnFirst to the quit flag; the passes' times, the last pass
// (closed by no later clock reading) left out.
std::vector<PASS_TIMES> RunDemo(SCENE_PROC pfnFirst, bool bOverlay, int* pnStatus) {
    const DEMO_LINKS saved = g_DemoLinks;
    // The overlay draws as it does while the soundtrack plays (with a silent spectrum).
    if (bOverlay) g_OverlayHost.pfnSoundtrackLoaded = [] { return true; };
    s_Run.passes.clear();
    s_Run.bPassOpen = s_Run.bSceneDone = false;
    s_Run.pfnRealSpectrumUpdate = g_DemoLinks.pfnSpectrumUpdate;
    g_DemoLinks.pfnFirstScene = pfnFirst;
    g_DemoLinks.pfnSpectrumUpdate = SceneDone;
    *pnStatus = DemoMain();
    g_DemoLinks = saved;
    g_OverlayHost = g_OverlayHostDefault;
    return s_Run.passes;
}

struct STATS {
    f64 fMedian, fP99;
};
STATS Percentiles(std::vector<f64> v) {
    if (v.empty()) return {0, 0};
    std::sort(v.begin(), v.end());
    auto at = [&](f64 q) { return v[std::min(v.size() - 1, (size_t)(q * (v.size() - 1) + 0.5))]; };
    return {at(0.5), at(0.99)};
}

struct STATS2 {
    STATS pass, scene;
    size_t nFrames;
};

void PrintRow(const char* pszName, const std::vector<PASS_TIMES>& passes, SCENE_PROC pfnScene, f64 fBareMedian) {
    std::vector<f64> pass, scene, cpu, present;
    for (const PASS_TIMES& p : passes) {
        if (pfnScene && p.pfnScene != pfnScene) continue;
        pass.push_back(p.fPass);
        scene.push_back(p.fScene);
        cpu.push_back(p.fSceneCpu);
        present.push_back(p.fPresent);
    }
    const STATS a = Percentiles(pass), b = Percentiles(scene), c = Percentiles(cpu), d = Percentiles(present);
    std::printf("%-16s %6zu  %7.2f %7.2f %5.2f  %7.2f %7.2f  %7.2f %7.2f  %7.2f %7.2f  %6.2f  %s\n", pszName,
                pass.size(), a.fMedian, a.fP99, a.fMedian > 0 ? a.fP99 / a.fMedian : 0.0, b.fMedian, b.fP99, c.fMedian,
                c.fP99, d.fMedian, d.fP99, fBareMedian > 0 ? a.fMedian / fBareMedian : 0.0,
                a.fMedian <= 1000.0 / 60 && a.fP99 <= 2 * a.fMedian ? "yes" : "NO");
}

// Medians of the whole pass and of the scene's part for the passes of pfnScene (all when null).
STATS2 Medians(const std::vector<PASS_TIMES>& passes, SCENE_PROC pfnScene) {
    std::vector<f64> pass, scene;
    for (const PASS_TIMES& p : passes) {
        if (pfnScene && p.pfnScene != pfnScene) continue;
        pass.push_back(p.fPass);
        scene.push_back(p.fScene);
    }
    return {Percentiles(pass), Percentiles(scene), pass.size()};
}

// The whole demo through fixed-function GL and through the shader layer, side by side.
int CompareBackends(void) {
    std::vector<PASS_TIMES> runs[2];
    const GL_BACKEND backends[2] = {GL_BACKEND_FIXED, GL_BACKEND_SHADERS};
    for (int k = 0; k < 2; k++) {
        GlSetBackend(backends[k]);
        int nStatus = 0;
        runs[k] = RunDemo(SceneIntro, true, &nStatus);
        if (nStatus != 0 || runs[k].empty()) {
            std::fprintf(stderr, "bench_demo: the demo could not run (status %d): run it under xvfb-run\n", nStatus);
            return 1;
        }
    }
    std::printf("Whole demo on a 60 Hz scripted clock, 1024 x 768, ms per frame: fixed-function GL against the "
                "shader layer\n");
    std::printf("%-16s %6s  %8s %8s %6s  %8s %8s %6s  %8s %8s %6s\n", "scene", "frames", "fixed", "shaders", "ratio",
                "fix p99", "shd p99", "ratio", "fix scn", "shd scn", "ratio");
    const struct {
        const char* pszName;
        SCENE_PROC pfnScene;
    } scenes[] = {{"SceneIntro", SceneIntro}, {"SceneCube", SceneCube}, {"SceneCubePieces", SceneCubePieces},
                  {"SceneShapes", SceneShapes}, {"SceneEnd", SceneEnd}, {"whole demo", nullptr}};
    for (const auto& s : scenes) {
        const STATS2 a = Medians(runs[0], s.pfnScene), b = Medians(runs[1], s.pfnScene);
        auto Ratio = [](f64 x, f64 y) { return x > 0 ? y / x : 0.0; };
        std::printf("%-16s %6zu  %8.2f %8.2f %6.2f  %8.2f %8.2f %6.2f  %8.2f %8.2f %6.2f\n", s.pszName, a.nFrames,
                    a.pass.fMedian, b.pass.fMedian, Ratio(a.pass.fMedian, b.pass.fMedian), a.pass.fP99, b.pass.fP99,
                    Ratio(a.pass.fP99, b.pass.fP99), a.scene.fMedian, b.scene.fMedian,
                    Ratio(a.scene.fMedian, b.scene.fMedian));
    }
    std::printf("(fixed, shaders: median of the whole pass; p99: its 99th percentile; scn: median of the scene's\n"
                " own part, lights, geometry and GL calls; ratio: shaders / fixed)\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool bCompare = argc > 1 && std::string(argv[1]) == "--gl=compare";
    if (argc > 1 && !bCompare) {
        std::fprintf(stderr, "Usage: bench_demo [--gl=compare]\n");
        return 2;
    }
    HostResetDefaults();
    g_HostClock.pfnQueryCounter = QueryCounter;
    g_HostClock.pfnQueryFrequency = QueryFrequency;
    g_HostClock.pfnGetTickCount = TickCount;
    OsalInit();
    OsalTimerInit();
    s_Run.nCounter += NS_PER_FRAME;
    OsalGlSetSwapInterval(0);  // frames as fast as they can be drawn, not at the refresh rate
    if (bCompare) return CompareBackends();

    int nDemo = 0, nBare = 0, nOverlay = 0;
    const std::vector<PASS_TIMES> demo = RunDemo(SceneIntro, true, &nDemo);
    const std::vector<PASS_TIMES> bare = RunDemo(SceneClearOnly, false, &nBare);
    const std::vector<PASS_TIMES> overlay = RunDemo(SceneClearOnly, true, &nOverlay);
    if (nDemo != 0 || nBare != 0 || nOverlay != 0 || demo.empty() || bare.empty() || overlay.empty()) {
        std::fprintf(stderr, "bench_demo: the demo could not run (status %d, %d, %d): run it under xvfb-run\n", nDemo,
                     nBare, nOverlay);
        return 1;
    }

    std::vector<f64> bareFrames;
    for (const PASS_TIMES& p : bare) bareFrames.push_back(p.fPass);
    const f64 fBareMedian = Percentiles(bareFrames).fMedian;
    std::printf("Whole demo on a 60 Hz scripted clock, 1024 x 768, times in ms per frame\n");
    std::printf("%-16s %6s  %7s %7s %5s  %7s %7s  %7s %7s  %7s %7s  %6s  %s\n", "scene", "frames", "median", "p99",
                "p99/m", "scene", "scn p99", "scn cpu", "cpu p99", "present", "prs p99", "x bare", "goal met");
    const struct {
        const char* pszName;
        SCENE_PROC pfnScene;
    } scenes[] = {{"SceneIntro", SceneIntro}, {"SceneCube", SceneCube}, {"SceneCubePieces", SceneCubePieces},
                  {"SceneShapes", SceneShapes}, {"SceneEnd", SceneEnd}};
    for (const auto& s : scenes) PrintRow(s.pszName, demo, s.pfnScene, fBareMedian);
    PrintRow("whole demo", demo, nullptr, fBareMedian);
    PrintRow("clear + present", bare, nullptr, fBareMedian);
    PrintRow("+ overlay", overlay, nullptr, fBareMedian);
    std::printf("(scene: lights, geometry and GL calls of the scene, wall time; scn cpu: the same on the main\n"
                " thread's CPU clock; present: spectrum, overlay, swap and events; x bare: median against the\n"
                " clear-and-present frame; goal: median <= 16.7 ms and p99 <= 2 x median)\n");
    return 0;
}
