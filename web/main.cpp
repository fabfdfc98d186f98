// The demo in a web page: the entry's start-up, frames and shut-down, one frame per animation
// frame of the browser. The page starts it with its arguments:
//     --at SECONDS   start silently at that demo time: the demo runs from 0 on a scripted clock
//                    at 60 frames per second, as the capture program does, and then plays on
//                    from there on the page's clock
//     --still        with --at: hold the frame at that time (WebSeek moves it on)
//     --measure      time every live frame up to the end of its drawing (a one-pixel read-back
//                    waits for the context) and report it through onFrameTime (ms, demo time)
// It tells the page what happens through the Module's callbacks (all optional): onAtProgress
// (frames run, frames to run), onAt (demo time reached, ms), onFirstFrame (ms since the page
// loaded) and onDemoEnd (demo time, ms; whether the demo ended by itself).
#include <emscripten.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/democlock.h"
#include "app/entry.h"
#include "audio/analysis.h"
#include "osal/glwindow.h"
#include "osal/host.h"

#include "render/gl.h"

// While running up to the --at time, the frames before it leave out the context's clears,
// buffer uploads and draws: they change no state a later frame reads (the scenes clear every
// frame, and the shader layer fills its buffers anew at each draw), and the frames run many
// times faster. Everything else (matrices, lights, uniforms, textures) goes on as ever.
EM_JS(void, SkipContextDraws, (int bSkip), {
    var names = ['clear', 'bufferData', 'drawElements', 'drawArrays'];
    for (var i = 0; i < names.length; i++) {
        if (bSkip) GLctx[names[i]] = function() {};
        else delete GLctx[names[i]];
    }
});

static const u32 FPS = 60;
static const u64 NS_PER_SECOND = 1000000000u;
// Where the scripted counter stands during start-up; the first frame comes a microsecond later,
// as in the capture program, so that frame n is drawn at demo time n x 1000 / 60 ms.
static const u64 CLOCK_START_NS = NS_PER_SECOND;
static const u64 FIRST_FRAME_LEAD_NS = 1000;
// Work of one animation frame while running to the --at time, so the page stays responsive.
static const f64 FAST_FORWARD_SLICE_MS = 40.0;

static u64 s_nClockNs = CLOCK_START_NS;
static bool s_bScripted;     // the clock is scripted: running up to s_nTargetFrame
static bool s_bStill;        // hold the frame reached
static bool s_bHolding;      // the frame reached is shown and held
static u64 s_nFrame;         // frames run on the scripted clock
static u64 s_nTargetFrame;
static bool s_bFirstFrame = true;
static u32 s_nLastTimeMs;    // demo time of the last frame drawn
static bool s_bMeasure;      // report each live frame's time

static bool ScriptedQueryCounter(u64* pnCounter) {
    *pnCounter = s_nClockNs;
    return true;
}
static u32 ScriptedTickCount(void) { return (u32)(s_nClockNs / 1000000u); }

// The timer sums intervals and the tick count follows the counter, so neither switch is a jump
// the demo clock sees: going back to the page's clock counts as an interval of 0.
static void ScriptClock(bool bScripted) {
    s_bScripted = bScripted;
    g_HostClock.pfnQueryCounter = bScripted ? ScriptedQueryCounter : g_HostClockDefault.pfnQueryCounter;
    g_HostClock.pfnGetTickCount = bScripted ? ScriptedTickCount : g_HostClockDefault.pfnGetTickCount;
}

static void SetFrameTime(u64 n) { s_nClockNs = CLOCK_START_NS + FIRST_FRAME_LEAD_NS + n * NS_PER_SECOND / FPS; }

// The first frame at or after a demo time, as the capture program's --from counts it.
static u64 FrameAt(f64 fSeconds) { return (u64)std::ceil(fSeconds * FPS - 1e-6); }

EM_JS(void, PageCall, (const char* pszName, f64 a, f64 b), {
    var f = Module[UTF8ToString(pszName)];
    if (f) f(a, b);
});

static void DrawFrame(void) {
    s_nLastTimeMs = GetDemoTime();
    DemoDrawFrame();
    OsalGlSwapBuffers();
}

static void EndDemo(void) {
    const bool bBySelf = g_bQuit != 0;
    DemoShutDown();
    emscripten_cancel_main_loop();
    PageCall("onDemoEnd", s_nLastTimeMs, bBySelf ? 1 : 0);
}

// Runs frames on the scripted clock up to the target for one slice of time, the ones before the
// target without drawing, the target frame in full. True once the target frame is drawn.
static bool FastForward(void) {
    const f64 fDeadline = emscripten_get_now() + FAST_FORWARD_SLICE_MS;
    SkipContextDraws(1);
    while (s_nFrame < s_nTargetFrame && DemoRunning() && emscripten_get_now() < fDeadline) {
        SetFrameTime(s_nFrame++);
        DrawFrame();
    }
    SkipContextDraws(0);
    PageCall("onAtProgress", (f64)s_nFrame, (f64)s_nTargetFrame);
    if (s_nFrame < s_nTargetFrame || !DemoRunning()) return false;
    SetFrameTime(s_nFrame++);
    DrawFrame();
    return true;
}

static void Frame(void) {
    if (s_bHolding) {
        OsalGlPumpMessages();
        if (!DemoRunning()) EndDemo();
        return;
    }
    if (!DemoRunning()) {
        EndDemo();
        return;
    }
    if (s_bScripted) {
        if (!FastForward()) return;
        PageCall("onAt", s_nLastTimeMs, 0);
        if (s_bStill) s_bHolding = true;
        else ScriptClock(false);
        return;
    }
    const f64 fStart = emscripten_get_now();
    DrawFrame();
    if (s_bMeasure) {
        u8 pixel[4];
        glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        PageCall("onFrameTime", emscripten_get_now() - fStart, s_nLastTimeMs);
    }
    if (s_bFirstFrame) {
        s_bFirstFrame = false;
        PageCall("onFirstFrame", emscripten_get_now(), 0);
    }
}

// Moves a held frame on to a later demo time (earlier times are not reached again).
extern "C" EMSCRIPTEN_KEEPALIVE int WebSeek(f64 fSeconds) {
    const u64 nTarget = FrameAt(fSeconds);
    if (!s_bHolding || nTarget < s_nFrame) return 0;
    s_nTargetFrame = nTarget;
    s_bHolding = false;
    return 1;
}

// The demo time of the last frame drawn, in ms.
extern "C" EMSCRIPTEN_KEEPALIVE u32 WebDemoTime(void) { return s_nLastTimeMs; }

// The sum of the spectrum bins the overlay reads: 0 in silence, moving while music is heard.
extern "C" EMSCRIPTEN_KEEPALIVE f64 WebSpectrumLevel(void) {
    f64 fSum = 0.0;
    for (u32 i = 0; i < 60; i++) fSum += g_fSpectrum[i];
    return fSum;
}

int main(int argc, char** argv) {
    f64 fAt = -1.0;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--at") == 0 && i + 1 < argc) fAt = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--still") == 0) s_bStill = true;
        else if (std::strcmp(argv[i], "--measure") == 0) s_bMeasure = true;
    }
    if (fAt >= 0.0) {
        // A moment, not a showing: no sound, so the run up to it is the scenes' alone.
        g_DemoLinks.pfnMusicStart = nullptr;
        g_DemoLinks.pfnMusicStop = nullptr;
        s_nTargetFrame = FrameAt(fAt);
        ScriptClock(true);
    } else {
        s_bStill = false;
    }
    GlSetBackend(GL_BACKEND_SHADERS);
    const u32 nStart = DemoStartUp();
    if (nStart == DEMO_START_ABORTED) {
        PageCall("onDemoEnd", 0, 0);
        return 1;
    }
    if (nStart == DEMO_START_OK && !g_bGlShaders) {
        OsalGlShowError("WebGL could not compile the demo's shaders.");
        DemoShutDown();
        PageCall("onDemoEnd", 0, 0);
        return 1;
    }
    emscripten_set_main_loop(Frame, 0, 0);
    return 0;
}
