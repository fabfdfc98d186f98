#include "capture/capturerun.h"

#include <sys/stat.h>
#include <unistd.h>

#include <GL/gl.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/entry.h"
#include "audio/sound.h"
#include "audio/virtualsound.h"
#include "capture/captureclock.h"
#include "capture/captureerror.h"
#include "capture/captureprogress.h"
#include "capture/capturesize.h"
#include "capture/capturesound.h"
#include "capture/ffmpegpipe.h"
#include "capture/framewriter.h"
#include "capture/pngfile.h"
#include "capture/wavfile.h"
#include "osal/glwindow.h"

// The chain of scenes lasts about this long; only the progress bar's estimate uses it.
static const f64 DEMO_SECONDS = 76.1;

// The frames before --from are run but not recorded: they draw into one pixel, which spares the
// rasteriser nearly all of their work (no frame reads what the one before drew: every scene
// clears). Unconfined, the scissor is the window's own again: held to the picture when it has
// bars around it, off otherwise.
static void ConfineToOnePixel(bool bConfine) {
    OSAL_GL_RECT picture;
    OsalGlGetPicture(&picture);
    if (bConfine) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(picture.nX, picture.nY, 1, 1);
        return;
    }
    OSAL_GL_SIZE surface;
    OsalGlGetSurfaceSize(&surface);
    glScissor(picture.nX, picture.nY, picture.nWidth, picture.nHeight);
    if (picture.nX == 0 && picture.nY == 0 && picture.nWidth == surface.nWidth && picture.nHeight == surface.nHeight) {
        glDisable(GL_SCISSOR_TEST);
    } else {
        glEnable(GL_SCISSOR_TEST);
    }
}

struct CAPTURE_RUN {
    const CAPTURE_OPTIONS* pOptions;
    u64 nFirst;           // first frame recorded
    u64 nEnd;             // frame at which recording stops (exclusive); ~0 for the demo's end
    u32 nWidth, nHeight;  // the surface's size, bars included
    FRAME_WRITER writer;  // writes the frames through WriteFrame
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
static u32 WriteFrame(void* pContext, const u8* pPixels, u64 n, CAPTURE_ERROR* pError) {
    CAPTURE_RUN* pRun = (CAPTURE_RUN*)pContext;
    if (pRun->pOptions->format == CAPTURE_MP4) return FramePipeWrite(&pRun->pipe, pPixels, pRun->nWidth, pRun->nHeight, pError);
    return WritePng(FramePath(pRun->pOptions->outputDir, n).c_str(), pPixels, pRun->nWidth, pRun->nHeight, pError);
}

// Reads frame n back from the surface and hands it to the writer once the writer is done
// with the frame before. 0, or 1 with the reason when the writer failed.
static u32 RecordFrame(CAPTURE_RUN* pRun, u64 n, CAPTURE_ERROR* pError) {
    OsalGlReadSurface(FrameWriterBuffer(&pRun->writer));
    return FrameWriterHandOver(&pRun->writer, n, pError);
}

// The sound heard during frame n; written when the frame is in the range. 0 or 1.
static u32 RecordSound(CAPTURE_RUN* pRun, u64 n, CAPTURE_ERROR* pError) {
    u32 nBytes = CaptureSoundPlayFrame(n, pRun->pOptions->nFps, pError);
    if (nBytes == ~0u) return 1;
    if (n < pRun->nFirst) return 0;
    return WavWrite(&pRun->wav, CaptureSoundGet()->pStep, nBytes, pError);
}

// The frame loop: draws every frame from the first on, records those in the range. 0 or 1.
static u32 RunFrames(CAPTURE_RUN* pRun, CAPTURE_ERROR* pError) {
    const u32 nFps = pRun->pOptions->nFps;
    PROGRESS progress = {WallSeconds(), 0.0, 0, isatty(2) == 1};
    progress.nTotal = pRun->nEnd != ~0ull ? pRun->nEnd : (u64)std::ceil(DEMO_SECONDS * nFps);
    u64 n = 0;
    for (; DemoRunning() && n < pRun->nEnd; n++) {
        CaptureClockSetFrame(n, nFps);
        if (n > 0 && RecordSound(pRun, n - 1, pError) != 0) return 1;
        if (pRun->nFirst > 0 && n <= pRun->nFirst) ConfineToOnePixel(n < pRun->nFirst);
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
    const CAPTURE_SOUND* pSound = CaptureSoundGet();
    if (!pSound->b16Bit) {
        CaptureSetError(pError, "the sound device took 8-bit samples");
        return 1;
    }
    if (WavOpen(&pRun->wav, pRun->wavPath.c_str(), pSound->nRate, pSound->nChannels, pError) != 0) return 1;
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
    pRun->nRecorded = pRun->writer.nWritten;
    // A frame that failed in the writer leaves sound behind it: keep only the frames' sound.
    const u64 nSoundBytes = CaptureSoundBytes(pRun->nFirst, pRun->nFirst + pRun->nRecorded, pRun->pOptions->nFps);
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
    CaptureSetError(pError, "cannot create the folder %s: %s", dir.c_str(), std::strerror(nErrno == EEXIST ? ENOTDIR : nErrno));
    return 1;
}

static int Fail(const CAPTURE_ERROR& error) {
    std::fprintf(stderr, "capture: %s\n", error.szText);
    return 1;
}

int CaptureRun(CAPTURE_OPTIONS* pOptions) {
    CAPTURE_OPTIONS& options = *pOptions;
    const bool bFfmpeg = FfmpegAvailable();
    if (!options.bFormatGiven) options.format = bFfmpeg ? CAPTURE_MP4 : CAPTURE_PNG;
    CAPTURE_ERROR error = {};
    if (CaptureCheckSize(options.size, options.format == CAPTURE_MP4, &error) != 0) {
        std::fprintf(stderr, "capture: %s\n", error.szText);
        return 2;
    }
    if (options.format == CAPTURE_MP4 && !bFfmpeg) {
        CaptureSetError(&error, "--format mp4 needs ffmpeg, which is not installed");
        return Fail(error);
    }
    if (MakeOutputDir(options.outputDir, &error) != 0) return Fail(error);

    CaptureClockInstall();
    AudioDeviceSetDriver(&g_VirtualSoundDriver);
    VirtualSoundReset();
    CaptureUseSize(options.size);  // the picture is read back: the display mode does not matter
    OsalGlSetSwapInterval(0); // and nobody watches it: present without waiting for a refresh

    const u32 nStart = DemoStartUp();
    if (nStart == DEMO_START_ABORTED) return 1;  // its message is out
    CAPTURE_RUN run = {};
    run.pOptions = &options;
    run.nFirst = (u64)std::ceil(options.fFrom * options.nFps - 1e-6);
    run.nEnd = options.fTo >= 0.0 ? (u64)std::ceil(options.fTo * options.nFps - 1e-6) : ~0ull;
    u32 nResult = 0;
    if (nStart == DEMO_START_NO_WINDOW) {
        CaptureSetError(&error, "the demo needs an X display with OpenGL (try xvfb-run)");
        nResult = 1;
    }
    OSAL_GL_SIZE size = {};
    OsalGlGetSurfaceSize(&size);
    run.nWidth = size.nWidth;
    run.nHeight = size.nHeight;
    if (nResult == 0) {
        if (FrameWriterStart(&run.writer, run.nWidth * run.nHeight * 3, WriteFrame, &run) != 0 ||
            CaptureSoundStart(options.nFps) != 0) {
            CaptureSetError(&error, "out of memory");
            nResult = 1;
        }
    }
    if (nResult == 0) nResult = OpenOutputs(&run, &error);
    if (nResult == 0) nResult = RunFrames(&run, &error);
    if (CloseOutputs(&run, nResult != 0, &error) != 0) nResult = 1;
    CaptureSoundStop();
    DemoShutDown();

    if (nResult == 0 && run.nRecorded == 0) {
        CaptureSetError(&error, "the demo ended after %llu frames, before --from", (unsigned long long)run.nDrawn);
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
