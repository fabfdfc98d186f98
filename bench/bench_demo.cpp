// The whole demo, every frame it draws on a 60 Hz clock, in windows of several sizes (by default
// 1024 x 768, the demo's own; 1440 x 1080, the picture full screen on a 1920 x 1080 desktop; and
// 2880 x 2160, on a 4K one): the entry's own loop runs the scene chain from the first frame to
// the quit flag on a scripted demo clock that advances 1/60 s per pass, so the run draws exactly
// the frames a 60 Hz display would show, however long each takes here. The overlay draws in
// every pass, as with the soundtrack playing (its spectrum stays silent), and presenting does
// not wait for the refresh. A second run of the same loop with a scene that only clears, and no
// overlay, gives the cost of a bare clear-and-present frame in the same window, side by side; a
// third adds the overlay to it. Needs an X display at least as large as the largest size:
//   LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 2880x2160x24 -noreset" bench_demo [--hz=N] [WxH ...]
// With --gl=compare it runs the whole demo twice instead, through fixed-function GL and
// through the shader layer, and prints each scene's frame and scene-part times side by side.
// (-noreset: the server must not regenerate when a run closes its window, or the next run
// finds no display.)
//
// Each pass is split at two points: after the scene (the spectrum update runs there) and at
// the next pass's first clock reading (after presenting). Per size and scene it prints the
// median and 99th percentile of the whole pass, the scene's own part (wall and main-thread CPU
// time: lights, geometry, GL calls) and the rest (overlay, present, events), in milliseconds;
// then the medians and 99th percentiles of all sizes side by side.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "app/displaysize.h"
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

// The scripted clock's rate: 60 by default, 16.67 ms of demo time per pass. A lower rate (--hz)
// draws fewer of the same frames, for quicker runs at large sizes; the goal stays 16.7 ms.
u32 s_nHz = 60;
u64 NsPerFrame(void) { return 1000000000ull / s_nHz; }
u32 ClearOnlyFrames(void) { return 10 * s_nHz; }  // ten seconds of frames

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
    s_Run.nCounter += NsPerFrame();
    return s_Run.pfnRealSpectrumUpdate ? s_Run.pfnRealSpectrumUpdate() : 0;
}

// A frame that only clears; quits after ClearOnlyFrames() passes.
u32 SceneClearOnly(bool bRelease) {
    static u32 s_nFrames;
    if (bRelease) return s_nFrames = 0;
    SetClearColor(0.1f, 0.2f, 0.3f, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (++s_nFrames == ClearOnlyFrames()) g_bQuit = 1;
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

const struct {
    const char* pszName;
    SCENE_PROC pfnScene;
} SCENES[] = {{"SceneIntro", SceneIntro}, {"SceneCube", SceneCube}, {"SceneCubePieces", SceneCubePieces},
              {"SceneShapes", SceneShapes}, {"SceneEnd", SceneEnd}};

STATS PassStats(const std::vector<PASS_TIMES>& passes, SCENE_PROC pfnScene) {
    std::vector<f64> pass;
    for (const PASS_TIMES& p : passes)
        if (!pfnScene || p.pfnScene == pfnScene) pass.push_back(p.fPass);
    return Percentiles(pass);
}

struct SIZE_RUN {
    OSAL_GL_SIZE size;
    std::vector<PASS_TIMES> demo, bare, overlay;
};

// The three runs in a window of the given size. False when the demo could not run.
bool RunAtSize(SIZE_RUN* pRun) {
    OsalGlSetPlacement(OSAL_GL_RESIZABLE, pRun->size);
    int nDemo = 0, nBare = 0, nOverlay = 0;
    pRun->demo = RunDemo(SceneIntro, true, &nDemo);
    pRun->bare = RunDemo(SceneClearOnly, false, &nBare);
    pRun->overlay = RunDemo(SceneClearOnly, true, &nOverlay);
    if (nDemo != 0 || nBare != 0 || nOverlay != 0 || pRun->demo.empty() || pRun->bare.empty() ||
        pRun->overlay.empty()) {
        std::fprintf(stderr, "bench_demo: the demo could not run at %ux%u (status %d, %d, %d): run it under xvfb-run\n",
                     pRun->size.nWidth, pRun->size.nHeight, nDemo, nBare, nOverlay);
        return false;
    }
    return true;
}

void PrintSizeTable(const SIZE_RUN& run) {
    const f64 fBareMedian = PassStats(run.bare, nullptr).fMedian;
    std::printf("Whole demo on a %u Hz scripted clock, %u x %u, times in ms per frame\n", s_nHz, run.size.nWidth,
                run.size.nHeight);
    std::printf("%-16s %6s  %7s %7s %5s  %7s %7s  %7s %7s  %7s %7s  %6s  %s\n", "scene", "frames", "median", "p99",
                "p99/m", "scene", "scn p99", "scn cpu", "cpu p99", "present", "prs p99", "x bare", "goal met");
    for (const auto& s : SCENES) PrintRow(s.pszName, run.demo, s.pfnScene, fBareMedian);
    PrintRow("whole demo", run.demo, nullptr, fBareMedian);
    PrintRow("clear + present", run.bare, nullptr, fBareMedian);
    PrintRow("+ overlay", run.overlay, nullptr, fBareMedian);
    std::printf("\n");
}

// One column pair (median, p99) per size, one row per scene.
void PrintSideBySide(const std::vector<SIZE_RUN>& runs) {
    std::printf("Side by side: median / p99 of the whole pass in ms per frame\n%-16s", "scene");
    for (const SIZE_RUN& run : runs) {
        char szSize[32];
        std::snprintf(szSize, sizeof szSize, "%ux%u", run.size.nWidth, run.size.nHeight);
        std::printf("  %17s", szSize);
    }
    std::printf("\n");
    auto Row = [&](const char* pszName, SCENE_PROC pfnScene, bool bDemo) {
        std::printf("%-16s", pszName);
        for (const SIZE_RUN& run : runs) {
            const STATS st = PassStats(bDemo ? run.demo : run.bare, pfnScene);
            std::printf("  %8.2f / %6.2f", st.fMedian, st.fP99);
        }
        std::printf("\n");
    };
    for (const auto& s : SCENES) Row(s.pszName, s.pfnScene, true);
    Row("whole demo", nullptr, true);
    Row("clear + present", nullptr, false);
    for (const SIZE_RUN& run : runs) {
        bool bMet = true;
        for (const auto& s : SCENES) bMet = bMet && PassStats(run.demo, s.pfnScene).fMedian <= 1000.0 / 60;
        std::printf("every scene's median <= 16.7 ms at %ux%u: %s\n", run.size.nWidth, run.size.nHeight,
                    bMet ? "yes" : "NO");
    }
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
    bool bCompare = false;
    std::vector<SIZE_RUN> runs;
    for (int i = 1; i < argc; i++) {
        SIZE_RUN run = {};
        if (std::strcmp(argv[i], "--gl=compare") == 0) {
            bCompare = true;
            continue;
        }
        if (std::strncmp(argv[i], "--hz=", 5) == 0 && std::atoi(argv[i] + 5) >= 1 && std::atoi(argv[i] + 5) <= 60) {
            s_nHz = (u32)std::atoi(argv[i] + 5);
            continue;
        }
        if (!ParseDisplaySize(argv[i], &run.size)) {
            std::fprintf(stderr, "Usage: bench_demo [--gl=compare] [--hz=N] [WxH ...] (default: 60 Hz; 1024x768 1440x1080 2880x2160)\n");
            return 2;
        }
        runs.push_back(run);
    }
    if (runs.empty()) runs = {{DEMO_WINDOW_SIZE, {}, {}, {}}, {{1440, 1080}, {}, {}, {}}, {{2880, 2160}, {}, {}, {}}};

    HostResetDefaults();
    g_HostClock.pfnQueryCounter = QueryCounter;
    g_HostClock.pfnQueryFrequency = QueryFrequency;
    g_HostClock.pfnGetTickCount = TickCount;
    OsalInit();
    OsalTimerInit();
    s_Run.nCounter += NsPerFrame();
    OsalGlSetSwapInterval(0);  // frames as fast as they can be drawn, not at the refresh rate
    if (bCompare) return CompareBackends();

    for (SIZE_RUN& run : runs) {
        if (!RunAtSize(&run)) return 1;
        PrintSizeTable(run);  // as each size is done: the largest takes minutes
        std::fflush(stdout);
    }
    PrintSideBySide(runs);
    std::printf("(scene: lights, geometry and GL calls of the scene, wall time; scn cpu: the same on the main\n"
                " thread's CPU clock; present: spectrum, overlay, swap and events; x bare: median against the\n"
                " clear-and-present frame; goal: median <= 16.7 ms and p99 <= 2 x median)\n");
    return 0;
}
