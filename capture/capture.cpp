// capture: plays the demo offline, one frame period at a time, and records it. The demo's own
// entry, scenes, music and overlay run unchanged; only two things are replaced: the host clock,
// which advances by exactly one frame period per frame, and the sound card, which becomes the
// virtual sound buffer whose play cursor moves by one frame period's worth of sound per frame.
// After each move the recorder waits until the audio thread has refilled the buffer, so the
// spectrum the overlay shows is the one it would show live, and every run is the same.
//
// Frame n is drawn at demo time n x 1000 / fps ms (rounded down) and, while the cursor moves
// from sound frame n x rate / fps to (n + 1) x rate / fps, the sound that passes it is the sound
// heard with that picture. The pictures go to PNG files or through ffmpeg into an MP4; the sound
// always goes to a WAV file, and ffmpeg puts it into the MP4 at the end.
#include <GL/glew.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "app/entry.h"
#include "audio/sound.h"
#include "audio/virtualsound.h"
#include "osal/event.h"
#include "osal/glwindow.h"
#include "osal/host.h"
#include "osal/lock.h"
#include "osal/memory.h"
#include "capture/captureoutput.h"

// The frames before --from are run but not recorded: they draw into one pixel, which spares the
// rasteriser nearly all of their work (no frame reads what the one before drew: every scene
// clears). The scissor test is the context's own, below the GL of render/gl.h.
static void ConfineToOnePixel(bool bConfine) {
    if (bConfine) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, 1, 1);
    } else {
        glDisable(GL_SCISSOR_TEST);
    }
}

#include "render/gl.h"

static const char USAGE[] =
    "Usage: capture [options]\n"
    "Plays the demo offline at a fixed frame rate and records it: pictures and sound are exactly\n"
    "the same on every run. Run it from the folder that holds SOUNDTRACK_MAINTHEMEVERSION.ogg\n"
    "(without it the demo and the recording are silent) on an X display, such as xvfb-run's.\n"
    "  -o, --output DIR    folder for what is written (default: capture); it is created\n"
    "  -r, --fps N         frames per second, 20 to 240 (default: 60)\n"
    "      --from SECONDS  demo time of the first frame recorded (default: 0)\n"
    "      --to SECONDS    demo time at which recording stops (default: the demo's end)\n"
    "      --format png    every frame as DIR/frame_NNNNN.png, N the frame's number from the start\n"
    "      --format mp4    one video, DIR/demo.mp4, made by ffmpeg (H.264 and AAC)\n"
    "                      (default: mp4 when ffmpeg is installed, else png)\n"
    "      --gl=fixed      draw with fixed-function OpenGL (the default)\n"
    "      --gl=shaders    draw through the shader layer that the web build uses\n"
    "  -h, --help          show this text and exit\n"
    "The sound of the recorded frames is always written to DIR/audio.wav (44100 Hz, 16-bit\n"
    "stereo). A progress bar goes to standard error. Exit status: 0 done, 1 failed (what was\n"
    "written stays), 2 bad options.\n";

//------------------------------------------------------------------------------------------------
// Options
//------------------------------------------------------------------------------------------------

enum CAPTURE_FORMAT { CAPTURE_PNG, CAPTURE_MP4 };

struct CAPTURE_OPTIONS {
    std::string outputDir = "capture";
    u32 nFps = 60;
    f64 fFrom = 0.0;
    f64 fTo = -1.0;  // negative: until the demo ends
    CAPTURE_FORMAT format = CAPTURE_PNG;
    bool bFormatGiven = false;
    bool bHelp = false;
};

static const u32 MIN_FPS = 20;   // a frame's sound must stay well under half the 200 ms buffer
static const u32 MAX_FPS = 240;
static const f64 MAX_SECONDS = 3600.0;

static int BadOption(const char* pszFormat, const char* pszArgument) {
    std::fprintf(stderr, "capture: ");
    std::fprintf(stderr, pszFormat, pszArgument);
    std::fprintf(stderr, "\nTry 'capture --help'.\n");
    return 2;
}

// A decimal number of seconds from 0 to MAX_SECONDS.
static bool ParseSeconds(const char* psz, f64* pfSeconds) {
    char* pEnd = nullptr;
    errno = 0;
    f64 f = std::strtod(psz, &pEnd);
    if (errno != 0 || pEnd == psz || *pEnd != 0 || !std::isfinite(f) || f < 0.0 || f > MAX_SECONDS) return false;
    *pfSeconds = f;
    return true;
}

// 0 when the options are good; else 2 after the message.
static int ParseOptions(int argc, char** argv, CAPTURE_OPTIONS* pOptions) {
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        std::string value;
        bool bHasValue = false;
        size_t nEquals = arg.find('=');
        if (arg.rfind("--", 0) == 0 && nEquals != std::string::npos) {
            value = arg.substr(nEquals + 1);
            arg = arg.substr(0, nEquals);
            bHasValue = true;
        }
        auto TakeValue = [&](void) -> bool {
            if (bHasValue) return true;
            if (i + 1 >= argc) return false;
            value = argv[++i];
            return true;
        };
        if (arg == "-h" || arg == "--help") {
            pOptions->bHelp = true;
        } else if (arg == "-o" || arg == "--output") {
            if (!TakeValue()) return BadOption("%s needs a folder", arg.c_str());
            if (value.empty()) return BadOption("%s needs a folder", arg.c_str());
            pOptions->outputDir = value;
        } else if (arg == "-r" || arg == "--fps") {
            if (!TakeValue()) return BadOption("%s needs a number of frames per second", arg.c_str());
            char* pEnd = nullptr;
            errno = 0;
            unsigned long n = std::strtoul(value.c_str(), &pEnd, 10);
            if (errno != 0 || value.empty() || *pEnd != 0 || value[0] == '-' || n < MIN_FPS || n > MAX_FPS)
                return BadOption("the frame rate must be a whole number from 20 to 240, not '%s'", value.c_str());
            pOptions->nFps = (u32)n;
        } else if (arg == "--from" || arg == "--to") {
            if (!TakeValue()) return BadOption("%s needs a time in seconds", arg.c_str());
            f64* pf = arg == "--from" ? &pOptions->fFrom : &pOptions->fTo;
            if (!ParseSeconds(value.c_str(), pf))
                return BadOption("a time must be a number of seconds from 0 to 3600, not '%s'", value.c_str());
        } else if (arg == "--format") {
            if (!TakeValue()) return BadOption("%s needs png or mp4", arg.c_str());
            if (value == "png") {
                pOptions->format = CAPTURE_PNG;
            } else if (value == "mp4") {
                pOptions->format = CAPTURE_MP4;
            } else {
                return BadOption("the format must be png or mp4, not '%s'", value.c_str());
            }
            pOptions->bFormatGiven = true;
        } else if (arg == "--gl") {
            if (!TakeValue() || (value != "fixed" && value != "shaders"))
                return BadOption("--gl takes fixed or shaders, not '%s'", value.c_str());
            GlSetBackend(value == "shaders" ? GL_BACKEND_SHADERS : GL_BACKEND_FIXED);
        } else {
            return BadOption("unknown option '%s'", argv[i]);
        }
    }
    if (pOptions->fTo >= 0.0 && pOptions->fTo <= pOptions->fFrom) {
        std::fprintf(stderr, "capture: --to must come after --from\nTry 'capture --help'.\n");
        return 2;
    }
    return 0;
}

//------------------------------------------------------------------------------------------------
// The clock: the host's performance counter and tick count, moved by hand
//------------------------------------------------------------------------------------------------

static const u64 NS_PER_SECOND = 1000000000u;
// Where the counter stands during start-up; the first frame comes a microsecond later, so the
// timer has moved (the demo clock takes a reading of an unmoved timer for no reading at all) but
// the sound heard has not.
static const u64 CLOCK_START_NS = NS_PER_SECOND;
static const u64 FIRST_FRAME_LEAD_NS = 1000;

static std::atomic<u64> s_nClockNs{CLOCK_START_NS};  // the audio thread reads it too

static bool CaptureQueryCounter(u64* pnCounter) {
    *pnCounter = s_nClockNs.load();
    return true;
}
static bool CaptureQueryFrequency(u64* pnFrequency) {
    *pnFrequency = NS_PER_SECOND;
    return true;
}
// The tick count follows the counter, so the timer and the demo clock never see a jump.
static u32 CaptureTickCount(void) { return (u32)(s_nClockNs.load() / 1000000u); }

static void InstallCaptureClock(void) {
    g_HostClock.pfnQueryCounter = CaptureQueryCounter;
    g_HostClock.pfnQueryFrequency = CaptureQueryFrequency;
    g_HostClock.pfnGetTickCount = CaptureTickCount;
    // pfnSleep stays real: stopping the audio thread waits for it in short sleeps.
}

// Moves the clock to frame n: n frame periods after the first frame.
static void SetFrameTime(u64 n, u32 nFps) {
    s_nClockNs.store(CLOCK_START_NS + FIRST_FRAME_LEAD_NS + n * NS_PER_SECOND / nFps);
}

//------------------------------------------------------------------------------------------------
// Sound: the virtual buffer's play cursor, one frame at a time
//------------------------------------------------------------------------------------------------

static const u32 REFILL_TIMEOUT_MS = 20000;
static const u32 SILENT_RATE = 44100;  // the WAV's format when no sound plays
static const u16 SILENT_CHANNELS = 2;

struct CAPTURE_SOUND {
    bool bStreaming;      // the music plays through the virtual buffer
    u32 nRate;            // frames per second of the buffer (or SILENT_RATE)
    u32 nFrameBytes;      // bytes per sound frame
    u8* pStep;            // one frame period's sound ("capture/sound step")
    u32 nStepCapacity;    // its size in bytes
    u32 nUnlocksBefore;   // the driver's unlock count before the last move
};

static CAPTURE_SOUND s_Sound;

static bool RefillDone(const VIRTUAL_SOUND_STATE* pState) { return pState->nUnlocks > s_Sound.nUnlocksBefore; }

// True when moving the play cursor by nBytes passes a notification offset, as the loop counts
// it: an offset of 0 stands for the buffer's end.
static bool PassesNotification(const VIRTUAL_SOUND_STATE* pState, u32 nBytes) {
    for (u32 i = 0; i < pState->nNotifies; i++) {
        u32 nAt = pState->nNotify[i] ? pState->nNotify[i] : pState->nBytes;
        u32 nAhead = (nAt + pState->nBytes - pState->nPlay) % pState->nBytes;
        if (nAhead == 0) nAhead = pState->nBytes;
        if (nAhead <= nBytes) return true;
    }
    return false;
}

// Takes the format of the running stream, or silence, and the step buffer. 0 or 1.
static u32 SoundStart(u32 nFps) {
    VIRTUAL_SOUND_STATE state;
    VirtualSoundGetState(&state);
    s_Sound = {};
    s_Sound.bStreaming = state.bBuffer && state.bPlaying;
    if (s_Sound.bStreaming) {
        s_Sound.nRate = g_OutputFormat.wRate;
        s_Sound.nFrameBytes = (1u + (g_OutputFormat.dwFlags & AUDIO_FMT_16BIT ? 1u : 0u)) *
                              (1u + (g_OutputFormat.dwFlags & AUDIO_FMT_STEREO ? 1u : 0u));
    } else {
        s_Sound.nRate = SILENT_RATE;
        s_Sound.nFrameBytes = SILENT_CHANNELS * 2;
    }
    s_Sound.nStepCapacity = (s_Sound.nRate / nFps + 1) * s_Sound.nFrameBytes;
    s_Sound.pStep = (u8*)MemAlloc(s_Sound.nStepCapacity, "capture/sound step");
    return s_Sound.pStep ? 0 : 1;
}

static void SoundStop(void) {
    MemFree(s_Sound.pStep);
    s_Sound.pStep = nullptr;
}

// The sound frame under the play cursor when frame n is drawn.
static u64 SoundFrameAt(u64 n, u32 nFps) { return n * s_Sound.nRate / nFps; }

// Plays the sound heard during frame n (up to where frame n + 1 begins) into s_Sound.pStep and
// waits for the refill it causes. Its length in bytes, or ~0u with the reason.
static u32 SoundPlayFrame(u64 n, u32 nFps, CAPTURE_ERROR* pError) {
    const u32 nBytes = (u32)(SoundFrameAt(n + 1, nFps) - SoundFrameAt(n, nFps)) * s_Sound.nFrameBytes;
    if (!s_Sound.bStreaming) {
        std::memset(s_Sound.pStep, 0, nBytes);
        return nBytes;
    }
    VIRTUAL_SOUND_STATE state;
    VirtualSoundGetState(&state);
    const bool bRefill = PassesNotification(&state, nBytes);
    s_Sound.nUnlocksBefore = state.nUnlocks;
    if (VirtualSoundPlay(s_Sound.pStep, nBytes) != nBytes) {
        std::snprintf(pError->szText, sizeof pError->szText, "the sound buffer stopped playing");
        return ~0u;
    }
    if (bRefill && VirtualSoundWaitFor(RefillDone, REFILL_TIMEOUT_MS) != 0) {
        std::snprintf(pError->szText, sizeof pError->szText, "the audio thread did not refill the sound buffer");
        return ~0u;
    }
    return nBytes;
}

//------------------------------------------------------------------------------------------------
// Progress on standard error
//------------------------------------------------------------------------------------------------

// The chain of scenes lasts about this long; only the progress bar's estimate uses it.
static const f64 DEMO_SECONDS = 76.1;

static f64 WallSeconds(void) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (f64)ts.tv_sec + ts.tv_nsec * 1e-9;
}

struct PROGRESS {
    f64 fStart;       // wall time of the first frame
    f64 fLastShown;
    u64 nTotal;       // frames expected to run, from frame 0
    bool bTerminal;   // standard error is a terminal: redraw one line
};

static void ShowProgress(PROGRESS* pProgress, u64 nDone, bool bFinal) {
    const f64 fNow = WallSeconds();
    const f64 fInterval = pProgress->bTerminal ? 0.25 : 10.0;
    if (!bFinal && fNow - pProgress->fLastShown < fInterval) return;
    pProgress->fLastShown = fNow;
    const f64 fElapsed = fNow - pProgress->fStart;
    const f64 fRate = fElapsed > 0.0 ? nDone / fElapsed : 0.0;
    const u64 nTotal = nDone > pProgress->nTotal ? nDone : pProgress->nTotal;
    const f64 fLeft = bFinal || fRate <= 0.0 ? 0.0 : (nTotal - nDone) / fRate;
    const int nWidth = 30;
    const int nFilled = nTotal ? (int)(nWidth * nDone / nTotal) : nWidth;
    char szBar[nWidth + 1];
    for (int i = 0; i < nWidth; i++) szBar[i] = i < nFilled ? '#' : '.';
    szBar[nWidth] = 0;
    std::fprintf(stderr, "%s[%s] %llu/%llu frames  %.1f fps  %d:%02d left  %s", pProgress->bTerminal ? "\r" : "", szBar,
                 (unsigned long long)nDone, (unsigned long long)nTotal, fRate, (int)fLeft / 60, (int)fLeft % 60,
                 pProgress->bTerminal && !bFinal ? "" : "\n");
    std::fflush(stderr);
}

//------------------------------------------------------------------------------------------------
// The run
//------------------------------------------------------------------------------------------------

struct CAPTURE_RUN;

// Encoding a frame costs about as much as drawing it, so a writer thread encodes frame n while
// the main thread draws frame n + 1: the main thread reads back into one of two buffers while
// the writer works on the other.
struct FRAME_WRITER {
    CAPTURE_RUN* pRun;
    u8* pPixels[2];          // read-back buffers ("capture/frame"), one being written
    u32 nNext;               // the buffer the next frame is read into
    OsalEvent* pWork;        // main -> writer: a job is set (or the writer is to leave)
    OsalEvent* pDone;        // writer -> main: the job is done (or the writer left)
    bool bBusy;              // a job was handed over and is not known to be done (main only)
    bool bQuit;              // set before the last pWork: the writer leaves
    const u8* pJobPixels;    // the job: a frame read back, and its number
    u64 nJobFrame;
    u32 nResult;             // the writer's first failure (1) sticks, with its reason
    CAPTURE_ERROR error;
};

struct CAPTURE_RUN {
    const CAPTURE_OPTIONS* pOptions;
    u64 nFirst;           // first frame recorded
    u64 nEnd;             // frame at which recording stops (exclusive); ~0 for the demo's end
    u32 nWidth, nHeight;  // the window's size
    FRAME_WRITER writer;
    WAV_FILE wav;
    FRAME_PIPE pipe;
    std::string wavPath, videoPath, mp4Path;
    u64 nRecorded;        // frames written
    u64 nDrawn;           // frames drawn from frame 0
};

static std::string FramePath(const std::string& dir, u64 n) {
    char szName[32];
    std::snprintf(szName, sizeof szName, "/frame_%05llu.png", (unsigned long long)n);
    return dir + szName;
}

// Writes one frame read back; on the writer thread. 0 or 1 with the reason.
static u32 WriteFrame(CAPTURE_RUN* pRun, const u8* pPixels, u64 n, CAPTURE_ERROR* pError) {
    u32 nResult = pRun->pOptions->format == CAPTURE_MP4
                      ? FramePipeWrite(&pRun->pipe, pPixels, pRun->nWidth, pRun->nHeight, pError)
                      : WritePng(FramePath(pRun->pOptions->outputDir, n).c_str(), pPixels, pRun->nWidth,
                                 pRun->nHeight, pError);
    if (nResult == 0) pRun->nRecorded++;
    return nResult;
}

static void FrameWriterThread(void* pArgument) {
    FRAME_WRITER* pWriter = (FRAME_WRITER*)pArgument;
    for (;;) {
        OsalEventWait(pWriter->pWork);
        if (pWriter->bQuit) break;
        // After a failure the remaining jobs are dropped: the main thread stops at the next handover.
        if (pWriter->nResult == 0)
            pWriter->nResult = WriteFrame(pWriter->pRun, pWriter->pJobPixels, pWriter->nJobFrame, &pWriter->error);
        OsalEventSet(pWriter->pDone);
    }
    OsalEventSet(pWriter->pDone);
}

// The buffers, events and thread. 0 or 1 with nothing left.
static u32 FrameWriterStart(FRAME_WRITER* pWriter, CAPTURE_RUN* pRun) {
    *pWriter = {};
    pWriter->pRun = pRun;
    const u32 nBytes = pRun->nWidth * pRun->nHeight * 3;
    pWriter->pPixels[0] = (u8*)MemAlloc(nBytes, "capture/frame");
    pWriter->pPixels[1] = (u8*)MemAlloc(nBytes, "capture/frame");
    pWriter->pWork = OsalEventCreate();
    pWriter->pDone = OsalEventCreate();
    if (pWriter->pPixels[0] && pWriter->pPixels[1] && pWriter->pWork && pWriter->pDone &&
        !OsalThreadCreate(FrameWriterThread, 0, pWriter))
        return 0;
    MemFree(pWriter->pPixels[0]);
    MemFree(pWriter->pPixels[1]);
    OsalEventDestroy(pWriter->pWork);
    OsalEventDestroy(pWriter->pDone);
    *pWriter = {};
    return 1;
}

// Waits for the job handed over last. 0, or 1 with the writer's reason.
static u32 FrameWriterFinish(FRAME_WRITER* pWriter, CAPTURE_ERROR* pError) {
    if (pWriter->bBusy) OsalEventWait(pWriter->pDone);
    pWriter->bBusy = false;
    if (pWriter->nResult != 0) *pError = pWriter->error;
    return pWriter->nResult;
}

// Finishes the last job, ends the thread and frees the buffers. 0, or 1 with the writer's reason.
static u32 FrameWriterStop(FRAME_WRITER* pWriter, CAPTURE_ERROR* pError) {
    if (!pWriter->pWork) return 0;
    u32 nResult = FrameWriterFinish(pWriter, pError);
    pWriter->bQuit = true;
    OsalEventSet(pWriter->pWork);
    OsalEventWait(pWriter->pDone);  // the thread touches nothing of ours after this
    MemFree(pWriter->pPixels[0]);
    MemFree(pWriter->pPixels[1]);
    OsalEventDestroy(pWriter->pWork);
    OsalEventDestroy(pWriter->pDone);
    *pWriter = {};
    return nResult;
}

// Reads frame n back from the back buffer and hands it to the writer once the writer is done
// with the frame before. 0, or 1 with the reason when the writer failed.
static u32 RecordFrame(CAPTURE_RUN* pRun, u64 n, CAPTURE_ERROR* pError) {
    FRAME_WRITER* pWriter = &pRun->writer;
    u8* pPixels = pWriter->pPixels[pWriter->nNext];
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, (GLsizei)pRun->nWidth, (GLsizei)pRun->nHeight, GL_RGB, GL_UNSIGNED_BYTE, pPixels);
    if (FrameWriterFinish(pWriter, pError) != 0) return 1;
    pWriter->pJobPixels = pPixels;
    pWriter->nJobFrame = n;
    pWriter->bBusy = true;
    OsalEventSet(pWriter->pWork);
    pWriter->nNext ^= 1;
    return 0;
}

// The sound heard during frame n; written when the frame is in the range. 0 or 1.
static u32 RecordSound(CAPTURE_RUN* pRun, u64 n, CAPTURE_ERROR* pError) {
    u32 nBytes = SoundPlayFrame(n, pRun->pOptions->nFps, pError);
    if (nBytes == ~0u) return 1;
    if (n < pRun->nFirst) return 0;
    return WavWrite(&pRun->wav, s_Sound.pStep, nBytes, pError);
}

// The frame loop: draws every frame from the first on, records those in the range. 0 or 1.
static u32 RunFrames(CAPTURE_RUN* pRun, CAPTURE_ERROR* pError) {
    const u32 nFps = pRun->pOptions->nFps;
    PROGRESS progress = {WallSeconds(), 0.0, 0, isatty(2) == 1};
    progress.nTotal = pRun->nEnd != ~0ull ? pRun->nEnd : (u64)std::ceil(DEMO_SECONDS * nFps);
    u64 n = 0;
    for (; DemoRunning() && n < pRun->nEnd; n++) {
        SetFrameTime(n, nFps);
        if (n > 0 && RecordSound(pRun, n - 1, pError) != 0) return 1;
        ConfineToOnePixel(n < pRun->nFirst);
        DemoDrawFrame();
        if (n >= pRun->nFirst && RecordFrame(pRun, n, pError) != 0) return 1;
        OsalGlSwapBuffers();
        pRun->nDrawn = n + 1;
        ShowProgress(&progress, n + 1, false);
    }
    // The sound of the last frame drawn, and its picture.
    if (n > 0 && RecordSound(pRun, n - 1, pError) != 0) return 1;
    if (FrameWriterFinish(&pRun->writer, pError) != 0) return 1;
    ShowProgress(&progress, n, true);
    return 0;
}

// Opens the WAV file and, for an MP4, ffmpeg. 0 or 1 with the reason.
static u32 OpenOutputs(CAPTURE_RUN* pRun, CAPTURE_ERROR* pError) {
    const CAPTURE_OPTIONS* pOptions = pRun->pOptions;
    pRun->wavPath = pOptions->outputDir + "/audio.wav";
    pRun->videoPath = pOptions->outputDir + "/demo.video.mp4";
    pRun->mp4Path = pOptions->outputDir + "/demo.mp4";
    const u16 nChannels = s_Sound.bStreaming ? (u16)(g_OutputFormat.dwFlags & AUDIO_FMT_STEREO ? 2 : 1) : SILENT_CHANNELS;
    if (s_Sound.bStreaming && !(g_OutputFormat.dwFlags & AUDIO_FMT_16BIT)) {
        std::snprintf(pError->szText, sizeof pError->szText, "the sound device took 8-bit samples");
        return 1;
    }
    if (WavOpen(&pRun->wav, pRun->wavPath.c_str(), s_Sound.nRate, nChannels, pError) != 0) return 1;
    if (pOptions->format == CAPTURE_MP4)
        return FramePipeOpen(&pRun->pipe, pRun->videoPath.c_str(), pRun->nWidth, pRun->nHeight, pOptions->nFps, pError);
    return 0;
}

// Closes everything the run opened, keeping what was written. 0, or 1 with the first reason
// when nothing failed before (bFailed false).
static u32 CloseOutputs(CAPTURE_RUN* pRun, bool bFailed, CAPTURE_ERROR* pError) {
    CAPTURE_ERROR closeError;
    u32 nResult = 0;
    if (FrameWriterStop(&pRun->writer, &closeError) != 0) {
        if (!bFailed && nResult == 0) *pError = closeError;
        nResult = 1;
    }
    // A frame that failed in the writer leaves sound behind it: keep only the frames' sound.
    const u64 nSoundEnd = pRun->nFirst + pRun->nRecorded;
    const u64 nSoundBytes = (SoundFrameAt(nSoundEnd, pRun->pOptions->nFps) - SoundFrameAt(pRun->nFirst, pRun->pOptions->nFps)) *
                            s_Sound.nFrameBytes;
    if ((bFailed || nResult != 0) && nSoundBytes < pRun->wav.nDataBytes && WavTruncate(&pRun->wav, (u32)nSoundBytes, &closeError) != 0)
        nResult = 1;
    if (FramePipeClose(&pRun->pipe, &closeError) != 0) {
        if (!bFailed && nResult == 0) *pError = closeError;
        nResult = 1;
    }
    if (WavClose(&pRun->wav, &closeError) != 0) {
        if (!bFailed && nResult == 0) *pError = closeError;
        nResult = 1;
    }
    return nResult;
}

// Creates the folder, or takes it when it exists. 0 or 1 with the reason.
static u32 MakeOutputDir(const std::string& dir, CAPTURE_ERROR* pError) {
    if (mkdir(dir.c_str(), 0777) == 0) return 0;
    int nErrno = errno;
    struct stat st;
    if (nErrno == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    std::snprintf(pError->szText, sizeof pError->szText, "cannot create the folder %s: %s", dir.c_str(),
                  std::strerror(nErrno == EEXIST ? ENOTDIR : nErrno));
    return 1;
}

static int Fail(const CAPTURE_ERROR& error) {
    std::fprintf(stderr, "capture: %s\n", error.szText);
    return 1;
}

int main(int argc, char** argv) {
    CAPTURE_OPTIONS options;
    if (ParseOptions(argc, argv, &options) != 0) return 2;
    if (options.bHelp) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    const bool bFfmpeg = FfmpegAvailable();
    if (!options.bFormatGiven) options.format = bFfmpeg ? CAPTURE_MP4 : CAPTURE_PNG;
    CAPTURE_ERROR error = {};
    if (options.format == CAPTURE_MP4 && !bFfmpeg) {
        std::snprintf(error.szText, sizeof error.szText, "--format mp4 needs ffmpeg, which is not installed");
        return Fail(error);
    }
    if (MakeOutputDir(options.outputDir, &error) != 0) return Fail(error);

    InstallCaptureClock();
    AudioDeviceSetDriver(&g_VirtualSoundDriver);
    VirtualSoundReset();
    OsalGlSetWindowed(true);  // the picture is read back: the display mode does not matter
    OsalGlSetSwapInterval(0); // and nobody watches it: present without waiting for a refresh

    const u32 nStart = DemoStartUp();
    if (nStart == DEMO_START_ABORTED) return 1;  // its message is out
    CAPTURE_RUN run = {};
    run.pOptions = &options;
    run.nFirst = (u64)std::ceil(options.fFrom * options.nFps - 1e-6);
    run.nEnd = options.fTo >= 0.0 ? (u64)std::ceil(options.fTo * options.nFps - 1e-6) : ~0ull;
    u32 nResult = 0;
    if (nStart == DEMO_START_NO_WINDOW) {
        std::snprintf(error.szText, sizeof error.szText, "the demo needs an X display with OpenGL (try xvfb-run)");
        nResult = 1;
    }
    OSAL_GL_SIZE size = {};
    OsalGlGetMode(&size, nullptr);
    run.nWidth = size.nWidth;
    run.nHeight = size.nHeight;
    if (nResult == 0) {
        if (FrameWriterStart(&run.writer, &run) != 0 || SoundStart(options.nFps) != 0) {
            std::snprintf(error.szText, sizeof error.szText, "out of memory");
            nResult = 1;
        }
    }
    if (nResult == 0) nResult = OpenOutputs(&run, &error);
    if (nResult == 0) nResult = RunFrames(&run, &error);
    if (CloseOutputs(&run, nResult != 0, &error) != 0) nResult = 1;
    SoundStop();
    DemoShutDown();

    if (nResult == 0 && run.nRecorded == 0) {
        std::snprintf(error.szText, sizeof error.szText, "the demo ended after %llu frames, before --from",
                      (unsigned long long)run.nDrawn);
        nResult = 1;
    }
    if (nResult == 0 && options.format == CAPTURE_MP4) {
        nResult = MuxVideoAndSound(run.videoPath.c_str(), run.wavPath.c_str(), run.mp4Path.c_str(), &error);
        if (nResult == 0) std::remove(run.videoPath.c_str());
    }
    if (nResult != 0) {
        Fail(error);
        if (run.nDrawn > 0)
            std::fprintf(stderr,
                         "capture: %llu frames were written to %s before it stopped; audio.wav holds the sound "
                         "written up to then\n",
                         (unsigned long long)run.nRecorded, options.outputDir.c_str());
        return 1;
    }
    const std::string result = options.format == CAPTURE_MP4 ? run.mp4Path : options.outputDir;
    std::printf("%s\n", result.c_str());
    std::fprintf(stderr, "capture: %llu frames (from frame %llu) at %u fps, sound in %s\n",
                 (unsigned long long)run.nRecorded, (unsigned long long)run.nFirst, options.nFps, run.wavPath.c_str());
    return 0;
}
